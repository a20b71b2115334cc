// The "cache" scheme on the real object model, over the "testmem" sources of
// the memory-file module, which log every byte range a read delivers: the
// handler and the connection's forwarding, the copy pattern of memory and
// file caches over sources that seek or not, with a known or unknown length
// or failing at a byte, the seek rules, the temporary files and Close.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "implementation/io/url_impl.h"
#include "memoryfilemodule.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/folderurls.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionary.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iohandler.h"
#include "tarvo/iostreams.h"
#include "tarvo/registrylookup.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/urlref.h"

namespace tarvo
{
namespace
{

using memfiles::files;

// The temporary folder the Application answers, and the name of the next
// unique Url when a test plants one.
std::string temporaryPath;
// Empty means real unique names. A test that sets it must clear it again, or later file caches
// would all ask for the same name.
std::string plantedName;

// Stands in for the Application's GetUrl and ignores which folder is asked for, so each request is
// answered with the test's own folder.
Result<UrlObject*>& TemporaryFolderUrl(Result<UrlObject*>& out, Int32)
{
	out = {nullptr, MakeUrlOfSystemPath(temporaryPath.c_str())};
	return out;
}

// Stands in for GetUniqueUrl. A planted name is appended as it is, without checking whether it
// exists, which lets a test force a collision.
Result<UrlObject*>& UniqueUrl(Result<UrlObject*>& out, const UrlObject* base, Int)
{
	out = plantedName.empty() ? MakeUniqueUrl(base) : AppendUrlName(base, plantedName.c_str());
	return out;
}

// Redirects the Application's folder and unique name functions to a private folder, so cache files
// can be counted and inspected there. The function table and the memory files are global state:
// the constructor changes them and the destructor has to put them back.
class IoCacheStreamTest : public initializationtest::ObjectModelFixture
{
protected:
	// The table is copied in the initialiser list, before the body replaces two of its entries.
	IoCacheStreamTest() : ObjectModelFixture(&memfiles::RegisterMemoryFileModule), _savedApplication(applicationTable)
	{
		// Kept outside the fixture because the table holds plain function pointers, which cannot
		// reach a member.
		temporaryPath = _folder.Path();
		plantedName.clear();
		applicationTable.GetUrl = &TemporaryFolderUrl;
		applicationTable.GetUniqueUrl = &UniqueUrl;
	}

	~IoCacheStreamTest() override
	{
		// Runs before the members are destroyed, so the table stops pointing at the temporary
		// folder while that folder still exists.
		applicationTable = _savedApplication;
		memfiles::Clear();
	}

	// A "testmem" source of size pattern bytes.
	static memfiles::MemoryFile& Source(const std::string& path, Int size)
	{
		// Indexing creates the entry or finds an old one; the assignment then resets its flags,
		// attributes and failure point to the defaults. The returned reference points into files,
		// so a caller adjusts the source itself.
		memfiles::MemoryFile& file = files[path];
		file = memfiles::MemoryFile{memfiles::PatternBytes(size)};
		return file;
	}

	// cache://[testmem:///<path>], with the memory option when asked.
	static Url CacheUrl(const std::string& path, Bool inMemory)
	{
		Url url = MakeUrlRef("cache://[testmem:///" + path + "]");
		if (inMemory)
		{
			// The option is stored in the Url's own data dictionary, not in its text, so the
			// memory and the file variant share the same text.
			const Bool yes = true;
			EXPECT_EQ(DataDictionary::SetBool(MakeDataDictionaryWritable(&url.Get()->_data, false), urlCacheInRamKey, &yes), nullptr);
		}
		return url;
	}

	// Opens a stream that is expected to succeed. The holder takes its own reference and the one
	// from the open is released, so resetting the holder is the stream's last release.
	static InputStreamRef Open(const Url& url, OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::NONE)
	{
		const Result<InputStreamInterface*> opened = url.OpenInputStream(flags);
		EXPECT_EQ(opened._error, nullptr) << MessageOf(opened._error);
		InputStreamRef stream(opened._value);
		if (opened._value)
			ReleaseObjectRef(opened._value);
		return stream;
	}

	// The ranges the source delivered since the last call, runs that
	// follow each other joined: "0-1023", "" for none.
	static std::string Copied()
	{
		std::string text;
		// Start values that let the first range open a new run: last + 1 is -1, which no offset
		// equals, and flush writes nothing while first is negative.
		Int first = -1;
		Int last = -2;
		const auto flush = [&] {
			if (first >= 0)
				text += (text.empty() ? "" : ",") + std::to_string(first) + "-" + std::to_string(last);
		};
		for (const auto& [from, to] : memfiles::delivered)
		{
			// Only a range that starts right after the last byte extends the run. Ranges 0-299,
			// 300-599 and 600-1023 become "0-1023", while a gap or a jump back begins a new entry
			// after a comma.
			if (from != last + 1)
			{
				flush();
				first = from;
			}
			last = to;
		}
		// The final run has no following range to push it out, so it is written here.
		flush();
		// Clearing makes each call report only what is new; calling it and ignoring the text
		// discards earlier ranges.
		memfiles::delivered.clear();
		return text;
	}

	// Lists whatever stands in the folder, not just cache files, so tests that put other entries
	// there must remove them again.
	std::vector<std::string> CacheFiles() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(_folder.Path()))
			names.push_back(entry.path().filename().string());
		return names;
	}

	void TheHandlerAndTheConnectionForward();
	void ReadsCopyTheChunksTheyNeed();
	void SeekSkipAndTheLengthFollowTheSource();
	void AFailedSourceThatCannotSeekIsNotReadAgain();
	void FileCachesArePrivateAndGoWithTheStream();
	void OpeningNeedsAnEmbeddedUrlAndPassesTheFlags();
	void CloseReportsAndCopyingIsRefused();

	testkit::TemporaryFolder _folder;
	ApplicationTable _savedApplication;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoCacheStreamTest, CacheHandlerConnectionAndStreams)
{
	TheHandlerAndTheConnectionForward();
	ReadsCopyTheChunksTheyNeed();
	SeekSkipAndTheLengthFollowTheSource();
	AFailedSourceThatCannotSeekIsNotReadAgain();
	FileCachesArePrivateAndGoWithTheStream();
	OpeningNeedsAnEmbeddedUrlAndPassesTheFlags();
	CloseReportsAndCopyingIsRefused();
}

// Checks which classes serve the scheme, then that detection, attributes, times and deletion reach
// the embedded source.
void IoCacheStreamTest::TheHandlerAndTheConnectionForward()
{
	// The lookup returns the address of a slot, so identity is compared on the object pointers
	// inside, not on the slots.
	IoHandlerObject* const* handler = FindIoHandler(Id("cache"));
	ASSERT_NE(handler, nullptr);
	EXPECT_EQ(*handler, *FindIoHandler(Id("cache"))) << "one object for every lookup";
	EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(*handler)->_class).GetCString(), "net.tarvo.io.handler.cache.IoCacheHandle");
	const Result<IoConnectionObject*> connection = CacheUrl("a", false).OpenConnection();
	ASSERT_EQ(connection._error, nullptr);
	EXPECT_STREQ(classInterfaceTable.GetId(GetMTable(connection._value)->_class).GetCString(),
		"net.tarvo.io.connection.cache.IoConnectionCacheImpl");
	ReleaseObjectRef(connection._value);

	// Set on the source directly; the cache Url must answer with this value.
	Source("a", 10)._attributes = IOATTRIBUTES(0x100);
	const Url cached = CacheUrl("a", false);
	EXPECT_EQ(cached.IoDetect(), IODETECT::FILE);
	EXPECT_EQ(CacheUrl("missing", false).IoDetect(), IODETECT::NONEXISTENT);
	const Result<IOATTRIBUTES> attributes = cached.IoGetAttributes();
	EXPECT_EQ(attributes._error, nullptr);
	EXPECT_EQ(attributes._value, IOATTRIBUTES(0x100));
	// The source held 0x100 and must hold just 0x200 after this call; the check reads it from
	// files, not through the cache connection.
	EXPECT_EQ(cached.IoSetAttributes(IOATTRIBUTES(0x200), IOATTRIBUTES(0x300)), nullptr);
	EXPECT_EQ(files["a"]._attributes, IOATTRIBUTES(0x200));
	EXPECT_EQ(cached.IoSetTime(IOTIMEMODE(1), UniversalDateTime{1234}), nullptr);
	const Result<UniversalDateTime> time = cached.IoGetTime(IOTIMEMODE(1));
	EXPECT_EQ(time._error, nullptr);
	EXPECT_EQ(time._value._timestamp, 1234);
	memfiles::log.clear();
	EXPECT_EQ(cached.IoDelete(true, true), nullptr);
	EXPECT_EQ(memfiles::log, (std::vector<std::string>{"force delete a"})) << "force passed on, one entry only";
	EXPECT_EQ(files.count("a"), 0u);
	memfiles::log.clear();
	// The source was deleted above, so its own failure has to come back, and without force the log
	// entry lacks that word.
	EXPECT_NE(CacheUrl("a", false).IoDelete(false, false), nullptr) << "the source's failure";
	EXPECT_EQ(memfiles::log, (std::vector<std::string>{"delete a"}));
}

// Memory caches (chunks of 1024) over 5000-byte sources; each step reads
// at the position and checks what the source delivered and what came back.
void IoCacheStreamTest::ReadsCopyTheChunksTheyNeed()
{
	enum OP
	{
		READ,
		SEEK,
	};
	// SEEK steps leave the last two fields at their defaults, as the loop compares them for READ
	// only.
	struct Step
	{
		OP _op;
		Int _value;
		// READ: the ranges copied, the bytes that come back.
		std::string _copied{};
		Int _count = 0;
	};
	const struct
	{
		const char* _name;
		Int _size;
		Bool _seekable;
		// What the source says about its length, which may differ from _size; with UNKNOWN_LENGTH
		// the cache has to find the end by reading.
		Int _announced;
		Int _chunk;
		// A copy ends at the position plus the request rounded up to whole chunks. Reading 2000 at
		// 10 rounds to 2048 and ends at 2057. In "sequential" the eleventh read stands at 1000, so
		// it ends at 2023 and starts at 1024, the first byte not yet held. A source that cannot
		// seek is copied from where it stands: a read at 3000 takes 0-4023.
		std::vector<Step> _steps;
	} cases[] = {
		{"sequential", 5000, true, memfiles::REAL_LENGTH, 0,
			{{READ, 100, "0-1023", 100}, {READ, 100, "", 100}, {READ, 100, "", 100}, {READ, 100, "", 100}, {READ, 100, "", 100},
				{READ, 100, "", 100}, {READ, 100, "", 100}, {READ, 100, "", 100}, {READ, 100, "", 100}, {READ, 100, "", 100},
				{READ, 100, "1024-2023", 100}}},
		{"seek ahead", 5000, true, memfiles::REAL_LENGTH, 0, {{SEEK, 4000}, {READ, 100, "4000-4999", 100}, {SEEK, 0}, {READ, 100, "0-1023", 100}}},
		{"no seeking", 5000, false, memfiles::REAL_LENGTH, 0, {{SEEK, 3000}, {READ, 100, "0-4023", 100}, {SEEK, 4024}, {READ, 10, "4024-4999", 10}}},
		{"the end", 5000, true, memfiles::REAL_LENGTH, 0, {{SEEK, 4900}, {READ, 200, "4900-4999", 100}, {READ, 200, "", 0}}},
		{"empty", 0, true, memfiles::REAL_LENGTH, 0, {{READ, 100, "", 0}}},
		{"a large read", 5000, true, memfiles::REAL_LENGTH, 0, {{SEEK, 10}, {READ, 2000, "10-2057", 2000}}},
		// A pipe: short reads mid-data, the length found at its end.
		{"unknown length", 2500, false, memfiles::UNKNOWN_LENGTH, 300,
			{{READ, 100, "0-1023", 100}, {SEEK, 2400}, {READ, 200, "1024-2499", 100}, {READ, 10, "", 0}, {SEEK, 0}, {READ, 50, "", 50}}},
		{"unknown length ending on a chunk", 2048, false, memfiles::UNKNOWN_LENGTH, 0,
			{{READ, 2048, "0-2047", 2048}, {READ, 1, "", 0}}},
		{"unknown length, seekable", 1500, true, memfiles::UNKNOWN_LENGTH, 0, {{SEEK, 1200}, {READ, 500, "1200-1499", 300}, {READ, 5, "", 0}}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		memfiles::MemoryFile& file = Source("s", c._size);
		file._seekable = c._seekable;
		file._announced = c._announced;
		file._chunk = c._chunk;
		const std::string& bytes = file._bytes;
		// The source is set up before this, because opening already asks for its length.
		InputStreamRef stream = Open(CacheUrl("s", true));
		ASSERT_TRUE(stream);
		// True even over a source that cannot seek: going back is served from copied bytes and
		// going ahead by copying up to the target.
		EXPECT_TRUE(stream.Get()->SeekSupported());
		EXPECT_EQ(Copied(), "") << "opening copies nothing";
		for (const Step& s : c._steps)
		{
			// Taken before the step, since it selects the expected bytes and the position to be
			// reached.
			const Int at = stream.Get()->GetPosition()._value;
			SCOPED_TRACE(std::to_string(int(s._op)) + " " + std::to_string(s._value) + " at " + std::to_string(at));
			if (s._op == SEEK)
			{
				// Ranges are not checked here, but anything a seek copied would show up in the
				// next READ's comparison.
				EXPECT_EQ(stream.Get()->Seek(s._value), nullptr);
				continue;
			}
			std::string buffer(size_t(s._value), '\0');
			const Result<Int> read = stream.Get()->ReadEOS(buffer.data(), s._value);
			EXPECT_EQ(read._error, nullptr) << MessageOf(read._error);
			EXPECT_EQ(Copied(), s._copied);
			// Stops on a wrong count, which the next line would otherwise use as a length.
			ASSERT_EQ(read._value, s._count);
			// substr throws for a start past the end, so a case must not read from a position
			// beyond its source's size.
			EXPECT_EQ(buffer.substr(0, size_t(read._value)), bytes.substr(size_t(at), size_t(read._value)));
			EXPECT_EQ(stream.Get()->GetPosition()._value, at + s._count);
		}
	}
}

// Checks the limits of seeking with a known length, then how they change once a read has found an
// unknown one.
void IoCacheStreamTest::SeekSkipAndTheLengthFollowTheSource()
{
	Source("s", 5000)._seekable = true;
	InputStreamRef stream = Open(CacheUrl("s", true));
	ASSERT_TRUE(stream);
	EXPECT_EQ(stream.Get()->GetStreamLength()._value, 5000);
	// The end itself is a valid position; one byte further is refused below.
	EXPECT_EQ(stream.Get()->Seek(5000), nullptr);
	EXPECT_EQ(stream.Get()->BytesAvailable()._value, 0);
	const struct
	{
		// Both calls are made while the table is filled, at position 5000, so the skip of 1 also
		// aims at 5001.
		const char* _name;
		ErrorMarker _error;
	} refusals[] = {{"seek", stream.Get()->Seek(5001)}, {"skip", stream.Get()->Skip(1)}};
	for (const auto& r : refusals)
	{
		EXPECT_TRUE(IsErrorOf(r._error, ioErrorInterfaceDeclaration)) << r._name;
		EXPECT_EQ(MessageOf(r._error), "End of file reached") << r._name << ": no Url";
	}
	EXPECT_EQ(stream.Get()->GetPosition()._value, 5000) << "refusals leave the position";
	// 100 plus 4900 lands exactly on the end, and going back 4000 from there leaves position 1000
	// with 4000 bytes available.
	EXPECT_EQ(stream.Get()->Seek(100), nullptr);
	EXPECT_EQ(stream.Get()->Skip(4900), nullptr);
	EXPECT_EQ(stream.Get()->Skip(-4000), nullptr);
	EXPECT_EQ(stream.Get()->BytesAvailable()._value, 4000);
	EXPECT_EQ(Copied(), "") << "seek and skip touch no stream";

	memfiles::MemoryFile& pipe = Source("p", 300);
	pipe._announced = memfiles::UNKNOWN_LENGTH;
	InputStreamRef unknown = Open(CacheUrl("p", true));
	ASSERT_TRUE(unknown);
	EXPECT_TRUE(IsErrorOf(unknown.Get()->GetStreamLength()._error, unknownFileSizeErrorInterfaceDeclaration));
	EXPECT_TRUE(IsErrorOf(unknown.Get()->BytesAvailable()._error, unknownFileSizeErrorInterfaceDeclaration));
	EXPECT_EQ(unknown.Get()->Seek(1000), nullptr) << "nothing to check against yet";
	EXPECT_EQ(unknown.Get()->GetPosition()._value, 1000);
	char byte = 0;
	// To learn that 1000 is past the end the cache has to copy the whole source, which fixes the
	// length at 300 for the checks that follow.
	EXPECT_EQ(unknown.Get()->ReadEOS(&byte, 1)._value, 0) << "past the end found";
	EXPECT_EQ(Copied(), "0-299");
	EXPECT_EQ(unknown.Get()->GetStreamLength()._value, 300) << "the found length";
	EXPECT_EQ(MessageOf(unknown.Get()->Seek(301)), "End of file reached");
	EXPECT_EQ(unknown.Get()->Seek(300), nullptr);

	// A read at the unknown end of a seekable source writes no zero bytes before it.
	memfiles::MemoryFile& file = Source("u", 300);
	file._announced = memfiles::UNKNOWN_LENGTH;
	file._seekable = true;
	InputStreamRef far = Open(CacheUrl("u", false));
	ASSERT_TRUE(far);
	// Goes exactly to the unannounced end, so the source delivers nothing and the length must
	// follow from the position alone.
	EXPECT_EQ(far.Get()->Seek(300), nullptr);
	EXPECT_EQ(far.Get()->ReadEOS(&byte, 1)._value, 0);
	EXPECT_EQ(far.Get()->GetStreamLength()._value, 300);
	// The streams opened before in this part use memory caches, so the single file belongs to this
	// one.
	ASSERT_EQ(CacheFiles().size(), 1u);
	EXPECT_EQ(std::filesystem::file_size(_folder.Path() + "/" + CacheFiles()[0]), 0u) << "no zero bytes before the end";
}

// The source stands somewhere past the bytes the cache holds: it is never
// read again, while copied bytes still serve.
void IoCacheStreamTest::AFailedSourceThatCannotSeekIsNotReadAgain()
{
	// The first chunk ends at 1023 and succeeds; the copy for position 1100 runs into the failure
	// at 1500.
	Source("f", 5000)._failAt = 1500;
	InputStreamRef stream = Open(CacheUrl("f", true));
	ASSERT_TRUE(stream);
	std::string buffer(100, '\0');
	EXPECT_EQ(stream.Get()->ReadEOS(buffer.data(), 100)._value, 100);
	EXPECT_EQ(Copied(), "0-1023");
	EXPECT_EQ(stream.Get()->Seek(1100), nullptr);
	const Result<Int> failed = stream.Get()->ReadEOS(buffer.data(), 100);
	EXPECT_EQ(MessageOf(failed._error), "read failed") << "the source's error unchanged";
	EXPECT_EQ(failed._value, 0);
	// The source delivered up to 1499, which covers the bytes asked for, yet the failed read
	// returns none of them and does not advance.
	EXPECT_EQ(stream.Get()->GetPosition()._value, 1100);
	EXPECT_EQ(Copied(), "1024-1499");

	// The source would work again from here, so the refusal below comes from the failure the cache
	// stream remembers.
	files["f"]._failAt = -1;
	const Result<Int> again = stream.Get()->ReadEOS(buffer.data(), 100);
	EXPECT_TRUE(IsErrorOf(again._error, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(again._error), "The cache source failed in an earlier read.");
	EXPECT_EQ(Copied(), "") << "the source is not read again";
	// 900-999 lies within the first copied chunk, so this read needs nothing from the source.
	EXPECT_EQ(stream.Get()->Seek(900), nullptr);
	const Result<Int> served = stream.Get()->ReadEOS(buffer.data(), 100);
	EXPECT_EQ(served._error, nullptr);
	ASSERT_EQ(served._value, 100);
	EXPECT_EQ(buffer, files["f"]._bytes.substr(900, 100));

	// A seekable source is placed again, so a later read just tries once more.
	memfiles::MemoryFile& seekable = Source("g", 5000);
	seekable._seekable = true;
	seekable._failAt = 10;
	InputStreamRef retried = Open(CacheUrl("g", true));
	ASSERT_TRUE(retried);
	EXPECT_NE(retried.Get()->ReadEOS(buffer.data(), 100)._error, nullptr);
	files["g"]._failAt = -1;
	// Discards what the failed attempt delivered, so the next comparison shows that the retry
	// starts at 0 again.
	Copied();
	EXPECT_EQ(retried.Get()->ReadEOS(buffer.data(), 100)._value, 100);
	EXPECT_EQ(Copied(), "0-1023");
	EXPECT_EQ(buffer, files["g"]._bytes.substr(0, 100));
}

// Follows cache files from creation to deletion: their mode, their content by offset, separate
// files for two streams, and what a failed open leaves behind.
void IoCacheStreamTest::FileCachesArePrivateAndGoWithTheStream()
{
	// Long enough that the two copies below, near the end and near the start, leave a gap between
	// them.
	Source("s", 30000)._seekable = true;
	const Url url = CacheUrl("s", false);
	InputStreamRef stream = Open(url);
	ASSERT_TRUE(stream);
	const std::vector<std::string> names = CacheFiles();
	ASSERT_EQ(names.size(), 1u);
	const std::string path = _folder.Path() + "/" + names[0];
	// lstat does not follow links, so a link at this path would fail the regular file check.
	struct stat status = {};
	ASSERT_EQ(lstat(path.c_str(), &status), 0);
	EXPECT_TRUE(S_ISREG(status.st_mode));
	// The mask includes the special bits too; only the owner's read and write permission may be
	// set.
	EXPECT_EQ(status.st_mode & 07777, 0600u);

	EXPECT_EQ(stream.Get()->Seek(25000), nullptr);
	std::string buffer(100, '\0');
	EXPECT_EQ(stream.Get()->ReadEOS(buffer.data(), 100)._value, 100);
	EXPECT_EQ(Copied(), "25000-29999") << "file caches copy 10240 bytes ahead, cut at the end";
	// Position 1 leaves byte 0 uncopied: the copy runs from 1 to 1 + 10240 - 1.
	EXPECT_EQ(stream.Get()->Seek(1), nullptr);
	EXPECT_EQ(stream.Get()->ReadEOS(buffer.data(), 100)._value, 100);
	EXPECT_EQ(Copied(), "1-10240");
	const std::string& bytes = files["s"]._bytes;
	// Filled with ones, so that a zero found below must have been read from the file.
	std::string onDisk(30000, '\1');
	{
		FILE* file = fopen(path.c_str(), "rb");
		ASSERT_NE(file, nullptr);
		// Shrinks the text to what was read, which turns the size check into one on the file's
		// length. The stream is still open, so its writes must have reached the file by now.
		onDisk.resize(fread(onDisk.data(), 1, onDisk.size(), file));
		fclose(file);
	}
	ASSERT_EQ(onDisk.size(), 30000u) << "every byte at its offset in the source";
	EXPECT_EQ(onDisk[0], '\0') << "the gap before the first copy was zero-filled";
	EXPECT_EQ(onDisk.substr(1, 10240), bytes.substr(1, 10240));
	// Offsets 10241 to 24999 were not copied and read as 14759 zero bytes.
	EXPECT_EQ(onDisk.substr(10241, 25000 - 10241), std::string(25000 - 10241, '\0'));
	EXPECT_EQ(onDisk.substr(25000), bytes.substr(25000));

	InputStreamRef second = Open(url);
	ASSERT_TRUE(second);
	EXPECT_EQ(CacheFiles().size(), 2u) << "a second open gets a file of its own";
	EXPECT_EQ(stream.Get()->Close(), nullptr);
	EXPECT_FALSE(std::filesystem::exists(path)) << "Close deletes the file";
	EXPECT_EQ(stream.Get()->Close(), nullptr) << "a second Close deletes nothing";
	// This stream is not closed first, so the deletion has to happen in its release.
	second.Reset();
	EXPECT_TRUE(CacheFiles().empty()) << "the last release deletes the file";

	files["s"]._announced = memfiles::FAILING_LENGTH;
	EXPECT_NE(url.OpenInputStream(OPENSTREAMFLAGS::NONE)._error, nullptr);
	EXPECT_TRUE(CacheFiles().empty()) << "a failed open leaves no file";

	// A name already taken, here by a link, is never opened or written through.
	files["s"]._announced = memfiles::REAL_LENGTH;
	// Lies in the same folder and holds four bytes, which the size check below relies on.
	const std::string target = _folder.Make("target", "keep");
	plantedName = "planted";
	std::filesystem::create_symlink(target, _folder.Path() + "/planted");
	const Result<InputStreamInterface*> refused = url.OpenInputStream(OPENSTREAMFLAGS::NONE);
	EXPECT_NE(refused._error, nullptr);
	EXPECT_EQ(refused._value, nullptr);
	// The failed open must not remove an entry it did not create.
	EXPECT_TRUE(std::filesystem::is_symlink(_folder.Path() + "/planted"));
	struct stat targetStatus = {};
	ASSERT_EQ(stat(target.c_str(), &targetStatus), 0);
	EXPECT_EQ(targetStatus.st_size, 4);
	// Later parts count the entries of this folder and need unique names again, so the planted
	// name, the link and its target all go.
	plantedName.clear();
	std::filesystem::remove(target);
	std::filesystem::remove(_folder.Path() + "/planted");
}

// Tries cache Urls without a Url in brackets, which have no source, then checks that open flags
// reach the source of both cache kinds.
void IoCacheStreamTest::OpeningNeedsAnEmbeddedUrlAndPassesTheFlags()
{
	const ErrorMarker none = PrivateGetNullReturnError(0);
	for (const char* text : {"cache://host/x", "cache:///x"})
	{
		const Result<InputStreamInterface*> opened = MakeUrlRef(text).OpenInputStream(OPENSTREAMFLAGS::NONE);
		EXPECT_EQ(opened._error, none) << text;
		EXPECT_EQ(opened._value, nullptr) << text;
		// Without a source the kind is unknown; a missing file behind an embedded Url is reported
		// as nonexistent instead.
		EXPECT_EQ(MakeUrlRef(text).IoDetect(), IODETECT::UNKNOWN) << text;
	}
	EXPECT_TRUE(CacheFiles().empty());

	// A file opened for writing with these flags alone is refused, so the
	// file cache opens only when it gets none of them.
	Source("s", 10);
	const OPENSTREAMFLAGS flags = OPENSTREAMFLAGS::ALLOW_SHARED_READ_WRITE_ACCESS | OPENSTREAMFLAGS::START_AT_END;
	for (const Bool inMemory : {true, false})
	{
		InputStreamRef stream = Open(CacheUrl("s", inMemory), flags);
		ASSERT_TRUE(stream) << inMemory;
		// The source must receive the flags unchanged in the memory and the file variant.
		EXPECT_EQ(memfiles::inputFlags, flags) << inMemory;
	}
}

// Covers Close on the normal path and with a cache file that resists deletion, then the refused
// clone.
void IoCacheStreamTest::CloseReportsAndCopyingIsRefused()
{
	Source("s", 10);
	InputStreamRef stream = Open(CacheUrl("s", false));
	ASSERT_TRUE(stream);
	memfiles::log.clear();
	EXPECT_EQ(stream.Get()->Close(), nullptr);
	EXPECT_EQ(memfiles::log, (std::vector<std::string>{"close input"}));
	EXPECT_TRUE(CacheFiles().empty());

	// A cache file that cannot be deleted (here a folder that is not empty):
	// its error is Close's result, and a later Close tries again.
	InputStreamRef kept = Open(CacheUrl("s", false));
	ASSERT_TRUE(kept);
	ASSERT_EQ(CacheFiles().size(), 1u);
	const std::string path = _folder.Path() + "/" + CacheFiles()[0];
	// The file is swapped for a folder of the same name; creating "inner" in it makes it not
	// empty, so deleting the path fails.
	std::filesystem::remove(path);
	_folder.Make(std::filesystem::path(path).filename().string() + "/inner");
	memfiles::log.clear();
	ErrorMarker closed = nullptr;
	// The capture only surrounds the failing Close; its text is not compared.
	CaptureText([&] { closed = kept.Get()->Close(); });
	EXPECT_NE(closed, nullptr);
	EXPECT_EQ(memfiles::log, (std::vector<std::string>{"close input"})) << "the source is closed all the same";
	// Emptying the folder is enough for the next Close to delete it.
	std::filesystem::remove(path + "/inner");
	EXPECT_EQ(kept.Get()->Close(), nullptr);
	EXPECT_FALSE(std::filesystem::exists(path)) << "the kept Url deleted at the second attempt";

	CreatedObject copy{};
	// The stream was closed above and its cache file is gone; the refusal has to come for a closed
	// stream as well.
	const std::string text = CaptureText([&] { copy = CloneObject(stream.Get()); });
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_NE(text.find("Component net.tarvo.io.inputstream.cache.IoCacheInputStream has members, but CopyFrom is not implemented!"),
		std::string::npos)
		<< text;
}

} // namespace
} // namespace tarvo
