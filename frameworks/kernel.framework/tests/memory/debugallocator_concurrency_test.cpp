// Debug allocators under threads: the block lock, allocators retiring while
// a report runs, and the full report racing allocations and frees.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "memory/blocklock.h"
#include "memory/debugallocator.h"
#include "memory/leakreport.h"
#include "memory/memorytestsupport.h"
#include "tarvo/testkit/memoryhookinstaller.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo::test
{
namespace
{

// Puts the debug allocators' lock and leak reports under real threads. The lock test steps through
// the lock word with one holder and one waiter at a time. The other two run in the debug model:
// one lets threads retire their allocators while the main thread reports, the other keeps blocks
// changing under repeated full reports. Output captured during a race depends on timing, so exact
// texts are checked only once the threads have been joined.
TEST(DebugBlockLock, LeavingTheExclusiveHoldKeepsTheWaitingSharersCounted)
{
	BlockLock lock;
	lock.EnterExclusive();
	std::atomic<Bool> inside{false};
	std::thread sharer([&] {
		lock.EnterShared();
		inside.store(true);
		lock.LeaveShared();
	});
	// The sharer has counted itself in and waits.
	ASSERT_TRUE(testkit::WaitUntil([&] { return lock.GetWord() == BlockLock::EXCLUSIVE + 1; }));
	EXPECT_FALSE(inside.load());
	// Leaving must take away the exclusive part alone. The word goes from EXCLUSIVE + 1 to 1 and
	// then to 0 as the sharer leaves; resetting it to 0 here would lose the sharer's count.
	lock.LeaveExclusive();
	sharer.join();
	EXPECT_TRUE(inside.load());
	EXPECT_EQ(lock.GetWord(), 0);

	// A sharer holds the exclusive caller out until it leaves.
	lock.EnterShared();
	std::atomic<Bool> exclusive{false};
	std::thread holder([&] {
		lock.EnterExclusive();
		exclusive.store(true);
		lock.LeaveExclusive();
	});
	// True whether or not the thread has reached the lock yet, because the share is still held
	// here.
	EXPECT_FALSE(exclusive.load());
	lock.LeaveShared();
	holder.join();
	EXPECT_TRUE(exclusive.load());
	EXPECT_EQ(lock.GetWord(), 0);
}

constexpr SourceLocation THREAD_LOCATION{"fixture/threads.cpp", 7, nullptr};
constexpr SourceLocation NODE_LOCATION{"fixture/nodes.cpp", 8, "[T = tarvo.Node]"};

// The model "debug", every thread but the main one with allocators of its own.
class DebugAllocatorsUnderThreads : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { StartMemoryWithoutTick(true); }
	void SetUp() override
	{
		memoryServiceHooks.IsForeignThread = [] { return false; };
		// The cast doubles as a check that the process really runs the debug model.
		global = dynamic_cast<DebugAllocator*>(GetGlobalAllocator());
		ASSERT_NE(global, nullptr);
	}

	testkit::MemoryHookInstaller installer;
	HookScope scope;
	DebugAllocator* global = nullptr;
};

TEST_F(DebugAllocatorsUnderThreads, ThreadAllocatorsRetireWhileTheMainThreadReports)
{
	constexpr int THREADS = 6;
	constexpr int BLOCKS = 40;
	// Thread t writes only entries t * 40 to t * 40 + 39, so the vector needs no lock; the main
	// thread reads it after the joins.
	std::vector<void*> blocks(THREADS * BLOCKS);
	std::atomic<int> running{THREADS};
	std::vector<std::thread> threads;
	testkit::StdoutCapture racing;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			ThreadAllocator* own = CurrentThreadAllocator();
			for (int i = 0; i < BLOCKS; ++i)
				blocks[size_t(t * BLOCKS + i)] = systemMethodTable.Alloc(32 + i, &THREAD_LOCATION);
			// The blocks stay alive while their allocator retires. The release comes before the
			// counter drops, so a count of zero means that all six have retired.
			ReleaseThreadAllocator(own);
			running.fetch_sub(1);
		});
	// Runs at least three reports even if the threads finish before the first one.
	for (int reports = 0; running.load() > 0 || reports < 3; ++reports)
		global->ReportLeaks(FULL_LEAK_REPORT);
	for (std::thread& thread : threads)
		thread.join();
	static_cast<void>(racing.Finish());
	EXPECT_EQ(memoryGlobals.retiredCount, THREADS);

	// Every block is reported once: one line per size, from every thread.
	testkit::StdoutCapture last;
	EXPECT_TRUE(global->ReportLeaks(FULL_LEAK_REPORT));
	const std::string report = last.Finish();
	// The threads ask for 32 to 71 bytes, each size once, so every size has six leaks. The closing
	// figure is 40, one for each size, although 240 blocks are alive.
	EXPECT_NE(report.find("WARNING: fixture/threads.cpp (7): 6 Memory leaks of 32 bytes (, first leak at "), std::string::npos) << report;
	EXPECT_NE(report.find("WARNING: 40 blocks not freed\n"), std::string::npos) << report;
	testkit::StdoutCapture frees;
	// The main thread frees blocks whose own threads have ended, and that must print nothing.
	for (void* block : blocks)
		systemMethodTable.Free(block);
	EXPECT_EQ(frees.Finish(), "");
}

TEST_F(DebugAllocatorsUnderThreads, AFullReportRacesAllocationsAndFrees)
{
	// Two leaked objects that hold each other: the report reads their data.
	auto* first = static_cast<UInt*>(systemMethodTable.Alloc(16, &NODE_LOCATION));
	auto* second = static_cast<UInt*>(systemMethodTable.Alloc(16, &NODE_LOCATION));
	first[0] = reinterpret_cast<UInt>(second);
	// The cycle stays in place until the end, so each of the twelve reports has a dangling
	// reference to show.
	second[0] = reinterpret_cast<UInt>(first);
	constexpr int THREADS = 4;
	constexpr int REPORTS = 12;
	std::atomic<Bool> stop{false};
	std::vector<std::thread> threads;
	testkit::StdoutCapture capture;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			void* ring[16] = {};
			for (int round = 0; !stop.load(); ++round)
			{
				// Sizes run from 24 to 144, except for one block of 70000 at a different index in
				// each thread. Even rounds then resize all sixteen to 20 bytes and odd rounds to
				// 300, which mixes shrinking with growing.
				for (int i = 0; i < 16; ++i)
					ring[i] = systemMethodTable.Alloc(i == t ? 70000 : 24 + 8 * i, i % 2 ? &NODE_LOCATION : &THREAD_LOCATION);
				// Objects the report reads are resized and freed while it runs.
				for (int i = 0; i < 16; ++i)
					ring[i] = systemMethodTable.Realloc(ring[i], (round % 2) ? 300 : 20, &NODE_LOCATION);
				for (void* block : ring)
					systemMethodTable.Free(block);
			}
		});
	for (int i = 0; i < REPORTS; ++i)
		systemMethodTable.QueryMemory(2, nullptr, nullptr);
	stop.store(true);
	for (std::thread& thread : threads)
		thread.join();
	const std::string output = capture.Finish();
	Int danglingSections = 0;
	// The search resumes one character past the last hit, so no heading is counted twice.
	for (size_t at = output.find("Dangling References Detected:"); at != std::string::npos;
		 at = output.find("Dangling References Detected:", at + 1))
		++danglingSections;
	EXPECT_EQ(danglingSections, REPORTS);
	EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << "no block was seen damaged";
	systemMethodTable.Free(first);
	systemMethodTable.Free(second);
}

} // namespace
} // namespace tarvo::test
