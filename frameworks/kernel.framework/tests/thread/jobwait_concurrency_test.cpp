// Waiting for jobs: the wait modes by caller kind, workers that keep running
// jobs while they wait (fork-join), repeats, observers, early cancellation
// and the barrier.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "thread/jobfixture.h"
#include "tarvo/errorcreators.h"
#include "thread/corejobstate.h"
#include "thread/coreworker.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

using testing::JobFixture;
namespace TS = ThreadServicesImpl;

class JobWait : public JobFixture
{
};

TEST_F(JobWait, WaitingOnAJobCancelledBeforeItsEnqueueFinishesIt)
{
	for (const UInt flags : {UInt(0), JOBFLAG_REPORT_EARLY_CANCELLATION})
	{
		test::TestJob* job = MakeJob();
		job->flags = flags;
		TS::Cancel(Record(job));
		EXPECT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
		EXPECT_FALSE(TS::IsRunning(Record(job)));
		const ErrorMarker result = TS::GetResult(Record(job), 0, 0);
		if (flags)
		{
			EXPECT_TRUE(IsErrorOf(result, jobErrorClass));
			EXPECT_EQ(MessageOf(result), "Early job cancellation.");
		}
		else
			EXPECT_EQ(result, nullptr);
		Release(job);
	}
	EXPECT_EQ(_runs.load(), 0);
	EXPECT_EQ(_destroyed.load(), 2);
}

// A thread object that waits on itself: only a cancellable wait with a time limit is allowed.
struct SelfWaitCase
{
	Int32 mode;
	Float64 timeout;
	bool stop;
};

class SelfWait : public JobFixture, public ::testing::WithParamInterface<SelfWaitCase>
{
};

TEST_P(SelfWait, OnlyACancellableTimedWaitIsAllowed)
{
	const SelfWaitCase c = GetParam();
	std::atomic<int> result{-1};
	std::string output;
	test::TestJob* thread = MakeJob([&] {
		::testing::internal::CaptureStdout();
		result.store(TS::Wait(TS::GetCurrentThread() ? RecordOf(reinterpret_cast<JobInterface*>(TS::GetCurrentThread())) : nullptr, c.mode,
						 c.timeout)
				? 1
				: 0);
		output = ::testing::internal::GetCapturedStdout();
		return nullptr;
	});
	const Float64 before = test::TestHostClock::Monotonic();
	ASSERT_EQ(TS::StartThread(Record(thread), THREADPRIORITY_DEFAULT), nullptr);
	ASSERT_TRUE(TS::Wait(Record(thread), 0, NO_TIMEOUT));
	EXPECT_EQ(result.load(), 0);
	if (c.stop)
		EXPECT_TRUE(test::IsCriticalLine(output, "Stop: Wait: Waiting for yourself to finish would cause a deadlock", "corejobstate.cpp")) << output;
	else
	{
		EXPECT_EQ(output, "");
		EXPECT_GE(test::TestHostClock::Monotonic() - before, c.timeout);
	}
	Release(thread);
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfWait,
	::testing::Values(SelfWaitCase{1, 0.5, false}, SelfWaitCase{1, NO_TIMEOUT, true}, SelfWaitCase{0, 0.5, true}, SelfWaitCase{4, 0.5, true}));

TEST_F(JobWait, ACancelledSelfWaitEndsEarly)
{
	std::atomic<bool> waiting{false};
	std::atomic<int> result{-1};
	test::TestJob* thread = MakeJob([&] {
		waiting.store(true);
		result.store(TS::Wait(RecordOf(reinterpret_cast<JobInterface*>(TS::GetCurrentThread())), 1, 1000.0) ? 1 : 0);
		return nullptr;
	});
	ASSERT_EQ(TS::StartThread(Record(thread), THREADPRIORITY_DEFAULT), nullptr);
	ASSERT_TRUE(testkit::WaitUntil([&] { return waiting.load(); }));
	TS::Cancel(Record(thread));
	ASSERT_TRUE(TS::Wait(Record(thread), 0, NO_TIMEOUT));
	EXPECT_EQ(result.load(), 0);
	Release(thread);
}

// What each worker of a queue is doing, and who balances: for a job that
// waits too long.
std::string DescribeWorkers(CoreJobQueue* queue)
{
	std::ostringstream text;
	text << "balancer " << queue->balancer.load() << ", last " << queue->lastBalancer.load() << ", pass owed "
		 << Int(queue->passOwed.load()) << ", futile balance " << queue->lastFutileBalance.load() << ", enqueued "
		 << queue->enqueueCounter.load() << "\n";
	for (Int i = 0; i < queue->threads.count; ++i)
	{
		CoreThread* thread = queue->threads.items[i];
		CoreJob* current = thread->currentJob.load();
		text << "worker " << i << ": " << (IsAlert(queue, i) ? "alert" : "sleepy") << ", " << (IsAwake(thread) ? "awake" : "asleep")
			 << ", block state " << Int(thread->blockState.load()) << ", current "
			 << (current == nullptr ? "none" : current == GetIdleMarker() ? "marker" : "job") << ", kept " << thread->deque.GetCount()
			 << ", inbox " << thread->inbox.ApproximateCount() << ", wait depth " << thread->waitDepth.load() << "\n";
	}
	return text.str();
}

// A worker that has just taken a job is loaded: a job enqueued next goes to
// a sleeping worker, never behind the first one, which here runs until the
// second has run.
TEST_F(JobWait, AJobEnqueuedWhileAWorkerTakesOneGoesToAnotherWorker)
{
	for (int round = 0; round < 300; ++round)
	{
		std::atomic<bool> release{false};
		test::TestJob* first = MakeJob([&] {
			EXPECT_TRUE(testkit::WaitUntil([&] { return release.load(); }));
			return nullptr;
		});
		test::TestJob* second = MakeJob([&] {
			release.store(true);
			return nullptr;
		});
		ASSERT_EQ(TS::Enqueue(Record(first), DefaultWorkerHandle()), 1);
		ASSERT_EQ(TS::Enqueue(Record(second), DefaultWorkerHandle()), 1);
		const bool ran = TS::Wait(Record(second), 0, 10.0);
		const std::string workers = ran ? std::string() : DescribeWorkers(GetDefaultQueue());
		release.store(true);
		ASSERT_TRUE(TS::Wait(Record(first), 0, NO_TIMEOUT));
		Release(first);
		Release(second);
		ASSERT_TRUE(ran) << "round " << round << "\n" << workers;
		// Let the workers fall asleep again.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

// A worker waits on a job another thread enqueued: only with mode bit 2.
TEST_F(JobWait, OnlyTheEnqueuerWaitsUnlessAnyWorkerMay)
{
	std::atomic<bool> release{false};
	test::TestJob* awaited = MakeJob([&] {
		EXPECT_TRUE(testkit::WaitUntil([&] { return release.load(); }));
		return nullptr;
	});
	ASSERT_EQ(TS::Enqueue(Record(awaited), DefaultWorkerHandle()), 1);
	std::atomic<int> refused{-1};
	std::atomic<int> allowed{-1};
	std::string output;
	test::TestJob* waiter = MakeJob([&] {
		::testing::internal::CaptureStdout();
		refused.store(TS::Wait(Record(awaited), 0, NO_TIMEOUT) ? 1 : 0);
		output = ::testing::internal::GetCapturedStdout();
		release.store(true);
		allowed.store(TS::Wait(Record(awaited), WAITMODE_ANY_WORKER, NO_TIMEOUT) ? 1 : 0);
		return nullptr;
	});
	ASSERT_EQ(TS::Enqueue(Record(waiter), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(waiter), 0, NO_TIMEOUT));
	EXPECT_EQ(refused.load(), 0);
	EXPECT_TRUE(test::IsCriticalLine(output, "Only the enqueuing job is allowed to wait.", "corejobstate.cpp")) << output;
	EXPECT_EQ(allowed.load(), 1);
	EXPECT_TRUE(TS::Wait(Record(awaited), 0, NO_TIMEOUT));
	Release(awaited);
	Release(waiter);
}

// Each job enqueues two children into the current queue and waits for them:
// this finishes only when waiting workers run other jobs, and a tree deeper
// than the bound on helping waits only when the waits nest no deeper than it.
struct Fibonacci
{
	test::TestJob* job;
	Int n;
	Int result = 0;
};

struct ForkJoinCase
{
	Int workers; // 0: one per processor
	Int n;
	Int nUnderThreadSanitizer;
	Int fibonacci;
	Int fibonacciUnderThreadSanitizer;
};

void PrintTo(const ForkJoinCase& c, std::ostream* out)
{
	*out << "fib(" << c.n << ") on " << (c.workers ? std::to_string(c.workers) + " workers" : "one worker per processor");
}

class ForkJoin : public JobFixture, public ::testing::WithParamInterface<ForkJoinCase>
{
protected:
	ForkJoin() : JobFixture(GetParam().workers) {}

	test::TestJob* Make(Fibonacci* f)
	{
		return MakeJob([this, f] { return Run(f); });
	}

	ErrorInterface* Run(Fibonacci* self)
	{
		const Int32 depth = GetCurrentCoreThread()->waitDepth.load();
		for (Int32 deepest = _deepestWait.load(); depth > deepest && !_deepestWait.compare_exchange_weak(deepest, depth);)
		{
		}
		if (self->n < 2)
		{
			self->result = self->n;
			return nullptr;
		}
		Fibonacci left{nullptr, self->n - 1};
		Fibonacci right{nullptr, self->n - 2};
		left.job = Make(&left);
		right.job = Make(&right);
		TS::Enqueue(Record(left.job), CurrentHandle());
		TS::Enqueue(Record(right.job), CurrentHandle());
		TS::Wait(Record(left.job), 0, NO_TIMEOUT);
		TS::Wait(Record(right.job), 0, NO_TIMEOUT);
		self->result = left.result + right.result;
		Release(left.job);
		Release(right.job);
		return nullptr;
	}

	std::atomic<Int32> _deepestWait{0};
};

TEST_P(ForkJoin, RecursiveForkJoinFinishesAndHelpingWaitsStayBounded)
{
	const ForkJoinCase c = GetParam();
	const bool thread = test::UNDER_THREAD_SANITIZER;
	Fibonacci root{nullptr, thread ? c.nUnderThreadSanitizer : c.n};
	root.job = Make(&root);
	ASSERT_EQ(TS::Enqueue(Record(root.job), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(root.job), 0, NO_TIMEOUT));
	EXPECT_EQ(root.result, thread ? c.fibonacciUnderThreadSanitizer : c.fibonacci);
	// Beyond the bound a waiter runs only the jobs its own jobs enqueued,
	// one level of the tree each.
	EXPECT_LE(_deepestWait.load(), MAX_HELPING_WAIT_DEPTH + root.n);
	Release(root.job);
}

// Two workers show that waiting workers keep running jobs; a tree deep enough
// to have nested its helping waits beyond a 1 MiB stack runs on every worker.
INSTANTIATE_TEST_SUITE_P(Trees, ForkJoin,
	::testing::Values(ForkJoinCase{2, 18, 14, 2584, 377}, ForkJoinCase{0, 25, 20, 75025, 6765}));

// One worker: the repeat cannot be balanced away to another thread.
class Repeat : public JobFixture
{
protected:
	Repeat() : JobFixture(1) {}
};

TEST_F(Repeat, ARepeatRunsOnTheSameThreadBeforeTheObserversAndAnErrorDropsIt)
{
	for (const bool fail : {false, true})
	{
		std::vector<std::thread::id> ranOn;
		std::atomic<Int> observedAfter{-1};
		test::TestJob* job = nullptr;
		job = MakeJob([&]() -> ErrorInterface* {
			ranOn.push_back(std::this_thread::get_id());
			if (ranOn.size() == 1)
			{
				EXPECT_EQ(TS::AddJobStateCount(Record(job)), 0);
			}
			ErrorInterface* error = nullptr;
			if (fail && ranOn.size() == 1)
				CreateIllegalStateError(error, TARVO_SOURCE_LOCATION);
			return error;
		});
		test::TestJob* observer = test::TestJob::Make(nullptr, nullptr, [&] {
			observedAfter.store(Int(ranOn.size()));
			return nullptr;
		});
		ASSERT_EQ(TS::AddFinishedObserver(Record(job), Record(observer), nullptr), nullptr);
		Release(observer);
		ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
		ASSERT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
		ASSERT_TRUE(testkit::WaitUntil([&] { return observedAfter.load() != -1; }));
		const size_t expected = fail ? 1 : 2;
		EXPECT_EQ(ranOn.size(), expected);
		EXPECT_EQ(observedAfter.load(), Int(expected));
		if (ranOn.size() == 2)
		{
			EXPECT_EQ(ranOn[0], ranOn[1]);
		}
		Release(job);
	}
}

TEST_F(JobWait, ObserverRegistrationRules)
{
	test::TestJob* job = MakeJob();
	test::TestJob* timer = MakeJob();
	test::TestJob* observer = MakeJob();
	test::TestJob* enqueued = MakeJob();
	ASSERT_EQ(TS::Enqueue(Record(enqueued), nullptr), 1);
	GetCoreJob(timer->Interface())->state->flags |= JOBSTATE_TIMER;

	const ErrorMarker onTimer = TS::AddFinishedObserver(Record(timer), Record(observer), nullptr);
	EXPECT_EQ(MessageOf(onTimer), "AddFinishedObserver: You cannot observe a timer job");
	const ErrorMarker twice = TS::AddFinishedObserver(Record(job), Record(enqueued), nullptr);
	EXPECT_EQ(MessageOf(twice), "AddFinishedObserver: An observer job can only be registered once.");

	EXPECT_EQ(TS::SetCancellationObserver(Record(job), Record(observer)), nullptr);
	const ErrorMarker second = TS::SetCancellationObserver(Record(job), Record(observer));
	EXPECT_TRUE(IsErrorOf(second, illegalStateErrorClass));
	EXPECT_EQ(MessageOf(second), "");

	// On a finished job the observer runs at once (here in the caller: no queue).
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_EQ(TS::AddFinishedObserver(Record(enqueued), Record(observer), nullptr), nullptr);
	EXPECT_EQ(_runs.load(), 2);
	// The cancellation observer runs directly when the job is cancelled.
	TS::Cancel(Record(job));
	EXPECT_EQ(_runs.load(), 3);
	for (test::TestJob* made : {job, timer, observer, enqueued})
		Release(made);
}

TEST_F(JobWait, ABarrierOnFourThreadsCompletesAfterSevenRuns)
{
	JobRecord* barrier = TS::CreateJobBarrier(0);
	ASSERT_NE(barrier, nullptr);
	auto* job = JobOf(barrier);
	EXPECT_STREQ(reinterpret_cast<const char*>(job->operations->information(job, JOBINFORMATION::NAME)), "JobBarrier");
	// A recycled record keeps its trigger count: count from here.
	const Int32 before = GetCoreJob(job)->state->condition.triggerCount.load();
	ASSERT_EQ(TS::EnqueueBarrier(barrier, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(TS::Wait(barrier, 0, NO_TIMEOUT));
	EXPECT_EQ(GetCoreJob(job)->state->condition.triggerCount.load() - before, 7);
	TS::Release(barrier);
}

} // namespace
} // namespace tarvo
