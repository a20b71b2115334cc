// Deferred calls with the thread system running: a worker inside a long job
// holds them back until it polls for cancellation, and the thread system's
// end runs every call still pending.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "implementation/jobs/rcu_impl.h"
#include "implementation/jobs/threadservices_impl.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corethreadcontext.h"
#include "thread/epoch.h"
#include "thread/queuethreads.h"
#include "thread/threadsystem.h"

namespace tarvo
{
namespace
{

using testkit::WaitUntil;

// Runs the real core threads and checks when calls deferred from the test thread, a plain thread
// and a job are run. The fixture starts the thread system and takes it down again; in between, the
// test thread raises the epoch and takes the grace steps itself, so no call runs by chance. Jobs
// and test keep in step through atomics, and the run counter tells when a job has ended.
class DeferredCallsOnWorkers : public ::testing::Test
{
protected:
	DeferredCallsOnWorkers()
	{
		// A null new action just reads the current handling, which the destructor puts back once
		// the threads are gone.
		sigaction(SIGPIPE, nullptr, &_savedPipe);
		sigaction(SIGINT, nullptr, &_savedInterrupt);
		EXPECT_TRUE(InitCoreThreads(2));
	}
	~DeferredCallsOnWorkers() override
	{
		StopCoreThreads();
		FreeCoreThreadGlobals();
		sigaction(SIGPIPE, &_savedPipe, nullptr);
		sigaction(SIGINT, &_savedInterrupt, nullptr);
	}

	void Enqueue(std::function<ErrorInterface*()> action)
	{
		auto* job = test::TestJob::Make(&_runs, nullptr, std::move(action));
		EnqueueJob(GetDefaultQueue(), GetCurrentCoreThread(), GetCoreJob(job->Interface()));
		// Drops the reference that came with the new job, so the job must not be used here after
		// this.
		ReleaseJobReference(job->Interface());
	}

	static void Count(void* data)
	{
		static_cast<std::atomic<Int>*>(data)->fetch_add(1);
	}

	// The members exist before the constructor body starts the threads, and are destroyed after
	// the destructor body has stopped them.
	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
	std::atomic<Int> _runs{0};
	struct sigaction _savedPipe{};
	struct sigaction _savedInterrupt{};
};

// `pollFirst`: the job passes a read-phase point before the call is deferred;
// without it the worker has published only what it saw when it took its record up.
class LongJobs : public DeferredCallsOnWorkers, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LongJobs, AWorkerInALongJobHoldsACallBackUntilItPollsForCancellation)
{
	// With the parameter set the job polls twice, otherwise it goes straight to poll 2.
	const Int firstPoll = GetParam() ? 1 : 2;
	std::atomic<Int> polls{0};
	std::atomic<Int> allowed{0};
	std::atomic<bool> started{false};
	std::atomic<bool> finish{false};
	// The job refers to locals of the test, so the test waits for its end before returning.
	Enqueue([&]() -> ErrorInterface* {
		started.store(true);
		for (Int poll = firstPoll; poll <= 2; ++poll)
		{
			EXPECT_TRUE(testkit::WaitUntil([&] { return allowed.load() >= poll; }));
			static_cast<void>(ThreadServicesImpl::IsCurrentJobCancelled()); // only its read-phase point matters
			// Stored after the poll, so a test that sees the number knows the read-phase point has
			// been passed.
			polls.store(poll);
		}
		EXPECT_TRUE(testkit::WaitUntil([&] { return finish.load(); }));
		return nullptr;
	});
	ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
	RaiseEpoch();
	allowed.store(1);
	// Without a first poll the job is waiting for permission 2, so permission 1 leaves the count
	// at 0.
	const Int pollsBefore = GetParam() ? 1 : 0;
	ASSERT_TRUE(WaitUntil([&] { return polls.load() == pollsBefore; }));
	std::atomic<Int> ran{0};
	RCUImpl::DeferCall(&Count, &ran);
	// The epoch moves on three times, but the worker still publishes an old one, so none of the
	// steps may run the call.
	for (Int step = 0; step < 3; ++step)
	{
		RaiseEpoch();
		ProcessDeferredCallbacks();
	}
	EXPECT_EQ(ran.load(), 0) << "the worker has passed no read-phase point since the call";
	allowed.store(2);
	ASSERT_TRUE(WaitUntil([&] { return polls.load() == 2; }));
	// The second poll has published an epoch later than the call's, so one step is enough.
	ProcessDeferredCallbacks();
	EXPECT_EQ(ran.load(), 1);
	finish.store(true);
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Polls, LongJobs, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "PolledOnceBefore" : "NoPollBefore"); });

TEST_F(DeferredCallsOnWorkers, TheThreadSystemsEndRunsEveryPendingCall)
{
	static std::atomic<Int> ran{0};
	ran.store(0);
	RCUImpl::DeferCall(&Count, &ran);
	// A plain thread has no record, so its call goes to the shared outside list.
	std::thread([] { RCUImpl::DeferCall(&Count, &ran); }).join();
	Enqueue([]() -> ErrorInterface* {
		RCUImpl::DeferCall(&Count, &ran);
		return nullptr;
	});
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 1; }));
	StopCoreThreads();
	FreeCoreThreadGlobals();
	EXPECT_EQ(ran.load(), 3) << "the epoch never moved, yet nothing is left behind";
	EXPECT_EQ(GetOutsideDeferredCalls().count, 0);
	// Starts the system again, so that the fixture's destructor has one to stop.
	EXPECT_TRUE(InitCoreThreads(2));
}

} // namespace
} // namespace tarvo
