/*
 * Checks when a thread's garbage step collects, releases or merely detaches the allocator held in
 * the thread's pthread key. Most tests start a short-lived thread, put a counting allocator into
 * its key, call CollectThreadGarbage with a mode and an epoch, and compare the counts after the
 * join. The later ones reach the same step through the read phase of a thread record and through a
 * real worker. Allocators and states swapped into the memory globals are shared by the whole
 * process, so each test puts back what it replaced. Epoch numbers differ between the tests on
 * shared allocators, because a repeated epoch counts as already collected.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "memory/memoryglobals.h"
#include "memory/systemallocator.h"
#include "memory/memorytestsupport.h"
#include "tarvo/crashhandlerglobals.h"
#include "tarvo/testkit/memoryhookinstaller.h"
#include "thread/corethread.h"
#include "thread/epoch.h"
#include "thread/corejob.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "thread/threadgarbage.h"
#include "thread/threadmemoryservices.h"
#include "thread/threadsystem.h"
#include "thread/threadtestsupport.h"

namespace tarvo::test
{
namespace
{

// An allocator that only counts its collections; bound to `owner` (0: none).
class CountingAllocator : public ThreadAllocator
{
public:
	// An owner equal to CurrentThreadId() makes this the calling thread's own allocator, which is
	// the distinction the garbage step works by.
	explicit CountingAllocator(UInt owner) { _ownerThread.store(owner); }

	// No memory comes from here, so the allocator suits steps that do not need any from the
	// thread's key.
	void* Alloc(Int, Bool, const SourceLocation*) override { return nullptr; }
	void* Realloc(void*, Int, const SourceLocation*) override { return nullptr; }
	void Free(void*) override {}
	Int GetBlockSize(const void*) override { return 0; }
	Bool CheckBlock(const void*) override { return true; }
	Int CountDamagedBlocks() override { return 0; }
	// Releasing the caches is what the garbage step does to collect, so this count is the number
	// of collections.
	Bool ReleaseCaches() override
	{
		collections.fetch_add(1);
		return true;
	}
	MemoryStatistics GetStatistics(Int32) override { return {0, 0}; }
	void SetOwnerThread(Bool) override {}
	void MoveBlocksTo(ThreadAllocator*) override {}
	Bool EnumerateBlocks(EnumerateBlockCallback, void*) override { return true; }

	std::atomic<int> collections{0};
};

// Runs `action` on a fresh thread whose allocator key holds `allocator` first.
template <typename ACTION>
void OnThreadWith(ThreadAllocator* allocator, ACTION action)
{
	// The key is left set when the action ends. The join before returning keeps the allocator and
	// everything the action refers to alive for as long as the thread runs.
	std::thread([&] {
		pthread_setspecific(memoryGlobals.allocatorKey, allocator);
		action();
	}).join();
}

class ThreadGarbage : public ::testing::Test
{
protected:
	// Starts the memory system once for the whole suite, so its global state carries over from
	// test to test.
	static void SetUpTestSuite() { StartMemoryWithoutTick(); }

	testkit::MemoryHookInstaller installer;
	HookScope scope;
};

struct OwnCase
{
	Int mode;
	// Whether the mode is reported as wrong; the collection is expected either way.
	bool stops;
};

TEST_F(ThreadGarbage, AnAllocatorOfItsOwnIsCollectedInEveryStepBeforeSleepAndBetweenJobs)
{
	// The modes 5 and 0 are not valid for this step, yet they must still collect and not skip the
	// thread's garbage.
	const std::vector<OwnCase> cases = {{GARBAGEMODE_SLEEP, false}, {GARBAGEMODE_BETWEEN_JOBS, false}, {5, true}, {0, true}};
	for (const OwnCase& one : cases)
	{
		std::string output;
		// A value no count can have, so a thread that never reached its last lines is not taken
		// for one without collections.
		int collections = -1;
		ThreadAllocator* keyAfter = nullptr;
		std::thread([&] {
			CountingAllocator own(CurrentThreadId());
			pthread_setspecific(memoryGlobals.allocatorKey, &own);
			output = Capture([&] {
				// The same epoch twice: an allocator of its own does not wait for the next one.
				CollectThreadGarbage(one.mode, 4);
				CollectThreadGarbage(one.mode, 4);
			});
			collections = own.collections.load();
			keyAfter = PeekThreadAllocator();
			// The allocator lives on this thread's stack and is gone once the function returns.
			// The key must not still point to it when the thread's key values are cleaned up.
			pthread_setspecific(memoryGlobals.allocatorKey, nullptr);
		}).join();
		EXPECT_EQ(collections, 2) << one.mode;
		EXPECT_NE(keyAfter, nullptr) << one.mode;
		const size_t stop = output.find("Stop: wrong garbage mode");
		EXPECT_EQ(stop != std::string::npos, one.stops) << one.mode << ": " << output;
		// Two calls have to give two messages, so the second search starts just behind the first
		// hit.
		if (one.stops)
		{
			EXPECT_NE(output.find("Stop: wrong garbage mode", stop + 1), std::string::npos) << output;
		}
	}
}

TEST_F(ThreadGarbage, TheThreadsEndReleasesItsAllocatorAndEmptiesTheKey)
{
	// Makes the plain std::thread count as one of the system's own, so that GetThreadAllocator
	// gives it an allocator bound to it.
	memoryServiceHooks.IsForeignThread = [] { return false; };
	ThreadAllocator* made = nullptr;
	// Starts as a pointer that is not null; the null expected below can then only come from the
	// thread's own look at its key.
	ThreadAllocator* keyAfter = reinterpret_cast<ThreadAllocator*>(1);
	Int retiredBefore = 0;
	Int retiredAfter = 0;
	std::thread([&] {
		made = GetThreadAllocator();
		// A failed ASSERT leaves just the thread's function. The checks after the join still run
		// and fail on keyAfter.
		ASSERT_EQ(made->GetOwnerThread(), CurrentThreadId());
		{
			// The lock is held for this block alone. The step below adds to the same list, and a
			// spinlock still held here could make the thread wait for itself.
			ScopedLock<Spinlock> guard(memoryGlobals.retiredLock);
			retiredBefore = memoryGlobals.retiredCount;
		}
		CollectThreadGarbage(GARBAGEMODE_THREAD_END, 1);
		keyAfter = PeekThreadAllocator();
		ScopedLock<Spinlock> guard(memoryGlobals.retiredLock);
		retiredAfter = memoryGlobals.retiredCount;
	}).join();
	ASSERT_NE(made, nullptr);
	EXPECT_NE(made, GetGlobalAllocator());
	EXPECT_EQ(keyAfter, nullptr);
	ASSERT_EQ(retiredAfter, retiredBefore + 1);
	ScopedLock<Spinlock> guard(memoryGlobals.retiredLock);
	// Retired allocators are appended, so the newest is at the last index.
	EXPECT_EQ(memoryGlobals.retiredAllocators[retiredAfter - 1], made);
}

TEST_F(ThreadGarbage, TheSharedAllocatorIsCollectedOncePerEpochByTheThreadsThatUseIt)
{
	CountingAllocator shared(0);
	ThreadAllocator* saved = memoryGlobals.sharedThreadAllocator.exchange(&shared);
	// Three threads, one for each mode, pass the same epoch 1000. One collection in all shows that
	// the epoch is remembered with the allocator's globals and not per thread.
	for (Int mode : {GARBAGEMODE_SLEEP, GARBAGEMODE_BETWEEN_JOBS, GARBAGEMODE_THREAD_END})
		OnThreadWith(&shared, [&] { CollectThreadGarbage(mode, 1000); });
	EXPECT_EQ(shared.collections.load(), 1);
	OnThreadWith(&shared, [&] { CollectThreadGarbage(GARBAGEMODE_BETWEEN_JOBS, 1001); });
	EXPECT_EQ(shared.collections.load(), 2);
	// A thread with another thread's allocator, or with none, leaves it alone.
	CountingAllocator foreign(CurrentThreadId() + 1);
	// The epochs 1002 and 1003 are both new, so an unchanged count comes from the thread's key and
	// not from a repeated epoch.
	OnThreadWith(&foreign, [&] { CollectThreadGarbage(GARBAGEMODE_SLEEP, 1002); });
	OnThreadWith(nullptr, [&] { CollectThreadGarbage(GARBAGEMODE_SLEEP, 1003); });
	EXPECT_EQ(shared.collections.load(), 2);
	EXPECT_EQ(foreign.collections.load(), 0);
	memoryGlobals.sharedThreadAllocator.store(saved);
}

TEST_F(ThreadGarbage, AGlobalAllocatorBoundToNoThreadIsCollectedOncePerEpoch)
{
	CountingAllocator global(0);
	ThreadAllocator* saved = memoryGlobals.globalAllocator.exchange(&global);
	// The key is empty, so the global allocator is what remains to be collected. Epoch 2000 counts
	// once although it is passed in two modes, and 2001 adds the second collection.
	OnThreadWith(nullptr, [&] {
		CollectThreadGarbage(GARBAGEMODE_SLEEP, 2000);
		CollectThreadGarbage(GARBAGEMODE_BETWEEN_JOBS, 2000);
		CollectThreadGarbage(GARBAGEMODE_BETWEEN_JOBS, 2001);
	});
	memoryGlobals.globalAllocator.store(saved);
	EXPECT_EQ(global.collections.load(), 2);
}

TEST_F(ThreadGarbage, TheCrashHandlerOnlyDetachesTheAllocator)
{
	int collections = -1;
	ThreadAllocator* keyAfter = nullptr;
	std::thread([&] {
		CountingAllocator own(CurrentThreadId());
		pthread_setspecific(memoryGlobals.allocatorKey, &own);
		// Raised for this one call and lowered at once, so that nothing else runs as if a crash
		// were being handled.
		g_inCrashhandler = true;
		CollectThreadGarbage(GARBAGEMODE_THREAD_END, 3000);
		g_inCrashhandler = false;
		collections = own.collections.load();
		keyAfter = PeekThreadAllocator();
		pthread_setspecific(memoryGlobals.allocatorKey, nullptr);
	}).join();
	EXPECT_EQ(collections, 0);
	// The key holds the static system allocator afterwards, so later allocations of the thread no
	// longer reach its own one.
	EXPECT_EQ(keyAfter, &GetStaticSystemAllocator());
}

TEST_F(ThreadGarbage, AReadPhasePointCollectsAndPublishesOnlyWhenTheEpochMoved)
{
	CoreThread* record = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
	ASSERT_NE(record, nullptr);
	// Moves the epoch on after the record was made, so the first read phase finds a change to
	// collect for.
	const Int epoch = RaiseEpoch();
	int readPhaseCollections = -1;
	int sleepCollections = -1;
	Int snapshot = 0;
	Int published = 0;
	std::thread([&] {
		CountingAllocator own(CurrentThreadId());
		pthread_setspecific(memoryGlobals.allocatorKey, &own);
		PassReadPhase(record);
		// The epoch has not moved since the call before, so this one must add no collection.
		PassReadPhase(record);
		readPhaseCollections = own.collections.load();
		snapshot = record->epochSnapshot.load();
		published = record->publishedEpoch.load();
		// Before a sleep the step runs even within the epoch.
		CollectAndPublishEpoch(record, GARBAGEMODE_SLEEP, epoch);
		sleepCollections = own.collections.load() - readPhaseCollections;
		pthread_setspecific(memoryGlobals.allocatorKey, nullptr);
	}).join();
	// Released after the join, since the thread works on the record until it ends.
	ReleaseCoreThread(record);
	EXPECT_EQ(readPhaseCollections, 1);
	EXPECT_EQ(sleepCollections, 1);
	EXPECT_EQ(snapshot, epoch);
	EXPECT_EQ(published, epoch);
}

TEST_F(ThreadGarbage, AWorkersOwnAllocatorIsReleasedWhenItsThreadEnds)
{
	InstallThreadMemoryServices();
	test::TestHostClock clock;
	ASSERT_TRUE(InitCoreThreads(2));
	std::atomic<Int> runs{0};
	std::atomic<ThreadAllocator*> used{nullptr};
	std::atomic<bool> own{false};
	// The allocator hangs on a thread's key, so the worker's one can only be looked up from inside
	// a job that it runs.
	auto* job = test::TestJob::Make(&runs, nullptr, [&]() -> ErrorInterface* {
		ThreadAllocator* allocator = PeekThreadAllocator();
		own.store(allocator && allocator->GetOwnerThread() == CurrentThreadId() && allocator != GetGlobalAllocator());
		used.store(allocator);
		return nullptr;
	});
	EnqueueJob(GetDefaultQueue(), GetCurrentCoreThread(), GetCoreJob(job->Interface()));
	ReleaseJobReference(job->Interface());
	ASSERT_TRUE(testkit::WaitUntil([&] { return runs.load() == 1; }));
	EXPECT_TRUE(own.load());
	StopCoreThreads();
	FreeCoreThreadGlobals();
	// A worker releases its allocator as its thread ends, so the list is read once no thread is
	// counted as running.
	ASSERT_TRUE(testkit::WaitUntil([] { return GetRunningThreadCount() == 0; }));
	ScopedLock<Spinlock> guard(memoryGlobals.retiredLock);
	const auto* first = memoryGlobals.retiredAllocators;
	// Compares the pointer alone. The allocator is no longer the worker's and is not used through
	// it.
	EXPECT_NE(std::find(first, first + memoryGlobals.retiredCount, used.load()), first + memoryGlobals.retiredCount);
}

TEST_F(ThreadGarbage, NothingHappensBeforeTheMemoryHasStarted)
{
	// Pretends that the memory system has not started; the real state has to return before other
	// tests use the memory.
	const MEMORYSTATE state = memoryGlobals.state.exchange(MEMORYSTATE::NOT_STARTED);
	int collections = -1;
	ThreadAllocator* keyAfter = nullptr;
	std::thread([&] {
		CountingAllocator own(CurrentThreadId());
		pthread_setspecific(memoryGlobals.allocatorKey, &own);
		CollectThreadGarbage(GARBAGEMODE_THREAD_END, 1);
		CollectThreadGarbage(GARBAGEMODE_SLEEP, 1);
		collections = own.collections.load();
		keyAfter = PeekThreadAllocator();
		pthread_setspecific(memoryGlobals.allocatorKey, nullptr);
	}).join();
	memoryGlobals.state.store(state);
	EXPECT_EQ(collections, 0);
	// Even the thread-end mode, which otherwise empties the key, must leave it as it was.
	EXPECT_NE(keyAfter, nullptr);
}

} // namespace
} // namespace tarvo::test
