// Job records and notifications: attaching a record races, recycled records
// start one run ahead, and notifications notify their observers once, after
// their count-down, and in the finishing thread when they have no queue.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "thread/jobfixture.h"
#include "tarvo/testkit/runtogether.h"
#include "thread/corejobstate.h"
#include "thread/corenotification.h"
#include "thread/coreworker.h"

namespace tarvo
{
namespace
{

using testing::JobFixture;
namespace TS = ThreadServicesImpl;

class CoreJobs : public JobFixture
{
};

// The parameter only adds rounds to the base of 20, giving 20, 27 and 33 chances for the race to
// happen.
class CoreJobRace : public CoreJobs, public ::testing::WithParamInterface<int>
{
};

TEST_P(CoreJobRace, EveryThreadGetsTheOneRecordAndTheLosersGoBack)
{
	for (int round = 0; round < 20 + GetParam(); ++round)
	{
		test::TestJob* job = MakeJob();
		// Records in use are all records less the free ones. Comparing this difference allows the
		// pool to grow during the race.
		const Int inUseBefore = coreJobPool.GetRecordCount() - coreJobPool.ApproximateFreeCount();
		CoreJob* seen[testkit::RACE_THREADS] = {};
		// The threads ask for the same job's record at once. Several may take one from the pool,
		// but a single one gets attached.
		testkit::RunTogether([&](int t) { seen[t] = GetCoreJob(job->Interface()); });
		for (CoreJob* record : seen)
			EXPECT_EQ(record, seen[0]);
		EXPECT_EQ(seen[0]->job, job->Interface());
		// Only the winner's record is in use: every other one is back on the free queue.
		EXPECT_EQ(coreJobPool.GetRecordCount() - coreJobPool.ApproximateFreeCount(), inUseBefore + 1) << "round " << round;
		Release(job);
	}
}

INSTANTIATE_TEST_SUITE_P(Seeds, CoreJobRace, ::testing::Values(0, 7, 13));

TEST_F(CoreJobs, ARecycledRecordStartsOneRunAhead)
{
	test::TestJob* first = MakeJob();
	// With a null queue the job has already run when Enqueue returns, which the trigger count read
	// below relies on.
	ASSERT_EQ(TS::Enqueue(Record(first), nullptr), 1);
	CoreJob* record = first->Interface()->coreJob.load();
	const Int32 triggers = record->state->condition.triggerCount.load();
	EXPECT_GE(triggers, 1);
	Release(first);
	// The pool hands the record out again; whichever record comes, it is not finished.
	test::TestJob* second = MakeJob();
	CoreJob* next = GetCoreJob(second->Interface());
	EXPECT_EQ(next->state->condition.requiredCount.load(), next->state->condition.triggerCount.load() + 1);
	// The second job was never enqueued. A zero time-out only polls, so true here would mean that
	// the previous job's finish had leaked through.
	EXPECT_FALSE(TS::Wait(Record(second), 0, 0));
	Release(second);
}

// A job whose run notes the thread it ran on.
struct Noting
{
	// Not atomic: it is written before runs is raised, so a reader should look at it only after
	// seeing the new count or joining the thread.
	std::thread::id on;
	std::atomic<Int> runs{0};
};

test::TestJob* NotingJob(Noting& noting)
{
	// The closure holds a reference, so the Noting object has to outlive each run of the job.
	return test::TestJob::Make(nullptr, nullptr, [&noting] {
		noting.on = std::this_thread::get_id();
		noting.runs.fetch_add(1);
		return nullptr;
	});
}

TEST_F(CoreJobs, AClearingNotificationNotifiesEachObserverOnce)
{
	CoreNotification notification;
	notification.Init(1, NOTIFICATION_CLEAR_AFTER);
	Noting direct;
	Noting queued;
	test::TestJob* directJob = NotingJob(direct);
	test::TestJob* queuedJob = NotingJob(queued);
	// AppendLocked leaves the locking to its caller, so both observers are added under one hold of
	// the lock.
	notification.lock.Lock();
	ASSERT_TRUE(notification.AppendLocked(directJob->Interface(), nullptr));
	// The first observer has no queue and runs in the finishing thread. This one is only enqueued,
	// and waits until the main thread executes its jobs.
	ASSERT_TRUE(notification.AppendLocked(queuedJob->Interface(), queueHandles.mainThread.load()));
	notification.lock.Unlock();
	Release(directJob);
	// Finishing on another thread makes the two cases distinguishable: the direct observer must
	// note a thread other than this one.
	std::thread finisher([&] { FinishJobState(&notification, 1); });
	finisher.join();
	EXPECT_EQ(notification.count, 0);
	EXPECT_EQ(direct.runs.load(), 1);
	EXPECT_NE(direct.on, std::this_thread::get_id());
	const Float64 all = NO_TIMEOUT;
	JobQueueImpl::ExecuteMainThreadJobs(MainThreadHandle(), &all);
	EXPECT_EQ(queued.runs.load(), 1);
	EXPECT_EQ(queued.on, std::this_thread::get_id());
	// The list was cleared by the first finish, so a second one finds nobody and both counts stay
	// at 1.
	FinishJobState(&notification, 2);
	JobQueueImpl::ExecuteMainThreadJobs(MainThreadHandle(), &all);
	EXPECT_EQ(direct.runs.load(), 1);
	EXPECT_EQ(queued.runs.load(), 1);
	Release(queuedJob);
	notification.Destroy();
}

TEST_F(CoreJobs, ACountingNotificationNotifiesOnItsLastCount)
{
	CoreNotification notification;
	notification.Init(3, NOTIFICATION_COUNT_DOWN);
	Noting noting;
	test::TestJob* job = NotingJob(noting);
	ASSERT_TRUE(notification.AddDirectObserver(job->Interface()));
	FinishJobState(&notification, 1);
	FinishJobState(&notification, 2);
	// Two of the three pending finishes have arrived, so the observer must still be waiting.
	EXPECT_EQ(noting.runs.load(), 0);
	FinishJobState(&notification, 3);
	EXPECT_EQ(noting.runs.load(), 1);
	EXPECT_EQ(notification.result.load(), 3);
	Release(job);
	notification.Destroy();
}

// An observer that registers a further observer on the notification that is
// finishing: it runs outside the notification's lock, so it does not spin on it.
TEST_F(CoreJobs, AnObserverMayRegisterOnItsOwnNotificationWhileItFinishes)
{
	test::TestJob* awaited = MakeJob();
	CoreJob* record = GetCoreJob(awaited->Interface());
	Noting late;
	test::TestJob* lateJob = NotingJob(late);
	test::TestJob* registering = test::TestJob::Make(nullptr, nullptr, [&] {
		// The registration happens in the middle of the finish. Whether it joins the list or finds
		// the state already finished, the late job has to run.
		EXPECT_EQ(AddFinishedObserver(record->state, lateJob->Interface(), nullptr), nullptr);
		return nullptr;
	});
	// Registered before the job is enqueued, so this observer is certain to be on the list when
	// the job finishes.
	ASSERT_EQ(TS::AddFinishedObserver(Record(awaited), Record(registering), nullptr), nullptr);
	Release(registering);
	ASSERT_EQ(TS::Enqueue(Record(awaited), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(awaited), 0, NO_TIMEOUT));
	// The wait above can end before the observers have run, so the late job is polled for. Its
	// Noting lives on this stack and must not go out of scope first.
	EXPECT_TRUE(testkit::WaitUntil([&] { return late.runs.load() == 1; }));
	Release(lateJob);
	Release(awaited);
}

TEST_F(CoreJobs, ObserversRegisteredWhileTheJobFinishesRunExactlyOnce)
{
	for (int round = 0; round < 50; ++round)
	{
		test::TestJob* job = MakeJob();
		// Sized once and never grown, because the jobs keep references to its elements.
		std::vector<Noting> notings(4);
		std::vector<test::TestJob*> observers;
		for (Noting& noting : notings)
			observers.push_back(NotingJob(noting));
		// Enqueued before the observers are added, so each registration may come before, during or
		// after the finish. None may be lost and none notified twice.
		ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
		for (test::TestJob* observer : observers)
			EXPECT_EQ(TS::AddFinishedObserver(Record(job), Record(observer), nullptr), nullptr);
		ASSERT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
		for (Noting& noting : notings)
			EXPECT_TRUE(testkit::WaitUntil([&] { return noting.runs.load() == 1; }));
		for (test::TestJob* observer : observers)
			Release(observer);
		Release(job);
	}
}

TEST_F(CoreJobs, CancelRacingTheFinishEndsTheWait)
{
	for (int round = 0; round < 50; ++round)
	{
		test::TestJob* job = MakeJob();
		ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
		// The cancel may land before the job starts, while it runs or after it has finished; the
		// wait must end in each case.
		TS::Cancel(Record(job));
		// Cancelling the awaited job still leads to a finished state, so the wait reports success.
		// This differs from cancelling the job that does the waiting.
		EXPECT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
		EXPECT_TRUE(TS::IsCancelled(Record(job)));
		Release(job);
	}
	// A job cancelled before its start may be finished without running, so 50 rounds set an upper
	// bound and not an exact count.
	EXPECT_LE(_runs.load(), 50);
}

} // namespace
} // namespace tarvo
