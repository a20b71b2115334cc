// The URL file cache: one copy per source Url, private copies with unique
// names, the clean-up on a settable clock, remembered failures, removal,
// parallel copies and the diagnostic lines.
#include <linux/fs.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/urlfilecachefixture.h"
#include "sys_linux/fileplatform.h"
#include "tarvo/testkit/waituntil.h"
#include "thread/jobinterface.h"

namespace tarvo
{
namespace
{

using testing::EntryOf;
using testing::RealClock;
using testing::testNow;
using testing::UrlFileCacheTest;

// Runs the cache on in-memory source files and a settable clock, with the copies landing in a
// temporary folder. The usual path is that GetEntry copies the source and hands out a counted
// entry, the caller releases it, and Sweep drops it once its keep time is over and deletes the
// copy. The fixture's cache has a timer interval of 3600 seconds, so its tests call Sweep
// themselves; a few tests build their own cache to watch the timer, the queue or the destructor.
// Hooks put into global function tables have to be put back, because later tests use the same
// tables.
TEST_F(UrlFileCacheTest, OnlyFileAndNetworkUrlsAreFileSystemUrls)
{
	// The cache case wraps a file Url and still yields false: the outer scheme decides, not the
	// Url inside.
	const struct
	{
		const char* _url;
		Bool _fileSystem;
	} cases[] = {
		{"file:///tmp/a.bin", true},
		{"network:///server/a.bin", true},
		{"memory:///0x0000000000001000", false},
		{"cache://[file:///tmp/a.bin]", false},
		{"testmem:///a.bin", false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(urlFileCacheInterfaceTable.IsFileSystemUrl(MakeUrlRef(c._url).Get()), c._fileSystem) << c._url;
	EXPECT_FALSE(urlFileCacheInterfaceTable.IsFileSystemUrl(nullptr)) << "the empty Url";
}

// The second request asks for nine seconds but meets the entry made with five, so it gets the same
// pointer and the keep time stays at 5.0.
TEST_F(UrlFileCacheTest, TwoRequestsShareOneCopyWithTheFirstKeepTime)
{
	memfiles::files["data/a.bin"]._bytes = memfiles::PatternBytes(3000);
	UrlFileCacheEntryObject* first = nullptr;
	const std::vector<std::string> lines = CaptureLines([&] { first = Get("data/a.bin", 5.0); });
	ASSERT_NE(first, nullptr);
	UrlFileCacheEntryObject* second = Get("data/a.bin", 9.0);
	EXPECT_EQ(first, second);
	EXPECT_EQ(_opens.load(), 1) << "one copy";
	EXPECT_EQ(EntryOf(first)->_keepTime._value, 5.0);
	// The fixture sets the clock to 100.0, and the entry carries that time from its creation.
	EXPECT_EQ(EntryOf(first)->_timeStamp._value, 100.0);

	const std::string path = PathOf(first);
	EXPECT_EQ(std::filesystem::path(path).parent_path().string(), _folder.Path());
	EXPECT_TRUE(path.ends_with(".bin")) << path;
	EXPECT_EQ(testkit::TemporaryFolder::Read(path), memfiles::PatternBytes(3000));
	struct stat status{};
	ASSERT_EQ(stat(path.c_str(), &status), 0);
	// The mask also covers the set-user, set-group and sticky bits, so none of these may be set
	// either.
	EXPECT_EQ(status.st_mode & 07777, 0600u) << "private, never group- or world-writable";
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0], "Creating File Cache: testmem:///data/a.bin -> " + CopyText(first) + ".");

	UrlObject* source = urlFileCacheEntryInterfaceTable.GetSourceUrl(first);
	EXPECT_EQ(TextOf(source), "testmem:///data/a.bin");
	ReleaseUrlRef(source);
	// Both requests returned the same pointer, but each took a reference, so it is released twice.
	ReleaseUrlFileCacheEntryRef(second);
	ReleaseUrlFileCacheEntryRef(first);
}

// Both entries are held at the same time, so the two copies exist side by side and a shared name
// would show up as wrong content.
TEST_F(UrlFileCacheTest, EveryCopyGetsAUniqueName)
{
	memfiles::files["a.txt"]._bytes = "one";
	memfiles::files["b.txt"]._bytes = "two";
	UrlFileCacheEntryObject* a = Get("a.txt", 1.0);
	UrlFileCacheEntryObject* b = Get("b.txt", 1.0);
	ASSERT_TRUE(a && b);
	EXPECT_NE(PathOf(a), PathOf(b));
	EXPECT_EQ(testkit::TemporaryFolder::Read(PathOf(b)), "two");
	ReleaseUrlFileCacheEntryRef(a);
	ReleaseUrlFileCacheEntryRef(b);
}

// A held entry stays; after its release it goes at the first tick at which
// its keep time has passed since the last tick that saw it held.
TEST_F(UrlFileCacheTest, TheCleanUpRemovesReleasedEntriesAfterTheirKeepTime)
{
	memfiles::files["kept.bin"]._bytes = "kept";
	memfiles::files["zero.bin"]._bytes = "zero";
	UrlFileCacheEntryObject* kept = Get("kept.bin", 5.0);
	UrlFileCacheEntryObject* zero = Get("zero.bin", 0.0);
	ASSERT_TRUE(kept && zero);
	const std::string keptPath = PathOf(kept);
	const std::string zeroPath = PathOf(zero);
	// The expected lines are built while the entries are held, since CopyText reads the entry
	// itself.
	const std::string keptLine = "Removing File Cache: testmem:///kept.bin -> " + CopyText(kept) + ".";
	const std::string zeroLine = "Removing File Cache: testmem:///zero.bin -> " + CopyText(zero) + ".";
	EXPECT_TRUE(_cache.IsTimerRunning());
	ReleaseUrlFileCacheEntryRef(zero);

	struct Tick
	{
		Float64 _time;
		Bool _releaseKept;
		std::vector<std::string> _lines;
	};
	// At 100.0 the released entry with keep time 0 goes at once. At 110.0 the other is still held,
	// which renews its time to 110.0. At 114.9 only 4.9 of its 5 seconds have passed, so it stays;
	// at 115.0 exactly 5 have passed and it goes. Counted from its creation at 100.0, it would
	// already have gone at 114.9.
	const Tick ticks[] = {
		{100.0, false, {zeroLine}},
		{110.0, true, {}},
		{114.9, false, {}},
		{115.0, false, {keptLine}},
	};
	for (const Tick& tick : ticks)
	{
		testNow = tick._time;
		EXPECT_EQ(CaptureLines([&] { _cache.Sweep(); }), tick._lines) << tick._time;
		// The release comes after the sweep, so that the tick at 110.0 still sees the entry held.
		if (tick._releaseKept)
			ReleaseUrlFileCacheEntryRef(kept);
	}
	EXPECT_FALSE(std::filesystem::exists(keptPath));
	EXPECT_FALSE(std::filesystem::exists(zeroPath));
	EXPECT_FALSE(_cache.IsTimerRunning()) << "the tick that left the map empty stops the timer";

	UrlFileCacheEntryObject* again = Get("kept.bin", 5.0);
	EXPECT_TRUE(_cache.IsTimerRunning()) << "the next entry starts it again";
	ReleaseUrlFileCacheEntryRef(again);
}

// What the clean-up asks of the job and timer services, recorded on the way.
struct CleanUpCalls
{
	// Everything here is static because the interface tables hold plain function pointers, which
	// cannot carry an object along.
	static inline std::vector<std::string> calls;
	static inline decltype(jobQueueInterfaceTable.Init) init;
	static inline decltype(timerInterfaceTable.Start) start;

	// Notes the arguments and then passes them on to the saved function, so the cache still gets a
	// working queue.
	static ErrorMarker Init(JobQueueObject* queue, Int32 type, Int threads, Int32 mode, const String* name)
	{
		const ByteArrayResult utf8 = stringInterfaceTable.EncodeUtf8ToArray(name);
		calls.push_back("queue " + std::to_string(type) + " " + std::to_string(threads) + " " + std::to_string(mode) + " " +
			std::string(utf8._array ? utf8._array->_data : "<none>"));
		// The encoded array belongs to this function; it is freed only after its text has been
		// copied into the record.
		FreeByteArray(utf8._array);
		return init(queue, type, threads, mode, name);
	}
	static ErrorMarker Start(TimerObject* timer, JobRecord* job, JobQueueObject* queue, Float64 interval, Float64 delay, Float64 tolerance)
	{
		// The job arrives as a JobRecord, which lies one pointer past the start of its
		// JobInterface. The address is moved back by that much to reach the operations that can
		// tell the job's name.
		const JobInterface* record = reinterpret_cast<const JobInterface*>(reinterpret_cast<const char*>(job) - sizeof(void*));
		const char* name = reinterpret_cast<const char*>(record->operations->information(const_cast<JobInterface*>(record), JOBINFORMATION::NAME));
		calls.push_back("timer " + std::string(name) + " " + std::to_string(interval) + " " + std::to_string(delay) + " " + std::to_string(tolerance));
		return start(timer, job, queue, interval, delay, tolerance);
	}
};

TEST_F(UrlFileCacheTest, TheQueueIsMadeOnceAndTheTimerRunsWhileEntriesExist)
{
	CleanUpCalls::calls.clear();
	// Both hooks are in place before the cache is built, so no call it makes to these two services
	// can be missed.
	CleanUpCalls::init = std::exchange(jobQueueInterfaceTable.Init, &CleanUpCalls::Init);
	CleanUpCalls::start = std::exchange(timerInterfaceTable.Start, &CleanUpCalls::Start);
	UrlFileCache cache(&testing::TestClock);
	memfiles::files["t1.bin"]._bytes = "1";
	memfiles::files["t2.bin"]._bytes = "2";
	// The first entry starts the timer; the second finds it running and must not start another.
	for (const char* name : {"testmem:///t1.bin", "testmem:///t2.bin"})
	{
		const Result<UrlFileCacheEntryObject*> entry = cache.GetEntry(MakeUrlRef(name).Get(), TimeValue{0.0});
		ASSERT_EQ(entry._error, nullptr);
		ReleaseUrlFileCacheEntryRef(entry._value);
	}
	// Both entries are released and have keep time 0, so this sweep empties the map and stops the
	// timer although the clock has not moved.
	CaptureLines([&] { cache.Sweep(); });
	EXPECT_FALSE(cache.IsTimerRunning());
	const Result<UrlFileCacheEntryObject*> again = cache.GetEntry(MakeUrlRef("testmem:///t1.bin").Get(), TimeValue{0.0});
	ASSERT_EQ(again._error, nullptr);
	ReleaseUrlFileCacheEntryRef(again._value);
	cache.Shutdown();
	jobQueueInterfaceTable.Init = CleanUpCalls::init;
	timerInterfaceTable.Start = CleanUpCalls::start;
	const std::string timer = "timer ClosureJob 2.000000 2.000000 0.010000";
	// One queue line for three requests shows that the queue outlives the stopped timer. The
	// second timer line comes from the request after the sweep. The numbers are interval, delay
	// and tolerance, so a cache built without an interval ticks every two seconds.
	EXPECT_EQ(CleanUpCalls::calls, (std::vector<std::string>{"queue 3 1 3 UrlFileCacheTimer", timer, timer}));
}

TEST_F(UrlFileCacheTest, ACopyThatCannotBeDeletedIsReportedAndTheEntryStillGoes)
{
	memfiles::files["stuck.bin"]._bytes = "stuck";
	UrlFileCacheEntryObject* entry = Get("stuck.bin", 0.0);
	ASSERT_NE(entry, nullptr);
	// The path and the copy's text are taken now, because the entry is gone after the sweep.
	const std::string path = PathOf(entry);
	const std::string copy = CopyText(entry);
	// A folder with an entry is not deleted without recursion, even by the superuser.
	std::filesystem::remove(path);
	// The copy's path now names a folder with a file in it, which makes the deletion during the
	// sweep fail.
	testkit::TemporaryFolder::Write(path + "/inside", "x");
	ReleaseUrlFileCacheEntryRef(entry);
	// The file layer reports the failed removal itself; the error's own text
	// may take several lines.
	const std::string text = CaptureText([&] { _cache.Sweep(); });
	const std::string removing = "Removing File Cache: testmem:///stuck.bin -> " + copy + ".\n";
	const std::string reported = "Error deleting file: " + copy + " (cache file from: testmem:///stuck.bin), error: ";
	EXPECT_EQ(text.substr(0, removing.size()), removing);
	// The report is searched for and not expected right after the first line, since output of the
	// file layer may stand between them.
	const size_t at = text.find("Error deleting file: ");
	ASSERT_NE(at, std::string::npos) << text;
	EXPECT_EQ(text.substr(at, reported.size()), reported);
	// The search starts behind the report's fixed part, which already contains the path within the
	// copy's Url; a match must therefore come from the error's own text.
	EXPECT_NE(text.find(path, at + reported.size()), std::string::npos) << "the error names the copy";
	EXPECT_TRUE(text.ends_with(".\n")) << text;
	EXPECT_FALSE(_cache.IsTimerRunning()) << "the entry went all the same";
}

// The copy's files report the immutable flag, which may not be lifted, as
// for a user without the right to: its private mode cannot be set.
int ImmutableFlags(const char*, int* flags)
{
	*flags = FS_IMMUTABLE_FL;
	return 0;
}

// Fails the way a system call does, with -1 and the reason in errno.
int RefusedFlagChange(const char*, int)
{
	errno = EPERM;
	return -1;
}

TEST_F(UrlFileCacheTest, ACopyWhoseModeCannotBeSetIsDeletedAndTheCreationFails)
{
	memfiles::files["locked.bin"]._bytes = "locked";
	const Url source = MakeUrlRef("testmem:///locked.bin");
	internal::GetInodeFlagsFunction* const savedGet = std::exchange(internal::getInodeFlags, &ImmutableFlags);
	internal::SetInodeFlagsFunction* const savedSet = std::exchange(internal::setInodeFlags, &RefusedFlagChange);
	Result<UrlFileCacheEntryObject*> entry{nullptr, nullptr};
	const std::vector<std::string> lines = CaptureLines([&] { entry = _cache.GetEntry(source.Get(), TimeValue{1.0}); });
	// The hooks go back before the first fatal check, so a failing test cannot leave them in place
	// for the next one.
	internal::getInodeFlags = savedGet;
	internal::setInodeFlags = savedSet;
	EXPECT_EQ(entry._value, nullptr);
	ASSERT_NE(entry._error, nullptr);
	ASSERT_FALSE(lines.empty());
	const std::string creating = "Creating File Cache: testmem:///locked.bin -> ";
	ASSERT_EQ(lines[0].substr(0, creating.size()), creating);
	const std::string copy = lines[0].substr(creating.size(), lines[0].size() - creating.size() - 1);
	const std::string message = MessageOf(entry._error);
	EXPECT_NE(message.find(copy.substr(std::string("file://").size())), std::string::npos) << "the error names the copy: " << message;
	EXPECT_EQ(_opens.load(), 1) << "the copy was made";
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_folder.Path()), {}), 0) << "and deleted again";
	EXPECT_FALSE(_cache.IsTimerRunning()) << "no entry was made";
}

TEST_F(UrlFileCacheTest, AFailedCopyIsRememberedUntilRemoveEntry)
{
	const Url missing = MakeUrlRef("testmem:///missing.bin");
	const Result<UrlFileCacheEntryObject*> first = _cache.GetEntry(missing.Get(), TimeValue{1.0});
	const Result<UrlFileCacheEntryObject*> second = _cache.GetEntry(missing.Get(), TimeValue{1.0});
	ASSERT_TRUE(first._error && second._error);
	// The pointers behind the two markers are compared: the second request gets the very error
	// object of the first, not a new one with equal text.
	EXPECT_EQ(*first._error, *second._error) << "the same error";
	EXPECT_EQ(_opens.load(), 1) << "no second attempt";
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_folder.Path()), {}), 0) << "the reserved name went with the failure";

	// Removing the entry makes the cache forget the failure. Without this call the next request
	// would get the old error again, even though the source exists by then.
	EXPECT_EQ(_cache.RemoveEntry(missing.Get()), nullptr);
	memfiles::files["missing.bin"]._bytes = "now here";
	UrlFileCacheEntryObject* entry = Get("missing.bin", 1.0);
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(_opens.load(), 2);
	EXPECT_EQ(testkit::TemporaryFolder::Read(PathOf(entry)), "now here");
	ReleaseUrlFileCacheEntryRef(entry);
}

TEST_F(UrlFileCacheTest, RemovingAHeldEntryKeepsTheCopyUntilItsRelease)
{
	// Removing a Url the cache has never seen is not an error.
	EXPECT_EQ(_cache.RemoveEntry(MakeUrlRef("testmem:///unknown").Get()), nullptr);
	memfiles::files["held.bin"]._bytes = "held";
	UrlFileCacheEntryObject* entry = Get("held.bin", 100.0);
	ASSERT_NE(entry, nullptr);
	const std::string path = PathOf(entry);
	// This takes the entry out of the cache but leaves the caller's reference valid, so the copy
	// has to stay readable until that is given back.
	EXPECT_EQ(_cache.RemoveEntry(MakeUrlRef("testmem:///held.bin").Get()), nullptr);
	EXPECT_TRUE(std::filesystem::exists(path));
	// The last release deletes the copy at once: no sweep is called, and the keep time of 100
	// seconds plays no part any more.
	const std::vector<std::string> lines = CaptureLines([&] { ReleaseUrlFileCacheEntryRef(entry); });
	EXPECT_EQ(lines.size(), 1u);
	EXPECT_FALSE(std::filesystem::exists(path));
	UrlFileCacheEntryObject* fresh = Get("held.bin", 100.0);
	EXPECT_EQ(_opens.load(), 2) << "a removed entry is copied again";
	ReleaseUrlFileCacheEntryRef(fresh);
}

TEST_F(UrlFileCacheTest, RequestsForDifferentUrlsCopyInParallel)
{
	memfiles::files["one.bin"]._bytes = "one";
	memfiles::files["two.bin"]._bytes = "two";
	std::mutex lock;
	std::condition_variable changed;
	Int inFlight = 0;
	Int most = 0;
	// This replaces the fixture's hook, so _opens does not count in this test.
	memfiles::openHook = [&](const std::string&) {
		std::unique_lock<std::mutex> guard(lock);
		// The wait below tests the highest count, not the current one: the other copy may already
		// have left and lowered inFlight before this thread wakes. If the cache copied one Url
		// after the other, the first wait would run out after five seconds and the highest count
		// would stay at 1.
		most = std::max(most, ++inFlight);
		changed.notify_all();
		// Each copy waits (a bounded time) for the other to be in flight too.
		changed.wait_for(guard, std::chrono::seconds(5), [&] { return most >= 2; });
		--inFlight;
	};
	UrlFileCacheEntryObject* entries[2] = {};
	// Each thread writes its own array element, and both are read only after the join.
	std::thread other([&] { entries[1] = Get("two.bin", 1.0); });
	entries[0] = Get("one.bin", 1.0);
	other.join();
	EXPECT_EQ(most, 2) << "both copies were in flight at once";
	for (UrlFileCacheEntryObject* entry : entries)
		if (entry)
			ReleaseUrlFileCacheEntryRef(entry);
}

TEST_F(UrlFileCacheTest, ACacheDestroyedWithItsLockTakenReportsItAndStillDropsItsCopies)
{
	memfiles::files["last.bin"]._bytes = "last";
	// Created with new so that the destructor can run inside CaptureText, where its output is
	// recorded.
	auto* cache = new UrlFileCache(&testing::TestClock, 3600.0);
	const Result<UrlFileCacheEntryObject*> entry = cache->GetEntry(MakeUrlRef("testmem:///last.bin").Get(), TimeValue{1.0});
	ASSERT_EQ(entry._error, nullptr);
	const std::string path = PathOf(entry._value);
	// With this reference given back, only the cache keeps the entry, so emptying the map must
	// delete the copy.
	ReleaseUrlFileCacheEntryRef(entry._value);
	// The lock is never given back. The interval of 3600 seconds keeps a timer tick from running
	// into it before the cache is deleted.
	UrlFileCacheLockHolder::Lock(*cache);
	const std::string text = CaptureText([&] { delete cache; });
	EXPECT_NE(text.find("Assertion failed: The Spinlock is still set while being destructed."), std::string::npos) << text;
	EXPECT_NE(text.find("Removing File Cache: testmem:///last.bin"), std::string::npos) << text;
	EXPECT_FALSE(std::filesystem::exists(path)) << "the map was emptied all the same";
}

// The one test on the real timer; timed tests run in the plain build only.
TEST_F(UrlFileCacheTest, TheRealTimerRemovesAReleasedCopy)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__clang__)
	GTEST_SKIP() << "real-time tests run in the plain g++ tree only";
#else
	UrlFileCache cache(&RealClock);
	memfiles::files["timed.bin"]._bytes = "timed";
	const Result<UrlFileCacheEntryObject*> entry = cache.GetEntry(MakeUrlRef("testmem:///timed.bin").Get(), TimeValue{0.0});
	ASSERT_EQ(entry._error, nullptr);
	const std::string path = PathOf(entry._value);
	ReleaseUrlFileCacheEntryRef(entry._value);
	// With keep time 0 the first tick, due after about two seconds, should remove the copy; six
	// seconds leave room for a slow machine. Both conditions are awaited together because the file
	// and the timer need not go at the same moment.
	EXPECT_TRUE(testkit::WaitUntil([&] { return !std::filesystem::exists(path) && !cache.IsTimerRunning(); }, std::chrono::seconds(6)));
#endif
}

// Holds the free of one block on the thread that frees it until the test lets
// it go: the last step of an entry's drop.
struct HeldFree
{
	static inline decltype(systemMethodTable.Free) forward;
	static inline std::atomic<void*> watched{nullptr};
	static inline std::atomic<bool> held{false};
	static inline std::atomic<bool> release{false};
	static inline std::atomic<bool> freed{false};

	static void Free(void* block)
	{
		// Every free made through the table comes by here while the hook is in place, so other
		// blocks must pass without delay.
		if (block != watched.load())
		{
			forward(block);
			return;
		}
		// Set before the wait, to tell the test that the tick has reached the last step of the
		// drop.
		held = true;
		while (!release)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		forward(block);
		// Set only after the real free has returned, so true means that the drop is complete.
		freed = true;
	}
};

// The tick that empties the map stops the timer itself and drops the entry
// after the lock; the end still waits for the rest of that tick.
TEST_F(UrlFileCacheTest, TheEndWaitsForATickThatStoppedTheTimer)
{
	// The short interval lets the real timer tick here; the test does not call Sweep.
	auto* cache = new UrlFileCache(&testing::TestClock, 0.01);
	memfiles::files["ticked.bin"]._bytes = "ticked";
	const Result<UrlFileCacheEntryObject*> entry = cache->GetEntry(MakeUrlRef("testmem:///ticked.bin").Get(), TimeValue{0.0});
	ASSERT_EQ(entry._error, nullptr);
	// The entry's own address is the block to watch. It is set while the test still holds the
	// entry, because after the release a tick may free it at any moment.
	HeldFree::watched = entry._value;
	HeldFree::held = false;
	HeldFree::release = false;
	HeldFree::freed = false;
	HeldFree::forward = std::exchange(systemMethodTable.Free, &HeldFree::Free);
	ReleaseUrlFileCacheEntryRef(entry._value);
	EXPECT_TRUE(testkit::WaitUntil([] { return HeldFree::held.load(); })) << "the tick drops the entry";
	// The timer is already gone while the tick is still stuck in the free, so the end cannot tell
	// from the timer whether a tick is under way.
	EXPECT_FALSE(cache->IsTimerRunning()) << "the tick took the timer";
	std::atomic<bool> ended{false};
	// Lets the drop go on once the end has returned, or after a while.
	std::thread releaser([&] {
		// If the end waits as it must, ended stays false, this wait runs out after 200
		// milliseconds and the free is let go, which in turn lets the end return. If the end
		// returns early, the wait finishes sooner, with the block still held.
		static_cast<void>(testkit::WaitUntil([&] { return ended.load(); }, std::chrono::milliseconds(200)));
		HeldFree::release = true;
	});
	delete cache;
	// Read before ended is set; otherwise the releaser could let the free finish first and hide an
	// end that came back too early.
	const bool freedAtEnd = HeldFree::freed.load();
	ended = true;
	releaser.join();
	systemMethodTable.Free = HeldFree::forward;
	EXPECT_TRUE(freedAtEnd) << "the end returned while the tick was still dropping its entry";
}

} // namespace
} // namespace tarvo
