// Timer objects: their observables, periodic and one-shot runs on queues,
// overload reports, cancel sequences, the run loop's own timers and the
// "Main Thread Queue" fallback, and the disabled timers.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "implementation/jobs/timer_impl.h"
#include "tarvo/errorcreators.h"
#include "thread/corejob.h"
#include "thread/coretimer.h"
#include "jobs/timerobjectfixture.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

using testing::RecordingObservable;
using testing::TimerObjectFixture;

// Runs timers made by TimerImpl against recording observables and counted jobs, and checks how
// often a job ran and what was notified. A test gets timers and jobs from the fixture's helpers,
// starts them, waits on an atomic or a notification count, and cancels; TearDown then drops what
// the helpers made. The queue argument picks the route: a worker queue, null for the tick's own
// thread, or the main thread's queue, where the fake run loop may keep the timer and the test
// calls its tick by hand. Interval 0 makes a one-shot. Jobs capture locals by reference, so a run
// has to be over before its test's scope ends.
constexpr Float64 SHORT = 0.01;

class TimerObjects : public TimerObjectFixture
{
protected:
	void TearDown() override
	{
		// Timers go first, because a timer's record holds a reference to its job; with the order
		// turned round, Release(job) would not be the last one.
		for (TimerObject* timer : _timers)
			ReleaseTimer(timer);
		_timers.clear();
		for (test::TestJob* job : _jobs)
			Release(job);
		// The last reference may be dropped on another thread, so the count is waited for. It must
		// match exactly: a test that makes a job with MakeJob directly has to take it out of
		// _destroyed itself.
		EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == Int(_jobs.size()); })) << "every job object goes with its timer";
		_jobs.clear();
	}

	TimerObject* Timer()
	{
		_timers.push_back(NewTimer());
		return _timers.back();
	}
	test::TestJob* Job(std::function<ErrorInterface*()> action = {})
	{
		_jobs.push_back(MakeJob(std::move(action)));
		return _jobs.back();
	}
	// Null means the timer started. With a null queue the job runs on the thread of the tick, with
	// no queue between.
	static ErrorMarker Start(TimerObject* timer, test::TestJob* job, JobQueueObject* queue, Float64 interval, Float64 delay)
	{
		return TimerImpl::Start(timer, Record(job), queue, interval, delay, 0);
	}

	std::vector<TimerObject*> _timers;
	std::vector<test::TestJob*> _jobs;
};

TEST_F(TimerObjects, AllocMakesThreeNamedObservablesWithOneOwnerAndFreeDisconnectsThem)
{
	TimerObject* timer = NewTimer();
	ASSERT_NE(timer, nullptr);
	RecordingObservable* observables[] = {Started(timer), Finished(timer), Overload(timer)};
	const char* names[] = {"ObservableTimerStarted", "ObservableTimerFinished", "ObservableTimerOverload"};
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_EQ(observables[i]->name, names[i]);
		EXPECT_EQ(observables[i]->owner, observables[0]->owner);
	}
	// The loop compares each owner with the first, which three null owners would also pass, so
	// null is ruled out here.
	EXPECT_NE(observables[0]->owner, nullptr);
	ObservableObject* out = nullptr;
	EXPECT_EQ(Observable(TimerImpl::ObservableTimerOverload(out, timer)), observables[2]);
	// The getter hands out a reference of its own. Unless it is given back, the fixture's
	// destructor finds a live block.
	timerObservableCalls.release(out);
	// The disconnect passes are seen while the observables still live.
	for (RecordingObservable* observable : observables)
		AddReference(observable);
	ReleaseTimer(timer);
	for (RecordingObservable* observable : observables)
	{
		// Two passes per observable, first with notifyPass false and then with true, and in that
		// order.
		EXPECT_EQ(observable->disconnects, (std::vector<Bool>{false, true}));
		timerObservableCalls.release(observable);
	}
}

TEST_F(TimerObjects, AFailedObservableInitialisationStillGivesTheObject)
{
	// The fake Init stores name and owner before it answers with the error, which is why the name
	// can still be checked below although the initialisation failed.
	_failingInit = "ObservableTimerFinished";
	::testing::internal::CaptureStdout();
	TimerObject* timer = Timer();
	EXPECT_NE(::testing::internal::GetCapturedStdout().find("CRITICAL: Stop [timer_impl.cpp("), std::string::npos);
	ASSERT_NE(timer, nullptr);
	EXPECT_EQ(Finished(timer)->name, "ObservableTimerFinished");
	EXPECT_NE(Overload(timer), nullptr);
}

TEST_F(TimerObjects, APeriodicTimerRunsOnAWorkerQueueUntilCancelled)
{
	TimerObject* timer = Timer();
	test::TestJob* job = Job();
	ASSERT_EQ(Start(timer, job, DefaultWorkerHandle(), SHORT, SHORT), nullptr);
	EXPECT_EQ(Started(timer)->Count(), 1u);
	ASSERT_TRUE(testkit::WaitUntil([&] { return _runs.load() >= 3; }));
	TimerImpl::CancelAndWait(timer);
	// Read only after CancelAndWait has returned. The sleep that follows spans several SHORT
	// intervals, so a timer that was still ticking would raise the count.
	const Int runs = _runs.load();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(_runs.load(), runs) << "no run after CancelAndWait";
	EXPECT_EQ(Finished(timer)->Count(), 1u);
	// An exact comparison: any further flag left behind by the runs or by the cancel fails it.
	EXPECT_EQ(job->Interface()->coreJob.load()->state->flags, JOBSTATE_TIMER | JOBSTATE_OWN_ALLOCATION);
}

TEST_F(TimerObjects, AOneShotRunsOnceThenNotifiesFinishedOnce)
{
	// Once through a worker queue, and once with null, where the tick runs the job itself.
	for (JobQueueObject* queue : {DefaultWorkerHandle(), static_cast<JobQueueObject*>(nullptr)})
	{
		TimerObject* timer = Timer();
		// _runs counts over the whole test, so the second pass starts from 1 and expects 2.
		const Int before = _runs.load();
		ASSERT_EQ(Start(timer, Job(), queue, 0, SHORT), nullptr);
		ASSERT_TRUE(testkit::WaitUntil([&] { return Finished(timer)->Count() == 1; }));
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
		EXPECT_EQ(_runs.load(), before + 1);
		TimerImpl::Cancel(timer);
		TimerImpl::CancelAndWait(timer);
		EXPECT_EQ(Finished(timer)->Count(), 1u) << "a cancel after the end notifies nothing";
	}
}

// One sequence of cancels, with the number of Finished notifications it must leave. The delay is
// 3600 throughout, so no tick comes during the test and the notification can only stem from a
// cancel.
struct CancelCase
{
	const char* name;
	Bool start;
	Float64 interval;
	int cancels;
	size_t finished;
};

std::ostream& operator<<(std::ostream& out, const CancelCase& c)
{
	return out << c.name;
}

class TimerCancels : public TimerObjects, public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(TimerCancels, FinishedIsNotifiedAtMostOnce)
{
	const CancelCase& c = GetParam();
	TimerObject* timer = Timer();
	if (c.start)
	{
		ASSERT_EQ(Start(timer, Job(), DefaultWorkerHandle(), c.interval, 3600), nullptr);
	}
	// Even steps call Cancel and odd ones CancelAndWait. Three cancels are thus Cancel,
	// CancelAndWait, Cancel, of which only the first finds a timer to end.
	for (int i = 0; i < c.cancels; ++i)
		(i % 2 ? TimerImpl::CancelAndWait : TimerImpl::Cancel)(timer);
	EXPECT_EQ(Finished(timer)->Count(), c.finished);
	EXPECT_EQ(_runs.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, TimerCancels,
	::testing::Values(CancelCase{"NeverStarted", false, 1, 2, 0}, CancelCase{"PeriodicTwice", true, 1, 2, 1},
		CancelCase{"OneShotBeforeItsTick", true, 0, 3, 1}),
	[](const auto& info) { return std::string(info.param.name); });

// The job advances the host clock by its duration; overload is measured on the tick's thread.
struct OverloadCase
{
	// The threshold depends on the interval: a job of 0.012 is reported against 0.01 at interval
	// 0.02, but not at interval 1, where 0.020 is reported against 0.015. For an unreported case
	// the threshold is not looked at.
	Float64 interval;
	Float64 duration;
	Bool reported;
	Float64 threshold;
};

std::ostream& operator<<(std::ostream& out, const OverloadCase& c)
{
	return out << "interval " << c.interval << " job " << c.duration;
}

class TimerOverloadInTickThread : public TimerObjects, public ::testing::WithParamInterface<OverloadCase>
{
};

TEST_P(TimerOverloadInTickThread, IsReportedFromTheThreshold)
{
	const OverloadCase& c = GetParam();
	// The clock stands still unless the job moves it, so the measured time is exactly the job's
	// duration, however slow the machine is.
	test::TestHostClock::Set(100);
	std::atomic<Float64> now{100};
	test::TestJob* job = Job([&] {
		// Each run starts from where the last one left the clock: 100, then 100.012, then 100.024.
		// A short interval may fit in more than one run before the cancel.
		now.store(now.load() + c.duration);
		test::TestHostClock::Set(now.load());
		return nullptr;
	});
	TimerObject* timer = Timer();
	// The first tick after the short delay; the second only after the interval.
	ASSERT_EQ(Start(timer, job, nullptr, c.interval, SHORT), nullptr);
	ASSERT_TRUE(testkit::WaitUntil([&] { return _runs.load() >= 1; }));
	TimerImpl::CancelAndWait(timer);
	// Copied after CancelAndWait, when no run is left that could add a report.
	const auto reports = Overload(timer)->Notifications();
	// Placed before the branch, so that the early return of the unreported case passes it too.
	test::TestHostClock::Run();
	if (!c.reported)
	{
		EXPECT_TRUE(reports.empty());
		return;
	}
	ASSERT_FALSE(reports.empty());
	ASSERT_EQ(reports[0].size(), 2u);
	// 100.012 minus 100 is not exactly 0.012 in floating point, hence a tolerance here, whereas
	// the threshold does not come from the clock and is compared more strictly.
	EXPECT_NEAR(reports[0][0], c.duration, 1e-9);
	EXPECT_DOUBLE_EQ(reports[0][1], c.threshold);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerOverloadInTickThread,
	::testing::Values(OverloadCase{0.02, 0.012, true, 0.01}, OverloadCase{1, 0.012, false, 0}, OverloadCase{1, 0.020, true, 0.015}));

TEST_F(TimerObjects, ATickThatMeetsTheJobStillRunningReportsOverloadAndStartsNoSecondRun)
{
	std::atomic<Bool> release{false};
	std::atomic<Int> inside{0};
	std::atomic<Int> most{0};
	test::TestJob* job = Job([&] {
		// The number of runs inside the job at this moment, this one included. A second run
		// started beside the first would make it 2.
		const Int now = inside.fetch_add(1) + 1;
		Int seen = most.load();
		// Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
		// the stored value is at least now.
		while (now > seen && !most.compare_exchange_weak(seen, now))
		{
		}
		EXPECT_TRUE(testkit::WaitUntil([&] { return release.load(); }));
		inside.fetch_sub(1);
		return nullptr;
	});
	TimerObject* timer = Timer();
	ASSERT_EQ(Start(timer, job, DefaultWorkerHandle(), SHORT, SHORT), nullptr);
	// The job is held until release is set, so three reports mean that three ticks met the same
	// run.
	ASSERT_TRUE(testkit::WaitUntil([&] { return Overload(timer)->Count() >= 3; }));
	EXPECT_EQ(most.load(), 1);
	for (const auto& report : Overload(timer)->Notifications())
		EXPECT_EQ(report, (std::vector<Float64>{0, 0}));
	// Must come before CancelAndWait, which waits for the held run; the other way round, the job
	// would hold until its own wait gives up.
	release.store(true);
	TimerImpl::CancelAndWait(timer);
	EXPECT_EQ(most.load(), 1);
}

// Two timers share the job: the one-shot's only tick finds the other's run
// still going. It starts no second run, and ends rather than keep its timer.
TEST_F(TimerObjects, AOneShotWhoseTickMeetsItsJobStillRunningEndsWithoutARun)
{
	std::atomic<Bool> entered{false};
	std::atomic<Bool> release{false};
	test::TestJob* job = Job([&] {
		entered.store(true);
		EXPECT_TRUE(testkit::WaitUntil([&] { return release.load(); }));
		return nullptr;
	});
	TimerObject* periodic = Timer();
	// With an interval of 3600 this timer ticks once in the test, so its one run is what the other
	// timer meets.
	ASSERT_EQ(Start(periodic, job, DefaultWorkerHandle(), 3600, SHORT), nullptr);
	ASSERT_TRUE(testkit::WaitUntil([&] { return entered.load(); }));
	TimerObject* oneShot = Timer();
	ASSERT_EQ(Start(oneShot, job, DefaultWorkerHandle(), 0, SHORT), nullptr);
	ASSERT_TRUE(testkit::WaitUntil([&] { return Finished(oneShot)->Count() == 1; }));
	// The skipped tick is reported once. Both values are 0, as there is no run of its own to
	// measure.
	EXPECT_EQ(Overload(oneShot)->Notifications(), (std::vector<std::vector<Float64>>{{0, 0}}));
	release.store(true);
	TimerImpl::CancelAndWait(periodic);
	EXPECT_EQ(_runs.load(), 1);
	TimerImpl::Cancel(oneShot);
	EXPECT_EQ(Finished(oneShot)->Count(), 1u);
}

TEST_F(TimerObjects, CancelAndWaitInsideTheTimersOwnJobReturns)
{
	for (const Float64 interval : {SHORT, 0.0})
	{
		TimerObject* timer = Timer();
		std::atomic<Int> returned{0};
		// A CancelAndWait that waited for the run it is called from would never return, and
		// returned would stay 0. Both kinds are tried, since a one-shot is at its end anyway while
		// a periodic timer has to be stopped.
		test::TestJob* job = Job([&returned, timer] {
			TimerImpl::CancelAndWait(timer);
			returned.fetch_add(1);
			return nullptr;
		});
		ASSERT_EQ(Start(timer, job, DefaultWorkerHandle(), interval, SHORT), nullptr);
		// The job counts before its run is over, and Finished may come from another point of the
		// sequence, so both are waited for together.
		ASSERT_TRUE(testkit::WaitUntil([&] { return returned.load() == 1 && Finished(timer)->Count() == 1; })) << interval;
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
		EXPECT_EQ(returned.load(), 1) << interval;
		EXPECT_EQ(Finished(timer)->Count(), 1u) << interval;
	}
}

// The run under way holds until the canceller on another thread either waits
// for it or has returned (the fault): a CancelAndWait returns only after the
// run, for one-shots and periodic timers, on a worker queue and from the run
// loop's own timer on the main thread.
TEST_F(TimerObjects, CancelAndWaitFromAnotherThreadReturnsOnlyAfterTheRunUnderWay)
{
	struct Case
	{
		Bool runLoop;
		Float64 interval;
	};
	for (const Case c : {Case{false, 0}, Case{false, 3600}, Case{true, 0}, Case{true, 3600}})
	{
		_keepTimers = c.runLoop;
		TimerObject* timer = Timer();
		std::atomic<Bool> entered{false};
		std::atomic<Bool> returned{false};
		std::atomic<Bool> returnedDuringRun{false};
		test::TestJob* job = Job([&, timer] {
			entered.store(true);
			TimerRecord* record = reinterpret_cast<TimerState*>(timer)->record.load();
			// Holds the run until one of two things is certain: the canceller has registered as a
			// waiter, or it has come back too early. The outcome then does not hang on a sleep
			// being long enough.
			EXPECT_TRUE(testkit::WaitUntil([&] { return returned.load() || TickOf(record->job)->waiters.load() != nullptr; }));
			returnedDuringRun.store(returned.load());
			return nullptr;
		});
		ASSERT_EQ(Start(timer, job, c.runLoop ? MainThreadHandle() : DefaultWorkerHandle(), c.interval, SHORT), nullptr);
		std::thread canceller([&] {
			// Without this wait the cancel could come before the run and there would be nothing to
			// wait for.
			EXPECT_TRUE(testkit::WaitUntil([&] { return entered.load(); }));
			TimerImpl::CancelAndWait(timer);
			returned.store(true);
		});
		// The test's thread plays the run loop: the job runs inside this call, which returns only
		// when the canceller waits or has returned. The newest entry is taken because _kept still
		// has the one from the earlier run loop case.
		if (c.runLoop)
			_kept.back().tick(_kept.back().data);
		canceller.join();
		EXPECT_TRUE(entered.load());
		EXPECT_FALSE(returnedDuringRun.load()) << c.runLoop << " " << c.interval;
		// Each case adds one job and one run, so the two totals stay equal: 1 and 1 after the
		// first case, 4 and 4 after the last.
		EXPECT_EQ(_runs.load(), Int(_jobs.size())) << "no run after the cancel";
		EXPECT_EQ(Finished(timer)->Count(), 1u);
	}
}

TEST_F(TimerObjects, CancelAndWaitFromAnotherThreadWaitsForTheRunningJob)
{
	std::atomic<Bool> entered{false};
	std::atomic<Bool> done{false};
	test::TestJob* job = Job([&] {
		entered.store(true);
		// Gives a CancelAndWait that does not wait time to return while done is still false.
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		done.store(true);
		return nullptr;
	});
	TimerObject* timer = Timer();
	ASSERT_EQ(Start(timer, job, DefaultWorkerHandle(), 3600, SHORT), nullptr);
	ASSERT_TRUE(testkit::WaitUntil([&] { return entered.load(); }));
	TimerImpl::CancelAndWait(timer);
	EXPECT_TRUE(done.load());
}

// The main thread cancels a main-queue run that a tick has handed on but the
// main thread has not started: it never runs.
TEST_F(TimerObjects, CancelAndWaitOnTheMainThreadCancelsAMainQueueRunNotYetStarted)
{
	test::TestJob* job = Job();
	TimerObject* timer = Timer();
	ASSERT_EQ(Start(timer, job, MainThreadHandle(), 0, SHORT), nullptr);
	TimerRecord* record = reinterpret_cast<TimerState*>(timer)->record.load();
	TickJob* tick = TickOf(record->job);
	// runBy set to the record shows that the tick has handed the run on. Nothing serves the main
	// queue yet, so the run cannot have started.
	ASSERT_TRUE(testkit::WaitUntil([&] { return tick->runBy.load() == record; }));
	TimerImpl::CancelAndWait(timer);
	// Serving the queue now takes the cancelled run off it; runBy goes back to null without the
	// job's action being called.
	EXPECT_TRUE(ServeMainQueueUntil([&] { return tick->runBy.load() == nullptr; }));
	EXPECT_EQ(_runs.load(), 0);
	EXPECT_EQ(Finished(timer)->Count(), 1u);
}

TEST_F(TimerObjects, OnTheMainThreadQueueACommandLineLoopFallsBackToTheCoreTimer)
{
	// A plain variable is enough: the job runs on the thread that serves the main queue, which is
	// this one.
	std::thread::id ranOn;
	test::TestJob* job = Job([&] {
		ranOn = std::this_thread::get_id();
		return nullptr;
	});
	TimerObject* timer = Timer();
	ASSERT_EQ(Start(timer, job, MainThreadHandle(), 0, SHORT), nullptr);
	// The fake loop answered with no error and no handle, so it holds no timer and the tick has to
	// come from elsewhere.
	EXPECT_TRUE(_kept.empty());
	ASSERT_TRUE(ServeMainQueueUntil([&] { return _runs.load() == 1; }));
	EXPECT_EQ(ranOn, std::this_thread::get_id());
	EXPECT_TRUE(testkit::WaitUntil([&] { return Finished(timer)->Count() == 1; }));
}

TEST_F(TimerObjects, ARunLoopThatKeepsTimersRunsTheJobInItsTick)
{
	_keepTimers = true;
	test::TestHostClock::Set(10);
	test::TestJob* job = Job([&] {
		test::TestHostClock::Set(10.02);
		return nullptr;
	});
	TimerObject* timer = Timer();
	ASSERT_EQ(Start(timer, job, MainThreadHandle(), 1, 2), nullptr);
	ASSERT_EQ(_kept.size(), 1u);
	EXPECT_EQ(_kept[0].interval, 1);
	EXPECT_EQ(_kept[0].delay, 2);
	// The job runs inside this call, so the counts below need no waiting. It moves the clock from
	// 10 to 10.02, which is long enough to be reported at interval 1.
	_kept[0].tick(_kept[0].data);
	test::TestHostClock::Run();
	EXPECT_EQ(_runs.load(), 1);
	ASSERT_EQ(Overload(timer)->Count(), 1u);
	EXPECT_NEAR(Overload(timer)->Notifications()[0][0], 0.02, 1e-9);
	TimerImpl::Cancel(timer);
	EXPECT_TRUE(_kept[0].removed);
	EXPECT_EQ(Finished(timer)->Count(), 1u);
	// RemoveTimer in the fake loop only marks the entry, so a late tick can be played after the
	// cancel.
	_kept[0].tick(_kept[0].data);
	EXPECT_EQ(_runs.load(), 1) << "a stopped record's tick does nothing";
}

TEST_F(TimerObjects, AJobThatCancelsItsRunLoopTimerMayHoldItsLastReferenceThere)
{
	_keepTimers = true;
	TimerObject* timer = Timer();
	// Made with MakeJob and not through Job(), so that TearDown neither releases it a second time
	// nor counts it.
	test::TestJob* job = MakeJob([&] {
		TimerImpl::Cancel(timer);
		return nullptr;
	});
	ASSERT_EQ(Start(timer, job, MainThreadHandle(), 1, 1), nullptr);
	// From here the timer's record holds the only reference.
	Release(job);
	// The cancel inside the job lets go of the record's reference while the job is still running;
	// the job must nevertheless live until its run is over.
	_kept[0].tick(_kept[0].data);
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_EQ(Finished(timer)->Count(), 1u);
	// Not among the test's own jobs: counted here.
	EXPECT_EQ(_destroyed.exchange(0), 1) << "the job goes at the end of its run";
}

TEST_F(TimerObjects, AOneShotOfARunLoopTimerEndsInItsTick)
{
	_keepTimers = true;
	TimerObject* timer = Timer();
	ASSERT_EQ(Start(timer, Job(), MainThreadHandle(), 0, 1), nullptr);
	ASSERT_EQ(_kept.size(), 1u);
	_kept[0].tick(_kept[0].data);
	EXPECT_EQ(_runs.load(), 1);
	// The tick itself takes the timer off the run loop; no cancel has been called yet.
	EXPECT_TRUE(_kept[0].removed);
	EXPECT_EQ(Finished(timer)->Count(), 1u);
	TimerImpl::Cancel(timer);
	EXPECT_EQ(Finished(timer)->Count(), 1u);
}

TEST_F(TimerObjects, AfterStopAllTimersEveryStartIsRefused)
{
	TimerObject* timer = Timer();
	// This switches timers off beyond the one timer here; the fixture's destructor enables them
	// again for the next test.
	EXPECT_EQ(TimerImpl::StopAllTimers(), 0);
	ErrorMarker error = Start(timer, Job(), DefaultWorkerHandle(), SHORT, SHORT);
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(MessageOf(error), "Timers are disabled");
	EXPECT_EQ(Started(timer)->Count(), 0u);
	EXPECT_EQ(Finished(timer)->Count(), 0u);
	EXPECT_EQ(_runs.load(), 0);
}

TEST_F(TimerObjects, ARunLoopErrorIsReturnedAndLeavesTheTimerIdle)
{
	ErrorInterface* made = nullptr;
	// The fake AddTimer answers with this error before it looks at _keepTimers. Start must pass on
	// the very same error, so the pointers are compared.
	_addError = HandOverErrorMove(&CreateIllegalStateError(made, TARVO_SOURCE_LOCATION));
	TimerObject* timer = Timer();
	EXPECT_EQ(Start(timer, Job(), MainThreadHandle(), SHORT, SHORT), _addError);
	EXPECT_EQ(Started(timer)->Count(), 0u);
	EXPECT_EQ(_runs.load(), 0);
}

TEST_F(TimerObjects, ARestartReplacesTheRecordAndTheOldOneStops)
{
	TimerObject* timer = Timer();
	// One counter per job: a difference of two counters could be read between
	// the two adds of one run.
	std::atomic<Int> firstRuns{0};
	std::atomic<Int> secondRuns{0};
	test::TestJob* first = Job([&] {
		firstRuns.fetch_add(1);
		return nullptr;
	});
	test::TestJob* second = Job([&] {
		secondRuns.fetch_add(1);
		return nullptr;
	});
	ASSERT_EQ(Start(timer, first, DefaultWorkerHandle(), SHORT, SHORT), nullptr);
	ASSERT_TRUE(testkit::WaitUntil([&] { return firstRuns.load() >= 1; }));
	// No cancel comes between: starting a running timer is itself what stops the previous record.
	ASSERT_EQ(Start(timer, second, DefaultWorkerHandle(), SHORT, SHORT), nullptr);
	// Two runs of the second job leave time for a run of the first that was already handed on,
	// before the first counter is read.
	ASSERT_TRUE(testkit::WaitUntil([&] { return secondRuns.load() >= 2; }));
	const Int runsBefore = firstRuns.load();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(firstRuns.load(), runsBefore) << "the replaced record's core timer has stopped";
	TimerImpl::CancelAndWait(timer);
}

TEST_F(TimerObjects, AFailedAllocationInStartLeavesTheTimerAsItSays)
{
	TimerObject* timer = Timer();
	ASSERT_EQ(Start(timer, Job(), DefaultWorkerHandle(), SHORT, SHORT), nullptr);
	ASSERT_TRUE(testkit::WaitUntil([&] { return _runs.load() >= 1; }));
	std::atomic<TimerRecord*>& record = reinterpret_cast<TimerState*>(timer)->record;
	TimerRecord* running = record.load();
	// Both jobs are made before any allocation is set to fail, so that the failure hits Start and
	// not MakeJob.
	test::TestJob* second = Job();
	test::TestJob* third = Job();
	// Without a tick job the timer stays as it was.
	_allocator.FailNextAllocations(1);
	EXPECT_NE(Start(timer, second, DefaultWorkerHandle(), SHORT, SHORT), nullptr);
	_allocator.StopFailing();
	EXPECT_EQ(record.load(), running);
	const Int runs = _runs.load();
	ASSERT_TRUE(testkit::WaitUntil([&] { return _runs.load() > runs; })) << "the first job still runs";
	// Without a record the previous one goes and the timer has none.
	_allocator.FailAllocationsAfter(1);
	EXPECT_NE(Start(timer, third, DefaultWorkerHandle(), SHORT, SHORT), nullptr);
	_allocator.StopFailing();
	EXPECT_EQ(record.load(), nullptr);
	const Int stopped = _runs.load();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_LE(_runs.load(), stopped + 1) << "at most a run already handed on";
	// Only the first of the three starts succeeded, so a failed one notifies nothing.
	EXPECT_EQ(Started(timer)->Count(), 1u);
}

TEST_F(TimerObjects, ATimersJobCannotBeObserved)
{
	test::TestJob* job = Job();
	test::TestJob* observer = Job();
	TimerObject* timer = Timer();
	// Interval and delay are both 3600, so the job is refused for belonging to a timer and not
	// because it is running.
	ASSERT_EQ(Start(timer, job, DefaultWorkerHandle(), 3600, 3600), nullptr);
	ErrorMarker error = ThreadServicesImpl::AddFinishedObserver(Record(job), Record(observer), nullptr);
	EXPECT_TRUE(IsErrorOf(error, jobErrorClass));
	EXPECT_EQ(MessageOf(error), "AddFinishedObserver: You cannot observe a timer job");
	TimerImpl::Cancel(timer);
}

TEST_F(TimerObjects, AJobThatRanOutsideTimersIsRefused)
{
	test::TestJob* job = Job();
	// The run is not waited for: the job is refused whether it is still queued or already done.
	ASSERT_EQ(ThreadServicesImpl::Enqueue(Record(job), nullptr), 1);
	TimerObject* timer = Timer();
	ErrorMarker error = Start(timer, job, DefaultWorkerHandle(), SHORT, SHORT);
	EXPECT_TRUE(IsErrorOf(error, jobErrorClass));
	EXPECT_EQ(Started(timer)->Count(), 0u);
}

} // namespace
} // namespace tarvo
