// The file connection on the real object model: a subclass of the
// connection base, answering attributes, times, normalisation, folders,
// copies, moves, renames, lengths and the file browser for its Url.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "implementation/io/url_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/filebrowser.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/errorbase.h"
#include "tarvo/iohandler.h"
#include "tarvo/registrylookup.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

namespace fs = std::filesystem;
using M = IoConnectionMethods;

// Connections are opened through the registered "file" handler, and their slots are called by
// number and compared with what stat, std::filesystem or the file contents say. Most checks go
// through Call, which uses a new connection for a single slot, so no state passes from one call to
// the next except through the disk. The file browser is never really started: two global hooks are
// replaced, and the replacement for the start adds its argument to this list. The fixture keeps
// the original hooks and puts them back.
std::vector<std::string> launched;

// Stands in for starting a process: it records the first argument after the program name and
// returns 0 for success. No process exists behind the child id 0, so the wait hook has to be
// replaced along with it.
int RecordLaunch(pid_t* child, const char*, char* const argv[])
{
	launched.emplace_back(argv[1]);
	*child = 0;
	return 0;
}

// Reports a child that ended normally with exit code 0, which is what a status of 0 means on
// Linux.
int ExitedWithZero(pid_t, int* status)
{
	*status = 0;
	return 0;
}

class FileConnectionTest : public initializationtest::ObjectModelFixture
{
protected:
	// The hooks are globals, so they are also restored here in case a part is left early.
	~FileConnectionTest() override
	{
		internal::spawnFileBrowser = _savedSpawn;
		internal::waitForFileBrowser = _savedWait;
	}

	// A connection (one reference) from the "file" handler for the path or Url text.
	static void* Connect(const std::string& text)
	{
		UrlObject* url = MakeUrl(text);
		IoHandlerObject* const* handler = FindIoHandler(Id("file"));
		EXPECT_NE(handler, nullptr);
		// If the slot cannot be called, the fallback is an error with a null connection, and the
		// check below then names the text that was being opened.
		const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(*handler, ioHandlerInterfaceDeclaration,
			IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(3), nullptr}, static_cast<const UrlObject*>(url));
		// The connection lives on after this release, so it must keep the Url by itself.
		ReleaseUrlRef(url);
		EXPECT_NE(connection._value, nullptr) << text;
		return connection._value;
	}

	// Calls the slot on a fresh connection for the path, released after.
	template <typename METHOD, typename RESULT, typename... ARGS>
	static RESULT Call(const std::string& path, Int slot, RESULT fallback, ARGS... args)
	{
		// Callers get their own fallback back when no connection could be opened, so its value
		// decides what such a failure looks like to them.
		void* connection = Connect(path);
		if (!connection)
			return fallback;
		// The result is copied before the connection goes, and whatever references it carries are
		// left to the caller. The arguments are passed on from local copies, so a slot that writes
		// to its arguments has to be called directly.
		const RESULT result = CallObjectFunction<METHOD>(connection, ioConnectionInterfaceDeclaration, slot, fallback, args...);
		ReleaseObjectRef(connection);
		return result;
	}

	// Gives the errno code behind an error. It is -1 if there is no error, no error object or no
	// cause, which cannot be mistaken for an errno code, since those are positive.
	static Int CauseOf(ErrorMarker error)
	{
		ErrorInterface* cause = error && *error ? (*error)->GetCause() : nullptr;
		return cause ? cause->PrivateGetCode() : -1;
	}

	std::string P(const std::string& name) const { return _folder.Path() + "/" + name; }

	void TheConnectionExtendsTheConnectionBase();
	void AttributesComeFromThePermissionBits();
	void TimesAreWholeSecondsOfTheEntry();
	void NormalisingKeepsThePathsBytes();
	void IoNormalizeResolvesLinksOfExistingEntries();
	void CreatedFoldersAreListedFromTheTopDown();
	void CopiesAndMovesOntoTheOwnUrlTouchNothing();
	void FileDestinationsUseTheFileSystemOperations();
	void ShowingOpensOrReveals();
	void TheContentLengthIsTheFileLength();

	// Read while the fixture is constructed, before a part can replace the hook.
	internal::SpawnFunction* const _savedSpawn = internal::spawnFileBrowser;
	internal::WaitFunction* const _savedWait = internal::waitForFileBrowser;
	testkit::TemporaryFolder _folder;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(FileConnectionTest, FileConnectionSlots)
{
	TheConnectionExtendsTheConnectionBase();
	AttributesComeFromThePermissionBits();
	TimesAreWholeSecondsOfTheEntry();
	NormalisingKeepsThePathsBytes();
	IoNormalizeResolvesLinksOfExistingEntries();
	CreatedFoldersAreListedFromTheTopDown();
	CopiesAndMovesOntoTheOwnUrlTouchNothing();
	FileDestinationsUseTheFileSystemOperations();
	ShowingOpensOrReveals();
	TheContentLengthIsTheFileLength();
}

void FileConnectionTest::TheConnectionExtendsTheConnectionBase()
{
	const std::string path = _folder.Make("base.txt", "abc");
	void* connection = Connect(path);
	ASSERT_NE(connection, nullptr);
	EXPECT_NE(FindInterfaceBlock(connection, dataDictionaryObjectInterfaceDeclaration), nullptr) << "inherited through the base";
	// A reference to the pointer the connection holds, so nothing is released for it.
	UrlObject* const& kept = CallObjectFunction<M::GetUrlMethod, UrlObject* const&>(connection, ioConnectionInterfaceDeclaration, M::GET_URL, nullptr);
	EXPECT_EQ(CompareUrls(kept, MakeUrlRef(path).Get(), 1), 0);
	const Result<InputStreamInterface*> stream = CallObjectFunction<M::OpenInputStreamMethod>(connection, ioConnectionInterfaceDeclaration,
		M::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{}, OPENSTREAMFLAGS::NONE);
	ASSERT_NE(stream._value, nullptr);
	// The connection is a subclass, so opening the file shows that its code finds the Url stored
	// by the base. The length of 3 is that of "abc".
	EXPECT_EQ(stream._value->GetStreamLength()._value, 3) << "the streams reach the Url the base keeps";
	ReleaseObjectRef(stream._value);
	ReleaseObjectRef(connection);
}

void FileConnectionTest::AttributesComeFromThePermissionBits()
{
	const struct
	{
		mode_t _mode;
		// The nine permission bits run from owner read at 0x100 up to execute for others at
		// 0x10000. The bit 0x1 is added when nobody may write: 0501 gives 0x100 + 0x400 + 0x10000
		// + 0x1 = 0x10501, while 0020 gives only 0x1000.
		UInt32 _attributes;
	} cases[] = {{0444, 0x4901}, {0644, 0x4B00}, {0000, 0x1}, {0777, 0x1FF00}, {0020, 0x1000}, {0501, 0x10501}};
	const std::string path = P("attributes.txt");
	testkit::TemporaryFolder::Write(path, "x");
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._mode);
		// Mode 0000 works as well, because reading the mode needs no permission on the file
		// itself.
		ASSERT_EQ(chmod(path.c_str(), c._mode), 0);
		const Result<IOATTRIBUTES> read = Call<M::IoGetAttributesMethod>(path, M::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{});
		EXPECT_EQ(read._error, nullptr);
		EXPECT_EQ(UInt32(read._value), c._attributes);
	}
	const Result<IOATTRIBUTES> missing = Call<M::IoGetAttributesMethod>(P("missing"), M::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{});
	// The error was made without a message, so its text is the bare Url with no parentheses.
	EXPECT_EQ(MessageOf(missing._error), "file://" + P("missing"));
	EXPECT_EQ(CauseOf(missing._error), ENOENT);

	// The second value is the mask of bits to change. The file still has mode 0501 from the last
	// case: owner read and write are switched on, group write is switched off, and the execute
	// bits outside the mask stay. The result is 0x100 + 0x200 + 0x400 + 0x10000 = 0x10700, without
	// 0x1 because the owner may write again.
	EXPECT_EQ(Call<M::IoSetAttributesMethod>(path, M::IO_SET_ATTRIBUTES, ErrorMarker(nullptr), IOATTRIBUTES::OWNER_READ | IOATTRIBUTES::OWNER_WRITE,
				  IOATTRIBUTES::OWNER_READ | IOATTRIBUTES::OWNER_WRITE | IOATTRIBUTES::GROUP_WRITE),
		nullptr);
	EXPECT_EQ(UInt32(Call<M::IoGetAttributesMethod>(path, M::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{})._value), 0x10700u);
}

void FileConnectionTest::TimesAreWholeSecondsOfTheEntry()
{
	const std::string path = _folder.Make("times.txt");
	// The fraction of .9 seconds would show rounding: the expected 2222222 requires that it is cut
	// off.
	const struct timespec set[2] = {{1111111, 500}, {2222222, 900000000}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), set, 0), 0);
	struct stat status{};
	// The change time cannot be set by a program, so it is read back, and only after utimensat,
	// which changes it too.
	ASSERT_EQ(stat(path.c_str(), &status), 0);
	const struct
	{
		IOTIMEMODE _mode;
		Int _seconds;
	} cases[] = {{IOTIMEMODE::ACCESSED, 1111111}, {IOTIMEMODE::MODIFIED, 2222222}, {IOTIMEMODE::CREATED, Int(status.st_ctim.tv_sec)},
		{IOTIMEMODE(7), Int(status.st_ctim.tv_sec)}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(Int(c._mode));
		const Result<UniversalDateTime> time = Call<M::IoGetTimeMethod>(path, M::IO_GET_TIME, Result<UniversalDateTime>{}, c._mode);
		EXPECT_EQ(time._error, nullptr);
		EXPECT_EQ(UniversalDateTime::GetUnixTimestamp(time._value), c._seconds);
	}
	const UniversalDateTime later = UniversalDateTime::FromUnixTimestamp(3333333);
	EXPECT_EQ(Call<M::IoSetTimeMethod>(path, M::IO_SET_TIME, ErrorMarker(nullptr), IOTIMEMODE::MODIFIED, later), nullptr);
	EXPECT_EQ(Call<M::IoGetTimeMethod>(path, M::IO_GET_TIME, Result<UniversalDateTime>{}, IOTIMEMODE::MODIFIED)._value._timestamp, 3333333);

	// A time of exactly 0, the start of the Unix epoch, is treated as an error and not returned as
	// a date.
	const struct timespec zero[2] = {{0, 0}, {0, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), zero, 0), 0);
	const Result<UniversalDateTime> none = Call<M::IoGetTimeMethod>(path, M::IO_GET_TIME, Result<UniversalDateTime>{}, IOTIMEMODE::MODIFIED);
	EXPECT_EQ(MessageOf(none._error), "CallStat returned illegal time value (file://" + path + ")");
}

void FileConnectionTest::NormalisingKeepsThePathsBytes()
{
	// None of these paths is created, so normalising has to work on the text alone. The case flag
	// does not alter letters, ".." goes only where dot segments are resolved ("/Dir/../File.TXT"
	// becomes "/File.TXT"), and "e" with the combining accent 0xCC 0x81 is not merged into one
	// character.
	const struct
	{
		std::string _url;
		UInt32 _flags;
		std::string _normalized;
	} cases[] = {
		{"file:///Dir/./File.TXT", UInt32(NORMALIZEFLAGS::SCHEME_BASED), "file:///Dir/File.TXT"},
		{"file:///Dir/./File.TXT", UInt32(NORMALIZEFLAGS::SCHEME_BASED | NORMALIZEFLAGS::CASE), "file:///Dir/File.TXT"},
		{"file:///Dir/../File.TXT", UInt32(NORMALIZEFLAGS::CASE | NORMALIZEFLAGS::UNICODE_COMPOSITION), "file:///Dir/../File.TXT"},
		{"file:///Dir/../File.TXT", UInt32(NORMALIZEFLAGS::CASE | NORMALIZEFLAGS::RESOLVE_DOT_SEGMENTS), "file:///File.TXT"},
		{"/A/e\xCC\x81", UInt32(NORMALIZEFLAGS::UNICODE_COMPOSITION | NORMALIZEFLAGS::SCHEME_BASED), "/A/e\xCC\x81"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._url + " " + std::to_string(c._flags));
		const Result<UrlObject*> normalized = Call<M::NormalizeMethod>(c._url, M::NORMALIZE, Result<UrlObject*>{}, NORMALIZEFLAGS(c._flags));
		ASSERT_EQ(normalized._error, nullptr);
		EXPECT_EQ(CompareUrls(normalized._value, MakeUrlRef(c._normalized).Get(), 1), 0) << TakeUtf8(GetUrlText(normalized._value));
		ReleaseUrlRef(normalized._value);
	}
}

void FileConnectionTest::IoNormalizeResolvesLinksOfExistingEntries()
{
	// Makes the folder d with a child and the link l that leads to d, so the child can be reached
	// by two paths.
	fs::create_directories(P("d/inner"));
	fs::create_directory_symlink(P("d"), P("l"));
	// The last field tells whether the path could be resolved, not whether it contained a link:
	// the real folder d gives true too. A path that does not exist keeps its text and gives false,
	// without an error.
	const struct
	{
		std::string _path;
		std::string _result;
		Bool _resolved;
	} cases[] = {{P("l"), P("d"), true}, {P("l/./inner"), P("d/inner"), true}, {P("d"), P("d"), true}, {P("l/missing"), P("l/missing"), false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._path);
		const Result<NormalizedUrl> normalized =
			Call<M::IoNormalizeMethod>(c._path, M::IO_NORMALIZE, Result<NormalizedUrl>{}, NORMALIZEFLAGS::SCHEME_BASED);
		ASSERT_EQ(normalized._error, nullptr);
		EXPECT_EQ(CompareUrls(normalized._value._url, MakeUrlRef(c._result).Get(), 1), 0) << TakeUtf8(GetUrlText(normalized._value._url));
		EXPECT_EQ(normalized._value._linkResolved, c._resolved);
		ReleaseUrlRef(normalized._value._url);
	}
}

void FileConnectionTest::CreatedFoldersAreListedFromTheTopDown()
{
	// Only the top folder exists beforehand, so the next call has to make two levels.
	fs::create_directories(P("a"));
	CreatedFolderList created;
	EXPECT_EQ(MakeUrlRef(P("a/b/c")).IoCreateDirectory(true, &created), nullptr);
	// Asserted before the two elements are read. The parent comes first, and the folder a, which
	// was already there, is not listed.
	ASSERT_EQ(created.GetCount(), 2);
	EXPECT_EQ(CompareUrls(created[0].Get(), MakeUrlRef(P("a/b")).Get(), 1), 0);
	EXPECT_EQ(CompareUrls(created[1].Get(), MakeUrlRef(P("a/b/c")).Get(), 1), 0);
	EXPECT_TRUE(fs::is_directory(P("a/b/c")));
	// The list is added to and not cleared, so the count goes from 2 to 3.
	EXPECT_EQ(Call<M::IoCreateDirectoryMethod>(P("a/d"), M::IO_CREATE_DIRECTORY, ErrorMarker(nullptr), Bool(false), &created), nullptr);
	EXPECT_EQ(created.GetCount(), 3);
	// An existing folder is an error even when missing parents may be created.
	const ErrorMarker existing = Call<M::IoCreateDirectoryMethod>(P("a/d"), M::IO_CREATE_DIRECTORY, ErrorMarker(nullptr), Bool(true), &created);
	EXPECT_EQ(CauseOf(existing), EEXIST);
	EXPECT_EQ(created.GetCount(), 3) << "nothing made, nothing listed";
}

void FileConnectionTest::CopiesAndMovesOntoTheOwnUrlTouchNothing()
{
	const std::string path = _folder.Make("own.txt", "own");
	const Url same = MakeUrlRef(path);
	// Source and destination are the same file, so opening the destination for writing would empty
	// the source. The contents are read afterwards to show that this did not happen.
	EXPECT_EQ(Call<M::IoCopyFileMethod>(path, M::IO_COPY_FILE, ErrorMarker(nullptr), static_cast<const UrlObject*>(same.Get()), Bool(true), Bool(true)),
		nullptr);
	EXPECT_EQ(Call<M::IoMoveMethod>(path, M::IO_MOVE, ErrorMarker(nullptr), static_cast<const UrlObject*>(same.Get())), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), "own");
	// The shortcut for equal Urls still checks that the file exists, so a missing one is an error
	// and not a quiet success.
	const Url missing = MakeUrlRef(P("missing"));
	EXPECT_EQ(MessageOf(Call<M::IoCopyFileMethod>(P("missing"), M::IO_COPY_FILE, ErrorMarker(nullptr), static_cast<const UrlObject*>(missing.Get()),
				  Bool(false), Bool(false))),
		"Url does not exist. (file://" + P("missing") + ")");
	EXPECT_EQ(MessageOf(Call<M::IoMoveMethod>(P("missing"), M::IO_MOVE, ErrorMarker(nullptr), static_cast<const UrlObject*>(missing.Get()))),
		"Url does not exist. (file://" + P("missing") + ")");
}

void FileConnectionTest::FileDestinationsUseTheFileSystemOperations()
{
	const std::string source = _folder.Make("ops/source.txt", "data");
	const Url copy = MakeUrlRef(P("ops/copy.txt"));
	// The file made here passes through the following steps: copy.txt is moved to moved.txt, then
	// renamed to renamed.txt and finally deleted. Each step needs the result of the one before.
	EXPECT_EQ(Call<M::IoCopyFileMethod>(source, M::IO_COPY_FILE, ErrorMarker(nullptr), static_cast<const UrlObject*>(copy.Get()), Bool(false), Bool(false)),
		nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("ops/copy.txt")), "data");
	// The same call as before, now with the destination in place: it is refused instead of
	// overwriting the file.
	EXPECT_EQ(MessageOf(Call<M::IoCopyFileMethod>(source, M::IO_COPY_FILE, ErrorMarker(nullptr), static_cast<const UrlObject*>(copy.Get()), Bool(false),
				  Bool(false))),
		"Destination file already exists. (file://" + P("ops/copy.txt") + ")");
	const Url moved = MakeUrlRef(P("ops/moved.txt"));
	EXPECT_EQ(Call<M::IoMoveMethod>(P("ops/copy.txt"), M::IO_MOVE, ErrorMarker(nullptr), static_cast<const UrlObject*>(moved.Get())), nullptr);
	EXPECT_FALSE(fs::exists(P("ops/copy.txt")));
	const Url renamed = MakeUrlRef(P("ops/renamed.txt"));
	EXPECT_EQ(Call<M::IoRenameMethod>(P("ops/moved.txt"), M::IO_RENAME, ErrorMarker(nullptr), static_cast<const UrlObject*>(renamed.Get())), nullptr);
	EXPECT_EQ(testkit::TemporaryFolder::Read(P("ops/renamed.txt")), "data");

	// A destination that is not a file Url cannot be handled by the file system. Renaming reports
	// that it is not implemented, while copying falls back to the base class.
	const Url remote = MakeUrlRef("http://host/x.txt");
	EXPECT_TRUE(IsErrorOf(Call<M::IoRenameMethod>(source, M::IO_RENAME, ErrorMarker(nullptr), static_cast<const UrlObject*>(remote.Get())), functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_NE(Call<M::IoCopyFileMethod>(source, M::IO_COPY_FILE, ErrorMarker(nullptr), static_cast<const UrlObject*>(remote.Get()), Bool(true), Bool(false)),
		nullptr)
		<< "the base's copy through streams finds no handler";
	// Both failed calls must leave the source as it was.
	EXPECT_EQ(testkit::TemporaryFolder::Read(source), "data");

	EXPECT_EQ(Call<M::IoDeleteMethod>(P("ops/renamed.txt"), M::IO_DELETE, ErrorMarker(nullptr), Bool(false)), nullptr);
	EXPECT_FALSE(fs::exists(P("ops/renamed.txt")));
	// The slot writes to these two by reference. The start value -1 fails both checks below if a
	// value is never written.
	Int freeBytes = -1;
	Int totalBytes = -1;
	void* connection = Connect(source);
	ASSERT_NE(connection, nullptr);
	// Called without the Call helper, whose copied arguments would lose the two outputs.
	EXPECT_EQ(CallObjectFunction<M::IoGetFreeVolumeSpaceMethod>(connection, ioConnectionInterfaceDeclaration, M::IO_GET_FREE_VOLUME_SPACE,
				  ErrorMarker(nullptr), freeBytes, totalBytes),
		nullptr);
	ReleaseObjectRef(connection);
	EXPECT_GT(totalBytes, 0);
	// A full volume may have 0 bytes free, but its total size cannot be 0.
	EXPECT_GE(freeBytes, 0);
}

void FileConnectionTest::ShowingOpensOrReveals()
{
	internal::spawnFileBrowser = &RecordLaunch;
	internal::waitForFileBrowser = &ExitedWithZero;
	const std::string path = _folder.Make("shown/file.txt");
	const struct
	{
		UInt32 _flags;
		std::string _launched;
	} cases[] = {{3, path}, {2, path}, {1, P("shown")}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._flags);
		// Emptied in each round, so the comparison also proves that exactly one launch took place.
		launched.clear();
		EXPECT_EQ(Call<M::IoShowInOSMethod>(path, M::IO_SHOW_IN_OS, ErrorMarker(nullptr), IOSHOWINOSFLAGS(c._flags)), nullptr);
		EXPECT_EQ(launched, std::vector<std::string>{c._launched});
	}
	launched.clear();
	// With no flag there is nothing to do: the call returns an error and starts nothing.
	EXPECT_TRUE(IsErrorOf(Call<M::IoShowInOSMethod>(path, M::IO_SHOW_IN_OS, ErrorMarker(nullptr), IOSHOWINOSFLAGS::NONE), functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_TRUE(launched.empty());
	// Restored at once, so the parts that run after this one have the real hooks again.
	internal::spawnFileBrowser = _savedSpawn;
	internal::waitForFileBrowser = _savedWait;
}

void FileConnectionTest::TheContentLengthIsTheFileLength()
{
	const struct
	{
		std::string _text;
		Int _length;
	} cases[] = {{"", 0}, {"12345", 5}, {std::string(20000, 'z'), 20000}};
	for (const auto& c : cases)
	{
		// The same file is rewritten with a new length each time. As each call opens a new
		// connection, the length has to come from the file as it is now.
		const std::string path = testkit::TemporaryFolder::Write(P("length.bin"), c._text);
		const Result<Int> length = Call<M::GetContentLengthMethod>(path, M::GET_CONTENT_LENGTH, Result<Int>{});
		EXPECT_EQ(length._error, nullptr);
		EXPECT_EQ(length._value, c._length);
	}
	const Result<Int> missing = Call<M::GetContentLengthMethod>(P("missing"), M::GET_CONTENT_LENGTH, Result<Int>{});
	// An error is required here, because a length of 0 is a valid answer for an empty file.
	EXPECT_NE(missing._error, nullptr);
}

} // namespace
} // namespace tarvo
