// The OS and core condition variables, notifications, job states and core-job
// records on one thread.
#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <string>
#include <vector>

#include "memory/memorytestsupport.h"
#include "thread/threadtestsupport.h"
#include "thread/coreconditionvariable.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"
#include "thread/corenotification.h"
#include "thread/epoch.h"

namespace tarvo
{
namespace
{

class ConditionVariables : public ::testing::Test
{
protected:
	// The pool is emptied in the destructor body, while the _system member is still alive to take
	// its blocks back.
	~ConditionVariables() override { coreJobPool.Destroy(); }

	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
};

// As initialised, the count is below the target, so a wait on this pair would block until the
// count is raised.
struct Counters
{
	std::atomic<Int32> count{0};
	std::atomic<Int32> target{1};
};

TEST_F(ConditionVariables, AWaitWhoseConditionHoldsNeverLocksButPublishesTheEpoch)
{
	OsConditionVariable variable;
	variable.Construct();
	ASSERT_TRUE(variable.Create());
	// A held mutex would block any wait that took it.
	pthread_mutex_lock(&variable.mutex);
	Counters counters;
	counters.count.store(1);
	// A start value that lets the test notice a wait which returned without publishing.
	std::atomic<Int> published{-5};
	RaiseEpoch();
	// The count of 1 already meets the target of 1, so even a wait without time-out returns.
	EXPECT_TRUE(variable.Wait(counters.count, counters.target, &published, nullptr, NO_TIMEOUT));
	EXPECT_EQ(published.load(), GetEpoch());
	pthread_mutex_unlock(&variable.mutex);
	variable.Destroy();
}

struct TimeoutZeroCase
{
	Int32 count;
	Bool expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case with it, where it would
// otherwise dump raw bytes.
void PrintTo(const TimeoutZeroCase& c, std::ostream* out)
{
	*out << c.count;
}

class TimeoutZero : public ConditionVariables, public ::testing::WithParamInterface<TimeoutZeroCase>
{
};

TEST_P(TimeoutZero, ReturnsAtOnceWithTheConditionsState)
{
	CoreConditionVariable variable;
	variable.Construct();
	// Writing both counters imitates that many triggers. The variable needs one, so 0 fails while
	// 1 and 5 pass.
	variable.triggerCount.store(GetParam().count);
	variable.doneCount.store(GetParam().count);
	EXPECT_EQ(variable.Wait(0, nullptr, nullptr), GetParam().expected);
	EXPECT_EQ(variable.GetWaiters(), 0);
	variable.Destroy();
}

INSTANTIATE_TEST_SUITE_P(States, TimeoutZero, ::testing::Values(TimeoutZeroCase{0, false}, TimeoutZeroCase{1, true}, TimeoutZeroCase{5, true}));

TEST_F(ConditionVariables, ACancelledJobStateEndsAWaitWithoutTimeOut)
{
	CoreJob record;
	record.ownState.cancelled.store(1);
	CoreConditionVariable variable;
	variable.Construct();
	// The state was cancelled before the wait began, so the call must notice this without any
	// wake-up; nothing would end the sleep later.
	EXPECT_FALSE(variable.Wait(NO_TIMEOUT, &record.ownState, nullptr));
	// The waiter word is free again.
	EXPECT_EQ(record.ownState.waiterWord.load(), 0u);
	variable.Destroy();
	record.ReleaseHeld();
}

struct SliceCase
{
	Float64 timeout;
	Int seconds;
	Int nanoseconds;
};

void PrintTo(const SliceCase& c, std::ostream* out)
{
	*out << c.timeout;
}

class TimedWaitSlices : public ConditionVariables, public ::testing::WithParamInterface<SliceCase>
{
protected:
	// The hook is a global function pointer, so it is saved here and put back by the destructor
	// for the tests that follow.
	TimedWaitSlices() : _saved(internal::osTimedWait) {}
	~TimedWaitSlices() override { internal::osTimedWait = _saved; }

	// Static, because a lambda used as a plain function pointer cannot capture the fixture.
	static inline std::vector<std::pair<Int, Int>> slices;
	int (*_saved)(pthread_cond_t*, pthread_mutex_t*, Int, Int);
};

TEST_P(TimedWaitSlices, LongTimeOutsWaitInSlices)
{
	slices.clear();
	internal::osTimedWait = [](pthread_cond_t*, pthread_mutex_t*, Int seconds, Int nanoseconds) {
		slices.emplace_back(seconds, nanoseconds);
		return ETIMEDOUT;
	};
	// The remaining time is computed from the host clock, so setting the clock first makes the
	// requested slice predictable.
	test::TestHostClock::Set(1000.0);
	CoreConditionVariable variable;
	variable.Construct();
	EXPECT_FALSE(variable.Wait(GetParam().timeout, nullptr, nullptr));
	// The hook reports a time-out straight away, and that ends the wait after a single OS call.
	ASSERT_EQ(slices.size(), 1u);
	EXPECT_EQ(slices[0].first, GetParam().seconds);
	// Going through floating-point seconds loses a little precision, so the nanoseconds may be off
	// by up to 1000.
	EXPECT_NEAR(Float64(slices[0].second), Float64(GetParam().nanoseconds), 1000.0);
	variable.Destroy();
}

// A slice is capped at 2147483520 seconds: 5e9 is cut to that, and 2147483520.25 loses its quarter
// second as well. The uncapped 1.5 splits into 1 second and 500000000 nanoseconds.
INSTANTIATE_TEST_SUITE_P(Timeouts, TimedWaitSlices,
	::testing::Values(SliceCase{5e9, 2147483520, 0}, SliceCase{1.5, 1, 500000000}, SliceCase{2147483520.25, 2147483520, 0}));

TEST_F(ConditionVariables, TheFirstWaiterCreatesTheOsObjects)
{
	CoreConditionVariable variable;
	variable.Construct();
	EXPECT_FALSE(variable.os.IsCreated());
	// Without OS objects nobody can be asleep on them, so there is nothing to notify and the call
	// returns false.
	EXPECT_FALSE(variable.os.Notify(1));
	ASSERT_TRUE(variable.RegisterWaiter());
	EXPECT_TRUE(variable.os.IsCreated());
	EXPECT_EQ(variable.waiterCount.load(), 1);
	// The second registration finds the objects in place and only raises the count.
	ASSERT_TRUE(variable.RegisterWaiter());
	EXPECT_EQ(variable.waiterCount.load(), 2);
	EXPECT_TRUE(variable.os.Notify(2));
	// No wait will take these two registrations back, so the count is cleared by hand; Destroy
	// would otherwise hold out for waiters that do not exist.
	variable.waiterCount.store(0);
	variable.Destroy();
	EXPECT_FALSE(variable.os.IsCreated());
}

TEST_F(ConditionVariables, AutoClearLetsOneWaiterThroughPerTrigger)
{
	CoreConditionVariable variable;
	// After each wait that succeeds, the required count moves to one past the trigger count. The
	// first trigger gives 1 and its wait asks for 2 next; after the second pair the counts are 2
	// and 3.
	variable.Construct(1);
	EXPECT_FALSE(variable.Wait(0, nullptr, nullptr));
	variable.Trigger();
	EXPECT_TRUE(variable.Wait(0, nullptr, nullptr));
	EXPECT_FALSE(variable.Wait(0, nullptr, nullptr));
	variable.Trigger();
	EXPECT_TRUE(variable.Wait(0, nullptr, nullptr));
	EXPECT_EQ(variable.requiredCount.load(), variable.triggerCount.load() + 1);
	variable.Destroy();
}

TEST_F(ConditionVariables, TriggerFinishesTheNotificationWithTheTriggerCount)
{
	std::atomic<Int> runs{0};
	CoreNotification notification;
	notification.Init(1, NOTIFICATION_CLEAR_AFTER);
	auto* observer = test::TestJob::Make(&runs);
	ASSERT_TRUE(notification.AddDirectObserver(observer->Interface()));
	// The notification took its own reference when the observer was added, so the test can give up
	// the one it got from Make.
	ReleaseJobReference(observer->Interface());
	CoreConditionVariable variable;
	variable.Construct();
	variable.notification.store(&notification);
	// Two triggers are needed before the variable counts as done, so the first one must leave the
	// observer alone.
	variable.requiredCount.store(2);
	variable.Trigger();
	EXPECT_EQ(runs.load(), 0);
	variable.Trigger();
	EXPECT_EQ(runs.load(), 1);
	// The value handed on is the trigger count at that moment, which is 2.
	EXPECT_EQ(notification.result.load(), 2);
	// Cleared after notifying: a further trigger notifies nobody.
	EXPECT_EQ(notification.count, 0);
	variable.Trigger();
	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(variable.doneCount.load(), 3);
	variable.Destroy();
	notification.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(ConditionVariables, ACountDownNotificationFiresOnTheLastPendingFinish)
{
	std::atomic<Int> runs{0};
	CoreNotification notification;
	notification.Init(3, NOTIFICATION_COUNT_DOWN);
	auto* observer = test::TestJob::Make(&runs);
	ASSERT_TRUE(notification.AddDirectObserver(observer->Interface()));
	ReleaseJobReference(observer->Interface());
	// Each call takes one from the three pending finishes; the first two leave 2 and 1, and the
	// third reaches zero and notifies.
	FinishJobState(&notification, 1);
	FinishJobState(&notification, 2);
	EXPECT_EQ(runs.load(), 0);
	FinishJobState(&notification, 3);
	EXPECT_EQ(runs.load(), 1);
	notification.Destroy();
}

TEST_F(ConditionVariables, AnObserverMayAddToTheListItIsNotifiedFrom)
{
	// Like the thread-end closures: a kept list whose observer registers another.
	std::atomic<Int> runs{0};
	std::atomic<Int> innerRuns{0};
	CoreNotification notification;
	// Without flags the list is kept after a finish, so a second finish notifies the same
	// observers again.
	notification.Init(1, 0);
	auto* observer = test::TestJob::Make(&runs, nullptr, [&]() -> ErrorInterface* {
		// The job raises runs only after this closure returns, so the first run alone sees 0 and
		// the inner observer is added once.
		if (runs.load() == 0)
		{
			auto* inner = test::TestJob::Make(&innerRuns);
			EXPECT_TRUE(notification.AddDirectObserver(inner->Interface()));
			ReleaseJobReference(inner->Interface());
		}
		return nullptr;
	});
	ASSERT_TRUE(notification.AddDirectObserver(observer->Interface()));
	ReleaseJobReference(observer->Interface());
	FinishJobState(&notification, 1);
	// The observer added during the pass is not part of that pass; it first runs on the next
	// finish.
	EXPECT_EQ(innerRuns.load(), 0);
	FinishJobState(&notification, 1);
	EXPECT_EQ(runs.load(), 2);
	EXPECT_EQ(innerRuns.load(), 1);
	EXPECT_EQ(notification.count, 2);
	notification.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(ConditionVariables, AFinishCallbackRunsWithItsData)
{
	// Static, because the callback is a plain function pointer and its lambda cannot capture a
	// local.
	static UInt seen = 0;
	CoreNotification notification;
	notification.Init(1, NOTIFICATION_CLEAR_AFTER);
	notification.finishCallback = [](UInt data) { seen = data; };
	notification.callbackData = 42;
	FinishJobState(&notification, 7);
	// The callback gets the stored data, 42, and not the finish value, 7.
	EXPECT_EQ(seen, 42u);
	EXPECT_EQ(notification.finishCallback, nullptr);
	notification.Destroy();
}

// A job whose destruction logs its number and whether its reference's slot
// was already cleared.
struct SlotWatchingJob
{
	JobInterface base;
	Int number;
	const NotificationRef* slot;
	std::vector<std::pair<Int, Bool>>* log;

	static const JobOperations operations;
};

// The first entry handles destruction and returns the job's block, which the caller then gives
// back to the allocator. The other two are inert, since these jobs never run.
const JobOperations SlotWatchingJob::operations{
	[](JobInterface* job) -> void* {
		// The cast works because the interface is the first member and so shares the job's
		// address.
		auto* self = reinterpret_cast<SlotWatchingJob*>(job);
		self->log->emplace_back(self->number, !self->slot->observer && !self->slot->queue);
		return self;
	},
	[](JobInterface*, Int) -> ErrorInterface* { return nullptr; },
	[](JobInterface*, JOBINFORMATION) -> UInt { return 0; },
};

TEST_F(ConditionVariables, ANotificationReferenceRangeGoesLastToFirstWithEachSlotClearedFirst)
{
	std::vector<std::pair<Int, Bool>> log;
	// This address is never used as a queue. It only has to be non-null, so that the log can show
	// the slot's queue was cleared too.
	auto* queue = reinterpret_cast<CoreJobQueue*>(&log);
	NotificationRef references[3];
	for (Int i = 0; i < 3; ++i)
	{
		// Taken from the system table so that the destroyed job can be freed there and shows up in
		// the live-block count.
		void* block = systemMethodTable.Alloc(sizeof(SlotWatchingJob), nullptr);
		auto* job = new (block) SlotWatchingJob{{nullptr, &SlotWatchingJob::operations, {nullptr}}, i, &references[i], &log};
		InitNotificationRef(&references[i], &job->base, queue);
	}
	// The slots hold the last references, so each job is destroyed during this call, while its own
	// slot can still be inspected.
	DestructNotificationRefRange(references, 3);
	EXPECT_EQ(log, (std::vector<std::pair<Int, Bool>>{{2, true}, {1, true}, {0, true}}));
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(ConditionVariables, AnObserverListGrowsAsEveryArrayDoes)
{
	CoreNotification notification;
	notification.Init(1, 0);
	std::vector<Int> capacities;
	for (Int i = 0; i < 33; ++i)
	{
		auto* observer = test::TestJob::Make(nullptr);
		ASSERT_TRUE(notification.AddDirectObserver(observer->Interface()));
		ReleaseJobReference(observer->Interface());
		// Records a capacity only when it changes. The list starts at 16, grows to 32 for the 17th
		// observer and to 64 for the 33rd.
		if (capacities.empty() || capacities.back() != notification.capacity)
			capacities.push_back(notification.capacity);
	}
	EXPECT_EQ(capacities, (std::vector<Int>{16, 32, 64}));
	notification.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(ConditionVariables, SignalCoreThreadSaturatesAtTheTarget)
{
	CoreConditionVariable wake;
	wake.Construct(1);
	EXPECT_TRUE(SignalCoreThread(&wake));
	// The first signal already reached the required count of 1, so this one succeeds without
	// counting. Repeated signals thus cannot pile up and let several later sleeps through.
	EXPECT_TRUE(SignalCoreThread(&wake));
	EXPECT_EQ(wake.triggerCount.load(), 1);
	EXPECT_EQ(wake.doneCount.load(), 1);
	// A satisfied sleep re-arms; the next signal counts again.
	EXPECT_TRUE(wake.Wait(0, nullptr, nullptr));
	EXPECT_TRUE(SignalCoreThread(&wake));
	EXPECT_EQ(wake.triggerCount.load(), 2);
	wake.Destroy();
}

TEST_F(ConditionVariables, CancelSetsTheByteAndRunsTheCancellationObserver)
{
	std::atomic<Int> runs{0};
	CoreJob record;
	auto* observer = test::TestJob::Make(&runs);
	// Without a queue the observer runs inside Cancel itself, so its count can be checked right
	// after the call.
	InitNotificationRefNoQueue(&record.ownState.cancellationObserver, observer->Interface());
	ReleaseJobReference(observer->Interface());
	Cancel(&record.ownState);
	EXPECT_EQ(record.ownState.cancelled.load(), 1);
	EXPECT_EQ(record.ownState.waiterWord.load(), 0u);
	EXPECT_EQ(runs.load(), 1);
	record.ReleaseHeld();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(ConditionVariables, WaitingForTheOwnJobWithoutTimeOutStops)
{
	CoreJob record;
	// Starts as true so that the false checked below has to come from the call.
	Bool finished = true;
	const std::string output = test::Capture([&] { finished = WaitBlocking(&record.ownState, &record.ownState, true, nullptr, NO_TIMEOUT); });
	EXPECT_FALSE(finished);
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: Wait: Waiting for yourself to finish would cause a deadlock", "corejobstate.cpp"))
		<< output;
	// With a time-out and cancellable, the wait is allowed and times out.
	test::TestHostClock::Run();
	EXPECT_FALSE(WaitBlocking(&record.ownState, &record.ownState, true, nullptr, 0.01));
	record.ReleaseHeld();
}

TEST_F(ConditionVariables, FinishJobStoresTheResultTriggersAndDropsTheEnqueueReference)
{
	std::atomic<Int> destroyed{0};
	auto* job = test::TestJob::Make(nullptr, &destroyed);
	// The first request attaches a record to the job, and later requests return the same one.
	CoreJob* record = GetCoreJob(job->Interface());
	EXPECT_EQ(GetCoreJob(job->Interface()), record);
	EXPECT_EQ(GroupOrType(record), &test::TestJob::operations);
	// Each FinishJob drops one reference. With two held, the first call leaves the job alive to be
	// checked and the second destroys it.
	AddReference(job);
	FinishJob(record, nullptr);
	EXPECT_TRUE(record->ownState.IsFinished());
	EXPECT_EQ(destroyed.load(), 0);
	// The last reference destroys the job and recycles the record.
	FinishJob(record, nullptr);
	EXPECT_EQ(destroyed.load(), 1);
	EXPECT_EQ(_system.GetLiveBlockCount(), 2);
	// A recycled record stays with this thread at first; handing it back makes it count as free in
	// the shared pool.
	ReturnLocalCoreJobs();
	EXPECT_EQ(coreJobPool.ApproximateFreeCount(), 1);
}

TEST_F(ConditionVariables, ARecycledRecordIsNotFinishedForItsNextJob)
{
	auto* first = test::TestJob::Make(nullptr);
	CoreJob* record = GetCoreJob(first->Interface());
	// The job holds a single reference, so finishing it also destroys it and recycles its record.
	FinishJob(record, nullptr);
	auto* second = test::TestJob::Make(nullptr);
	EXPECT_EQ(GetCoreJob(second->Interface()), record);
	EXPECT_FALSE(record->ownState.IsFinished());
	// A recycled record keeps its old trigger count, and the required count is set one above it.
	// Leaving both as they were would make the next job look finished before it ran.
	EXPECT_EQ(record->ownState.condition.requiredCount.load(), record->ownState.condition.triggerCount.load() + 1);
	ReleaseJobReference(second->Interface());
}

TEST_F(ConditionVariables, TheIdleMarkerReadsAsAFinishedState)
{
	InitIdleMarker();
	// The marker has no job behind it, so code that reads it must go through its state and not its
	// job.
	CoreJob* marker = GetIdleMarker();
	EXPECT_EQ(marker->job, nullptr);
	EXPECT_TRUE(marker->state->IsFinished());
}

} // namespace
} // namespace tarvo
