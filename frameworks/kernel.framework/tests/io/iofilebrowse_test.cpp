// The folder iterator of "file" Urls on the real object model: entries in
// the byte order of their names with their lstat flags and sizes, the end of
// a listing, missing folders, names the Urls cannot hold, vanished entries
// and the bound on the number of entries.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/filebrowseiterator.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorbase.h"
#include "tarvo/iobrowse.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

using BrowseSlots = IoBrowseMethods;

// Real folders are listed and the outcome is compared with literal lists. Browse opens an iterator
// and keeps its error, small wrappers call one slot each by its number, and Rest joins them into a
// walk that turns each remaining entry into a BrowsedEntry. The walk relies on the order HasEntry,
// then the getters, then Next, because the getters describe the entry the iterator stands on. An
// iterator is returned with one reference that the test releases, and the kept error belongs to
// the latest Browse.
struct BrowsedEntry
{
	std::string _name;
	// The raw flag bits, kept as a number so that the expected lists can give them in hexadecimal.
	UInt32 _flags;
	// The size in bytes, or -1 for a folder.
	Int _size;

	// Whole vectors can be compared in one expectation, which checks order, count and all three
	// fields together.
	bool operator==(const BrowsedEntry&) const = default;
};

// Lets a failed comparison print readable entries. The stream is set back to decimal before the
// size, since std::hex stays in force until it is changed.
std::ostream& operator<<(std::ostream& out, const BrowsedEntry& entry)
{
	return out << "{" << entry._name << ", 0x" << std::hex << entry._flags << std::dec << ", " << entry._size << "}";
}

class IoFileBrowseTest : public initializationtest::ObjectModelFixture
{
protected:
	// MakeUrl returns one reference and the Url object takes its own, so the first is released
	// here and the returned object alone keeps the record alive.
	static Url FolderUrl(const std::string& path)
	{
		UrlObject* made = MakeUrl(path);
		Url held(made);
		ReleaseUrlRef(made);
		return held;
	}

	// The iterator of the folder, or null with the error kept in _error.
	IoBrowseObject* Browse(const std::string& path, GETBROWSEITERATORFLAGS flags = GETBROWSEITERATORFLAGS::NONE)
	{
		// The temporary Url is gone after this statement, so the iterator has to hold on to the
		// folder by itself. The base path is still asked of it later.
		const Result<IoBrowseObject*> made = FolderUrl(path).GetBrowseIterator(flags);
		// Also stored on success, where it is null, so an error from an earlier call never
		// lingers.
		_error = made._error;
		return made._value;
	}

	// The last argument is the fallback answer: false also ends the loop in Rest.
	static Bool HasEntry(IoBrowseObject* browse)
	{
		return CallObjectFunction<BrowseSlots::HasEntryMethod>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::HAS_ENTRY, Bool(false));
	}

	// Moves to the next entry. Null means it worked; a call past the end returns an error instead.
	static ErrorMarker Next(IoBrowseObject* browse)
	{
		return CallObjectFunction<BrowseSlots::GetNextMethod>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::GET_NEXT, ErrorMarker(nullptr));
	}

	static ErrorMarker Reset(IoBrowseObject* browse)
	{
		return CallObjectFunction<BrowseSlots::ResetMethod>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::RESET, ErrorMarker(nullptr));
	}

	static std::string CurrentText(IoBrowseObject* browse)
	{
		// The current path comes with a reference of its own, which is released once its text has
		// been copied.
		UrlObject* url = CallObjectFunction<BrowseSlots::GetCurrentPathMethod>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::GET_CURRENT_PATH,
			static_cast<UrlObject*>(nullptr));
		// The marker text keeps a null Url apart from a Url whose text is empty.
		std::string text = url ? TakeUtf8(GetUrlText(url)) : "<none>";
		if (url)
			ReleaseUrlRef(url);
		return text;
	}

	// The entries from where the iterator stands to the end.
	std::vector<BrowsedEntry> Rest(IoBrowseObject* browse, const std::string& folder)
	{
		std::vector<BrowsedEntry> entries;
		// HasEntry alone ends the walk, so the iterator is left just past its last entry and Next
		// is not called there.
		while (HasEntry(browse))
		{
			const std::string text = CurrentText(browse);
			const std::string prefix = "file://" + folder + "/";
			EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
			entries.push_back({text.substr(prefix.size()),
				UInt32(CallObjectFunction<BrowseSlots::IoGetFlagsMethod>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::IO_GET_FLAGS, IOBROWSEFLAGS::NONE)),
				CallObjectFunction<BrowseSlots::GetSizeMethod>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::GET_SIZE, Int(0))});
			EXPECT_EQ(Next(browse), nullptr);
		}
		return entries;
	}

	void EntriesComeInByteOrderWithTheirFlagsAndSizes();
	void AfterTheLastEntryTheHandleIsInvalidUntilReset();
	void EmptyAndMissingFolders();
	void NamesThatAreNotUtf8AndVanishedEntriesAreSkipped();
	void AFolderWithTooManyEntriesIsRefused();
	void NormalizedEntriesServePathAndAttributesButNotTimes();

	testkit::TemporaryFolder _folder;
	// The error of the latest Browse call, null if that call succeeded.
	ErrorMarker _error = nullptr;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoFileBrowseTest, FoldersAreListedInByteOrder)
{
	EntriesComeInByteOrderWithTheirFlagsAndSizes();
	AfterTheLastEntryTheHandleIsInvalidUntilReset();
	EmptyAndMissingFolders();
	NamesThatAreNotUtf8AndVanishedEntriesAreSkipped();
	AFolderWithTooManyEntriesIsRefused();
	NormalizedEntriesServePathAndAttributesButNotTimes();
}

void IoFileBrowseTest::EntriesComeInByteOrderWithTheirFlagsAndSizes()
{
	const std::string folder = _folder.Path() + "/mixed";
	// The files are made in an unsorted order, so the sorted listing must be the iterator's work.
	// The name "\xc3\xa9" is the UTF-8 form of a letter outside ASCII.
	for (const char* name : {"b", "B", "a", "\xc3\xa9", ".x"})
		_folder.Make(std::string("mixed/") + name, "");
	const std::string hidden = _folder.Make("mixed/.hidden", "abc");
	const std::string readOnly = _folder.Make("mixed/ro", "1234567");
	// The inner files only bring their parent folders into being. They must not appear in the
	// listing, which covers a single level.
	_folder.Make("mixed/.dir/inner");
	_folder.Make("mixed/sub/inner");
	// The modes are set explicitly because the mode of a new file depends on the process's umask.
	ASSERT_EQ(chmod(hidden.c_str(), 0644), 0);
	ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
	ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
	const std::string target = folder + "/sub";
	// The link points to a folder but must be reported as a link: its size is the length of the
	// target path stored in it, and it gets no folder flag.
	ASSERT_EQ(symlink(target.c_str(), (folder + "/link").c_str()), 0);

	IoBrowseObject* browse = Browse(folder);
	ASSERT_NE(browse, nullptr) << MessageOf(_error);
	// Names sort by unsigned byte: "." (0x2e), then "B" (0x42), then "a" (0x61), and 0xc3 last.
	// Names with a leading dot carry 0x108 and folders 0x1, so ".dir" has 0x109; the link has 0x20
	// and the read-only file 0x4.
	const std::vector<BrowsedEntry> expected = {
		{".dir", 0x109, -1},
		{".hidden", 0x108, 3},
		{".x", 0x108, 0},
		{"B", 0, 0},
		{"a", 0, 0},
		{"b", 0, 0},
		{"fifo", 0, 0},
		{"link", 0x20, Int(target.size())},
		{"ro", 0x4, 7},
		{"sub", 0x1, -1},
		// The path keeps its bytes; GetUrlText shows what lies outside ASCII as is.
		{"\xc3\xa9", 0, 0},
	};
	EXPECT_EQ(Rest(browse, folder), expected);
	// The slot returns a reference to the pointer the iterator holds, hence the explicit result
	// type and no release. It still answers after the walk has reached the end.
	UrlObject* const& base = CallObjectFunction<BrowseSlots::GetBasePathMethod, UrlObject* const&>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::GET_BASE_PATH,
		nullptr);
	EXPECT_EQ(TakeUtf8(GetUrlText(base)), "file://" + folder);
	// The fallback is a non-null dummy pointer, so the null expected here can only be the slot's
	// own answer. It is never dereferenced.
	EXPECT_EQ(CallObjectFunction<BrowseSlots::GetExtraDataMethod>(browse, ioBrowseInterfaceDeclaration, BrowseSlots::GET_EXTRA_DATA, reinterpret_cast<String*>(1)),
		nullptr);
	ReleaseObjectRef(browse);
}

void IoFileBrowseTest::AfterTheLastEntryTheHandleIsInvalidUntilReset()
{
	const std::string folder = _folder.Path() + "/two";
	_folder.Make("two/2");
	_folder.Make("two/1");
	IoBrowseObject* browse = Browse(folder);
	ASSERT_NE(browse, nullptr) << MessageOf(_error);
	// The second round shows that Reset leads back to the first entry, and that the end is
	// reported the same way again.
	for (int round = 0; round < 2; ++round)
	{
		SCOPED_TRACE(round);
		EXPECT_EQ(Rest(browse, folder), (std::vector<BrowsedEntry>{{"1", 0, 1}, {"2", 0, 1}}));
		// The walk in Rest has used up the entries, so this call goes one step too far. It must
		// return an error and leave the iterator at its end.
		const ErrorMarker invalid = Next(browse);
		EXPECT_TRUE(IsErrorOf(invalid, illegalStateErrorInterfaceDeclaration));
		EXPECT_EQ(MessageOf(invalid), "Invalid handle.");
		EXPECT_FALSE(HasEntry(browse));
		ASSERT_EQ(Reset(browse), nullptr);
	}
	ReleaseObjectRef(browse);
}

void IoFileBrowseTest::EmptyAndMissingFolders()
{
	const std::string empty = _folder.Path() + "/empty";
	// A plain mkdir leaves the folder without files. The entries "." and "..", which the system
	// lists in any folder, must therefore not be counted.
	ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
	IoBrowseObject* browse = Browse(empty);
	ASSERT_NE(browse, nullptr) << MessageOf(_error);
	EXPECT_FALSE(HasEntry(browse));
	EXPECT_EQ(MessageOf(Next(browse)), "Invalid handle.");
	ReleaseObjectRef(browse);

	const std::string missing = _folder.Path() + "/missing";
	EXPECT_EQ(Browse(missing), nullptr);
	// Asserted first because the next line reads through the marker to reach the cause.
	ASSERT_TRUE(IsErrorOf(_error, ioErrorInterfaceDeclaration));
	ErrorInterface* cause = (*_error)->GetCause();
	ASSERT_NE(cause, nullptr);
	EXPECT_EQ(cause->PrivateGetCode(), ENOENT);

	// With this flag a missing folder looks exactly like an empty one: there is an iterator, it
	// has no entry, and Next fails.
	browse = Browse(missing, GETBROWSEITERATORFLAGS::NO_ERROR_ON_MISSING_DIRECTORY);
	ASSERT_NE(browse, nullptr) << MessageOf(_error);
	EXPECT_FALSE(HasEntry(browse));
	EXPECT_EQ(MessageOf(Next(browse)), "Invalid handle.");
	ReleaseObjectRef(browse);
}

void IoFileBrowseTest::NamesThatAreNotUtf8AndVanishedEntriesAreSkipped()
{
	const std::string folder = _folder.Path() + "/odd";
	// The literal is split because a hex escape takes all hex digits that follow, so "b", "a" and
	// "d" would join it. The byte 0xff occurs in no valid UTF-8 text.
	for (const char* name : {"a", "\xff" "bad", "c", "d"})
		_folder.Make(std::string("odd/") + name);
	IoBrowseObject* browse = nullptr;
	// Opening only reads the names and must log nothing. The complaint about the bad name is
	// expected later, during the walk.
	std::vector<std::string> lines = CaptureLines([&] { browse = Browse(folder); });
	ASSERT_NE(browse, nullptr) << MessageOf(_error);
	// The streamed part runs only when the expectation fails, and then lines holds at least one
	// element.
	EXPECT_TRUE(lines.empty()) << lines[0];
	// Removed between opening and walking, so the iterator knows a name for which no file exists
	// any more.
	ASSERT_EQ(unlink((folder + "/c").c_str()), 0) << "gone after the names were read";
	std::vector<BrowsedEntry> entries;
	lines = CaptureLines([&] { entries = Rest(browse, folder); });
	EXPECT_EQ(entries, (std::vector<BrowsedEntry>{{"a", 0, 1}, {"d", 0, 1}}));
	// Of the two skipped entries only the bad name is logged; the vanished one is passed over
	// silently.
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].rfind("Skipping folder entry with a name that is not UTF-8 in file://" + folder + ".", 0), 0u) << lines[0];
	ReleaseObjectRef(browse);
}

void IoFileBrowseTest::AFolderWithTooManyEntriesIsRefused()
{
	const std::string folder = _folder.Path() + "/many";
	for (const char* name : {"1", "2", "3"})
		_folder.Make(std::string("many/") + name);
	// The limit is a global of the process. It is put back right after the one call that needs it,
	// so the later parts see the usual bound.
	const Int saved = internal::folderEntryLimit;
	internal::folderEntryLimit = 2;
	// A non-fatal check on purpose: a fatal one would leave the function before the limit is
	// restored.
	EXPECT_EQ(Browse(folder), nullptr);
	internal::folderEntryLimit = saved;
	EXPECT_TRUE(IsErrorOf(_error, ioErrorInterfaceDeclaration));
	// The folder appears twice, first in the message and then in the parentheses that an I/O error
	// adds for its Url.
	EXPECT_EQ(MessageOf(_error), "Folder file://" + folder + " has too many entries. (file://" + folder + ")");
}

// What the file connection's normalisation makes of an entry is its own
// concern; the iterator hands out that Url and asks it for the attributes,
// and asks the plain Url for the times.
void IoFileBrowseTest::NormalizedEntriesServePathAndAttributesButNotTimes()
{
	_folder.Make("norm/x");
	// The "." segment makes the plain and the normalised Url differ in their text, so the test can
	// tell which of the two the iterator hands out.
	const std::string dotted = _folder.Path() + "/./norm";
	const Url plain = FolderUrl(dotted + "/x");
	const NormalizedUrl normalized = plain.IoNormalize(NORMALIZEFLAGS::SCHEME_BASED);
	// The result carries a counted Url. The Url object takes its own reference, so the one from
	// the result is released next.
	const Url expected(normalized._url);
	ReleaseUrlRef(normalized._url);
	for (const GETBROWSEITERATORFLAGS flags : {GETBROWSEITERATORFLAGS::NONE, GETBROWSEITERATORFLAGS::NORMALIZE_ENTRIES})
	{
		IoBrowseObject* browse = Browse(dotted, flags);
		ASSERT_NE(browse, nullptr) << MessageOf(_error);
		// The flag alone decides which Url is expected; both name the same file.
		const Url& entry = flags == GETBROWSEITERATORFLAGS::NORMALIZE_ENTRIES ? expected : plain;
		EXPECT_EQ(CurrentText(browse), TakeUtf8(GetUrlText(entry.Get())));
		const Result<IOATTRIBUTES> attributes = CallObjectFunction<BrowseSlots::IoGetAttributesMethod>(browse, ioBrowseInterfaceDeclaration,
			BrowseSlots::IO_GET_ATTRIBUTES, Result<IOATTRIBUTES>{});
		const Result<IOATTRIBUTES> entryAttributes = entry.IoGetAttributes();
		// The iterator must fail or succeed just as the Url does when asked directly. Comparing
		// both sides avoids fixed values that depend on the file's mode.
		EXPECT_EQ(attributes._error == nullptr, entryAttributes._error == nullptr);
		EXPECT_EQ(attributes._value, entryAttributes._value);
		const Result<UniversalDateTime> time = CallObjectFunction<BrowseSlots::IoGetTimeMethod>(browse, ioBrowseInterfaceDeclaration,
			BrowseSlots::IO_GET_TIME, Result<UniversalDateTime>{}, IOTIMEMODE::MODIFIED);
		// Compared with the plain Url in both rounds, even when the entries are normalised.
		const Result<UniversalDateTime> plainTime = plain.IoGetTime(IOTIMEMODE::MODIFIED);
		EXPECT_EQ(time._error == nullptr, plainTime._error == nullptr);
		EXPECT_EQ(time._value._timestamp, plainTime._value._timestamp);
		ReleaseObjectRef(browse);
	}
}

} // namespace
} // namespace tarvo
