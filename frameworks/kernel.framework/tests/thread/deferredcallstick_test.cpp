// The real memory tick drives the grace step: a call deferred by a worker job
// runs on the timer thread once the epoch has moved on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "implementation/jobs/rcu_impl.h"
#include "memory/memoryglobals.h"
#include "memory/memoryhooks.h"
#include "thread/corejobqueue.h"
#include "thread/coreworker.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/epoch.h"
#include "thread/queuethreads.h"
#include "thread/threadmemoryservices.h"
#include "thread/threadsystem.h"

namespace tarvo
{
namespace
{

struct TickedCall
{
	std::atomic<Int> deferredAt{-1};
	std::atomic<Int> ranAt{-1};
};

// The kernel's order: memory with its tick, the host's hook installer (here a
// test table and clock), then the thread system.
void RunWithTickingKernel(void (*body)())
{
	struct sigaction savedPipe{};
	struct sigaction savedInterrupt{};
	sigaction(SIGPIPE, nullptr, &savedPipe);
	sigaction(SIGINT, nullptr, &savedInterrupt);
	const MemoryServiceHooks savedHooks = memoryServiceHooks;
	InstallThreadMemoryServices();
	ASSERT_TRUE(InitMemoryGlobals(false, true));
	{
		testkit::TestSystemMethodTable table;
		test::TestHostClock clock;
		EXPECT_TRUE(InitCoreThreads(2));
		body();
		StopCoreThreads();
		FreeCoreThreadGlobals();
	}
	ReleaseThreadAllocator(nullptr);
	FreeAllocators(nullptr);
	memoryServiceHooks = savedHooks;
	sigaction(SIGPIPE, &savedPipe, nullptr);
	sigaction(SIGINT, &savedInterrupt, nullptr);
}

TickedCall tickedCall;

TEST(DeferredCallsOnTheTick, ACallOfAWorkerJobRunsWithinTenSecondsAfterTheEpochMoved)
{
	RunWithTickingKernel([] {
		std::atomic<Int> runs{0};
		auto* job = test::TestJob::Make(&runs, nullptr, []() -> ErrorInterface* {
			tickedCall.deferredAt.store(GetEpoch());
			RCUImpl::DeferCall([](void*) { tickedCall.ranAt.store(GetEpoch()); }, nullptr);
			return nullptr;
		});
		const auto start = std::chrono::steady_clock::now();
		EnqueueJob(GetDefaultQueue(), GetCurrentCoreThread(), GetCoreJob(job->Interface()));
		ReleaseJobReference(job->Interface());
		const bool ran = testkit::WaitUntil([] { return tickedCall.ranAt.load() != -1; });
		EXPECT_TRUE(ran);
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
		EXPECT_GT(tickedCall.ranAt.load(), tickedCall.deferredAt.load()) << "not before the epoch has moved";
		ASSERT_TRUE(testkit::WaitUntil([&] { return runs.load() == 1; }));
	});
}

} // namespace
} // namespace tarvo
