// The memory usage counts the allocators of the thread system's workers, not
// only the calling thread's and the main thread's.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "memory/memoryglobals.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/corejob.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "thread/threadmemoryservices.h"
#include "thread/threadsystem.h"
#include "thread/threadtestsupport.h"

namespace tarvo::test
{
namespace
{

// Four mebibytes, meant to stand out: the tests compare usage in steps of this size, so small
// allocations made elsewhere in between do not upset them.
constexpr Int BLOCK_SIZE = 4 << 20;

class ThreadAllocatorUsage : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { StartMemoryWithoutTick(); }

	testkit::MemoryHookInstaller installer;
	HookScope scope;
};

// The worker and this thread take turns through two flags. The job allocates, sets allocated and
// waits; this thread reads the usage, then sets counted, which lets the job free the block.
// Without the wait the block could be gone before it was counted.
TEST_F(ThreadAllocatorUsage, AWorkersAllocationShowsInTheUsageUntilItIsFreed)
{
	InstallThreadMemoryServices();
	TestHostClock clock;
	ASSERT_TRUE(InitCoreThreads(2));
	EXPECT_EQ(memoryServiceHooks.GetMainThreadAllocator(), GetMainThreadContext()->allocator.load());

	const UInt before = GetMemoryUsage(0, nullptr);
	std::atomic<Int> runs{0};
	std::atomic<bool> allocated{false};
	std::atomic<bool> counted{false};
	std::atomic<bool> ownAllocator{false};
	auto* job = TestJob::Make(&runs, nullptr, [&]() -> ErrorInterface* {
		ThreadAllocator* allocator = CurrentThreadAllocator();
		// Had the worker fallen back to the global allocator, the usage would rise just the same,
		// so the test also checks whose allocator it was.
		ownAllocator.store(allocator != GetGlobalAllocator() && allocator == GetCurrentCoreThread()->allocator.load());
		void* block = allocator->Alloc(BLOCK_SIZE, false, nullptr);
		allocated.store(block != nullptr);
		// Held until the main thread has read the usage.
		EXPECT_TRUE(testkit::WaitUntil([&] { return counted.load(); }));
		allocator->Free(block);
		return nullptr;
	});
	EnqueueJob(GetDefaultQueue(), GetCurrentCoreThread(), GetCoreJob(job->Interface()));
	ReleaseJobReference(job->Interface());
	ASSERT_TRUE(testkit::WaitUntil([&] { return allocated.load(); }));
	const UInt during = GetMemoryUsage(0, nullptr);
	counted.store(true);
	ASSERT_TRUE(testkit::WaitUntil([&] { return runs.load() == 1; }));
	const UInt after = GetMemoryUsage(0, nullptr);

	EXPECT_TRUE(ownAllocator.load()) << "the worker allocates on an allocator of its own";
	// The bounds are loose on purpose, since other allocations may come and go: the usage must
	// rise by the whole block and later fall back below that mark.
	EXPECT_GE(during, before + UInt(BLOCK_SIZE));
	EXPECT_LT(after, before + UInt(BLOCK_SIZE));

	StopCoreThreads();
	FreeCoreThreadGlobals();
	ASSERT_TRUE(testkit::WaitUntil([] { return GetRunningThreadCount() == 0; }));
	EXPECT_EQ(memoryServiceHooks.GetMainThreadAllocator(), nullptr);
}

TEST_F(ThreadAllocatorUsage, AnAllocatorThatSeveralContextsShareCountsOnce)
{
	InstallThreadMemoryServices();
	ThreadAllocator* shared = memoryGlobals.sharedThreadAllocator.load();
	if (!shared)
	{
		// The shared allocator is made by the first foreign thread's request.
		std::thread([] { GetThreadAllocator(); }).join();
		shared = memoryGlobals.sharedThreadAllocator.load();
	}
	ASSERT_NE(shared, nullptr);
	void* block = shared->Alloc(BLOCK_SIZE, false, nullptr);
	ASSERT_NE(block, nullptr);
	// Read while the block is already live, but before the walk over the allocators is replaced.
	const UInt alone = GetMemoryUsage(0, nullptr);
	// Reports the same allocator three times, as three contexts sharing it would. Counted once,
	// the block adds 4 MiB to the usage; counted each time it would add 12, beyond the upper bound
	// of 8.
	memoryServiceHooks.ForEachThreadAllocator = [](Bool (*callback)(void*, ThreadAllocator*), void* userData) {
		ThreadAllocator* held = memoryGlobals.sharedThreadAllocator.load();
		for (int context = 0; context < 3; ++context)
			if (!callback(userData, held))
				return;
	};
	const UInt shared3 = GetMemoryUsage(0, nullptr);
	shared->Free(block);
	EXPECT_GE(shared3, alone + UInt(BLOCK_SIZE));
	EXPECT_LT(shared3, alone + 2 * UInt(BLOCK_SIZE));
}

} // namespace
} // namespace tarvo::test
