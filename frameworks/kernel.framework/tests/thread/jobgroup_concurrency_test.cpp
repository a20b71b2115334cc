// Job groups: runners and the spreading of their jobs, enqueue and wait
// rules, adding jobs and sub-groups, results, cancellation and destruction.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "implementation/jobs/jobgroup_impl.h"
#include "thread/jobfixture.h"
#include "tarvo/countedblock.h"
#include "tarvo/errorcreators.h"
#include "thread/corejobgroup.h"
#include "thread/corejobqueue.h"
#include "thread/queuethreads.h"
#include "thread/corejobstate.h"
#include "thread/coreworker.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

using testing::JobFixture;
namespace TS = ThreadServicesImpl;
namespace GS = JobGroupImpl;

// Drives the group functions through their opaque handles and looks at the JobGroup behind a
// handle where a test needs runner, condition or cancel state. NewGroup gives the test one
// reference, which it has to release itself.
class JobGroups : public JobFixture
{
protected:
	explicit JobGroups(Int workers = 4) : JobFixture(workers) {}

	static JobGroup* Core(JobGroupObject* group) { return reinterpret_cast<JobGroup*>(group); }

	// The flags come first here but last in CreateJobGroup. Without JOBGROUP_RETAINED the jobs go
	// when the group finishes instead of with its last release.
	JobGroupObject* NewGroup(UInt32 flags = 0, Int jobCount = 0, Int jobSize = 0) { return GS::CreateJobGroup(jobCount, jobSize, flags); }

	// A job that runs until `open` is set.
	test::TestJob* GatedJob(std::atomic<bool>& open)
	{
		// The job holds `open` by reference, so a test must open the gate and let the job end
		// before the flag leaves scope.
		return MakeJob([&open] {
			EXPECT_TRUE(testkit::WaitUntil([&] { return open.load(); }));
			return nullptr;
		});
	}

	// The number of the group's jobs per runner index.
	static std::vector<Int> JobsPerRunner(JobGroup* group)
	{
		// Counts by the runner each node was assigned to, which shows the spreading and not which
		// thread ran a job in the end.
		std::vector<Int> counts(group->runnerCount, 0);
		for (Int i = 0; i < group->jobCount.load(); ++i)
			++counts[group->Node(i)->runner->runnerIndex];
		// Trailing runners without jobs are cut off, so expected lists needn't name them; an empty
		// runner between used ones would stay as 0.
		while (!counts.empty() && counts.back() == 0)
			counts.pop_back();
		return counts;
	}

	// Collects what the process writes to stdout while the action runs. Captures can't be nested,
	// so the action must not call Printed itself.
	template <typename ACTION>
	static std::string Printed(ACTION action)
	{
		::testing::internal::CaptureStdout();
		action();
		return ::testing::internal::GetCapturedStdout();
	}
};

// One row of the table: the jobs and threads given to GroupRunnerCount and the runners expected
// from it.
struct RunnerCase
{
	Int jobs;
	Int threads;
	Int runners;
};

class RunnerCount : public ::testing::TestWithParam<RunnerCase>
{
};

TEST_P(RunnerCount, BundlesJobsByTheThreadTier)
{
	const RunnerCase& c = GetParam();
	EXPECT_EQ(GroupRunnerCount(c.jobs, c.threads), c.runners);
}

// The rows fit bundles that grow with the thread count. Up to 4 threads each job may have its own
// runner: 10 jobs on 4 threads give 4. On 6 threads 7 jobs in twos give 4, on 15 threads 40 jobs
// in fours give 10, on 16 threads 40 jobs in eights give 5. 200 jobs in eights would give 25,
// which the 16 threads cap, and no jobs still give one runner.
INSTANTIATE_TEST_SUITE_P(Tiers, RunnerCount,
	::testing::Values(RunnerCase{10, 4, 4}, RunnerCase{3, 16, 1}, RunnerCase{3, 2, 2}, RunnerCase{2, 3, 2}, RunnerCase{7, 6, 4},
		RunnerCase{9, 8, 3}, RunnerCase{40, 15, 10}, RunnerCase{40, 16, 5}, RunnerCase{200, 16, 16}, RunnerCase{0, 4, 1}));

// Ten jobs don't divide evenly by four, so the first two runners get one more: 3 + 3 + 2 + 2. The
// closed gate keeps the group unfinished while the spreading is read.
TEST_F(JobGroups, TenJobsOnFourWorkersGoToRunnersOfThreeThreeTwoAndTwo)
{
	std::atomic<bool> open{false};
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	for (int i = 0; i < 10; ++i)
		ASSERT_EQ(GS::AddJob(group, Record(GatedJob(open))), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_EQ(JobsPerRunner(Core(group)), (std::vector<Int>{3, 3, 2, 2}));
	// A timeout of 0 asks without blocking; no job can have passed the gate yet, so the answer has
	// to be false.
	EXPECT_FALSE(GS::WaitGroup(group, 0, 0));
	open.store(true);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	EXPECT_EQ(_runs.load(), 10);
	EXPECT_EQ(GS::GetGroupResult(group, 0, 0), nullptr);
	// A retained group keeps its jobs until its last release.
	EXPECT_EQ(_destroyed.load(), 0);
	GS::ReleaseGroup(group);
	EXPECT_EQ(_destroyed.load(), 10);
}

// Sixteen workers reach the tier with the largest bundles in the RunnerCount table, which the four
// of JobGroups don't.
class WideJobGroups : public JobGroups
{
protected:
	WideJobGroups() : JobGroups(16) {}
};

TEST_F(WideJobGroups, ThreeJobsOnSixteenThreadsShareOneRunner)
{
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	for (int i = 0; i < 3; ++i)
		ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	// The group is retained, so its nodes can still be read after the finish.
	EXPECT_EQ(JobsPerRunner(Core(group)), std::vector<Int>{3});
	EXPECT_EQ(_runs.load(), 3);
	GS::ReleaseGroup(group);
	EXPECT_EQ(_destroyed.load(), 3);
}

TEST_F(JobGroups, AnUnretainedGroupDestroysItsJobsWhenItFinishes)
{
	JobGroupObject* group = NewGroup();
	for (int i = 0; i < 25; ++i)
		ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	EXPECT_EQ(_runs.load(), 25);
	// The waiter can wake before the group has destroyed its jobs, so the count is polled instead
	// of compared at once.
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 25; }));
	GS::ReleaseGroup(group);
}

// With no jobs the enqueue itself finishes the plain group, and a wait with timeout 0 already
// succeeds. JOBGROUP_FIRST_RUNNER_WAITS leaves one runner open until the enqueuing thread waits.
TEST_F(JobGroups, AnEmptyGroupFinishesWhenEnqueuedUnlessItsFirstRunnerWaits)
{
	JobGroupObject* plain = NewGroup(JOBGROUP_RETAINED);
	ASSERT_EQ(GS::EnqueueGroup(plain, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(GS::WaitGroup(plain, 0, 0));
	GS::ReleaseGroup(plain);

	JobGroupObject* held = NewGroup(JOBGROUP_RETAINED | JOBGROUP_FIRST_RUNNER_WAITS);
	ASSERT_EQ(GS::EnqueueGroup(held, DefaultWorkerHandle()), 1);
	EXPECT_FALSE(Core(held)->condition.IsSet());
	EXPECT_TRUE(GS::WaitGroup(held, 0, NO_TIMEOUT));
	GS::ReleaseGroup(held);
}

TEST_F(JobGroups, AGroupWhoseFirstRunnerWaitsFinishesOnlyWhenItsEnqueuerWaits)
{
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED | JOBGROUP_FIRST_RUNNER_WAITS);
	for (int i = 0; i < 6; ++i)
		ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	// All six jobs have to be done first; otherwise the false answers below could come from
	// unfinished jobs instead of the held runner.
	ASSERT_TRUE(testkit::WaitUntil([&] { return _runs.load() == 6; }));
	bool finishedForOther = true;
	// A wait from a thread that didn't enqueue the group must not release the first runner.
	std::thread other([&] { finishedForOther = GS::WaitGroup(group, 0, 0); });
	other.join();
	EXPECT_FALSE(finishedForOther);
	EXPECT_FALSE(Core(group)->condition.IsSet());
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	GS::ReleaseGroup(group);
}

TEST_F(JobGroups, ASecondEnqueueStopsAndChangesNothing)
{
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	ASSERT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	// The enqueuing thread is remembered to show that the refused call leaves it as it was. The
	// second enqueue also names another queue, so a partly accepted call could run the job twice.
	const UInt enqueuer = Core(group)->enqueuingThread.load();
	Int enqueued = -1;
	const std::string output = Printed([&] { enqueued = GS::EnqueueGroup(group, MainThreadHandle()); });
	EXPECT_EQ(enqueued, 0);
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: The group has already been enqueued.", "corejobgroup.cpp")) << output;
	EXPECT_EQ(Core(group)->enqueuingThread.load(), enqueuer);
	EXPECT_EQ(_runs.load(), 1);
	GS::ReleaseGroup(group);
}

// A group with preallocated storage takes its jobs as one array built in place. An array that is
// too long is refused and left alive, while a refused single job is destroyed.
TEST_F(JobGroups, StaticStorageTakesAsManyJobsAsPreallocatedAndNoSingleJobs)
{
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED, 4, Int(sizeof(test::TestJob)));
	Int capacity = 0;
	auto* storage = static_cast<test::TestJob*>(GS::GetGroupJobStorage(group, &capacity));
	ASSERT_NE(storage, nullptr);
	EXPECT_EQ(capacity, 4);
	// The jobs are constructed in memory that belongs to the group, so the test neither allocates
	// nor frees it.
	for (int i = 0; i < 4; ++i)
		new (&storage[i]) test::TestJob{{nullptr, &test::TestJob::operations, {nullptr}}, &_runs, &_destroyed, {}, "TestJob", 0};

	const Int stride = Int(sizeof(test::TestJob));
	EXPECT_EQ(MessageOf(GS::AddJobs(group, Record(&storage[0]), storage, 5, stride)), "Array contains more jobs than preallocation");
	EXPECT_EQ(MessageOf(GS::AddJob(group, Record(MakeJob()))), "StaticJobGroup does not support single jobs");
	// Just the refused single job is gone; the four stored jobs survived the refusal of five and
	// are added next.
	EXPECT_EQ(_destroyed.load(), 1);
	ASSERT_EQ(GS::AddJobs(group, Record(&storage[0]), storage, 4, stride), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	EXPECT_EQ(_runs.load(), 4);
	EXPECT_EQ(MessageOf(GS::AddJobs(group, Record(&storage[0]), storage, 4, stride)), "Group is already enqueued");
	GS::ReleaseGroup(group);
	// The refused single job and the four of the array make 5; the AddJobs call after the enqueue
	// destroyed nothing extra.
	EXPECT_EQ(_destroyed.load(), 5);
}

// Enqueuing a job by itself gives it a core record, and it keeps that after it has finished, so
// the group still refuses it. Unlike other refused jobs it isn't destroyed, and the caller has to
// release it.
TEST_F(JobGroups, AJobWithACoreRecordIsRefusedAndLeftAlone)
{
	JobGroupObject* group = NewGroup();
	test::TestJob* job = MakeJob();
	ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
	EXPECT_EQ(MessageOf(GS::AddJob(group, Record(job))), "Job is already enqueued");
	EXPECT_EQ(_destroyed.load(), 0);
	Release(job);
	GS::ReleaseGroup(group);
}

TEST_F(JobGroups, OutsideArraysAreTakenBeforeEnqueueAndFreedWithTheGroup)
{
	JobGroupObject* group = NewGroup();
	const Int stride = Int(sizeof(test::TestJob));
	for (int a = 0; a < 2; ++a)
	{
		// The blocks come from the system allocator because the group takes them over with the
		// jobs and frees them.
		auto* storage = static_cast<test::TestJob*>(systemMethodTable.Alloc(3 * stride, TARVO_SOURCE_LOCATION));
		for (int i = 0; i < 3; ++i)
			new (&storage[i]) test::TestJob{{nullptr, &test::TestJob::operations, {nullptr}}, &_runs, &_destroyed, {}, "TestJob", 0};
		ASSERT_EQ(GS::AddJobs(group, Record(&storage[0]), storage, 3, stride), nullptr);
	}
	ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	// Two arrays of three and one single job give 7, which shows that arrays and single jobs can
	// be mixed before the enqueue.
	EXPECT_EQ(_runs.load(), 7);
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 7; }));
	GS::ReleaseGroup(group);
}

// After enqueue only the group's own jobs add jobs; a thread running no job
// only stores it, a job of another group is refused and its job destroyed.
TEST_F(JobGroups, AfterEnqueueOnlyJobsOfTheGroupAddJobs)
{
	// The gate keeps the adder running, and with it the group, while the other two callers try to
	// add their jobs.
	std::atomic<bool> open{false};
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	std::atomic<int> added{-1};
	test::TestJob* adder = MakeJob([&] {
		added.store(GS::AddJob(group, Record(MakeJob())) == nullptr ? 1 : 0);
		EXPECT_TRUE(testkit::WaitUntil([&] { return open.load(); }));
		return nullptr;
	});
	ASSERT_EQ(GS::AddJob(group, Record(adder)), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	ASSERT_TRUE(testkit::WaitUntil([&] { return added.load() == 1; }));

	ErrorMarker stored = nullptr;
	// The test thread runs no job at all: the call prints a stop line but returns no error, and
	// the group keeps the job without running it.
	const std::string output = Printed([&] { stored = GS::AddJob(group, Record(MakeJob())); });
	EXPECT_EQ(stored, nullptr);
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: There must be a valid job.", "jobgroup_impl.cpp")) << output;

	std::string refusal;
	test::TestJob* outsider = MakeJob([&] {
		// This thread does run a job, but one outside the group, so the call returns an error and
		// destroys the new job.
		refusal = MessageOf(GS::AddJob(group, Record(MakeJob())));
		return nullptr;
	});
	ASSERT_EQ(TS::Enqueue(Record(outsider), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(outsider), 0, NO_TIMEOUT));
	EXPECT_EQ(refusal, "Once a group has been enqueued only its jobs can add further jobs.");
	EXPECT_EQ(_destroyed.load(), 1);

	open.store(true);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	// The adder and the job it added ran; the stored job never runs.
	EXPECT_EQ(_runs.load(), 3);
	Release(outsider);
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 2; }));
	GS::ReleaseGroup(group);
	// The five are the refused job, the outsider, the adder, the job it added and the stored one,
	// which goes unrun with the group's last release.
	EXPECT_EQ(_destroyed.load(), 5);
}

// For an array the refusal differs from that of a single job on the same kind of thread: AddJobs
// returns the error and destroys both jobs at once, where AddJob would store its job.
TEST_F(JobGroups, AnOutsideArrayAfterEnqueueFromAThreadOutsideTheGroupIsRefusedAndDestroyed)
{
	std::atomic<bool> open{false};
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	ASSERT_EQ(GS::AddJob(group, Record(GatedJob(open))), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	const Int stride = Int(sizeof(test::TestJob));
	auto* storage = static_cast<test::TestJob*>(systemMethodTable.Alloc(2 * stride, TARVO_SOURCE_LOCATION));
	for (int i = 0; i < 2; ++i)
		new (&storage[i]) test::TestJob{{nullptr, &test::TestJob::operations, {nullptr}}, &_runs, &_destroyed, {}, "TestJob", 0};
	EXPECT_EQ(MessageOf(GS::AddJobs(group, Record(&storage[0]), storage, 2, stride)), "Once a group has been enqueued only its jobs can add further jobs.");
	EXPECT_EQ(_destroyed.load(), 2);
	open.store(true);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	GS::ReleaseGroup(group);
	// The two refused jobs and the gated one make 3.
	EXPECT_EQ(_destroyed.load(), 3);
}

TEST_F(JobGroups, SubGroupsAreOwnedByTheParentAndAddedAfterEnqueueOnlyByItsJobs)
{
	JobGroupObject* parent = NewGroup(JOBGROUP_RETAINED);
	JobGroupObject* retained = NewGroup(JOBGROUP_RETAINED);
	// A retained group could outlive its parent through outside references, so it is refused and
	// stays with the caller, who releases it.
	EXPECT_EQ(MessageOf(GS::AddSubGroup(parent, retained)), "A subgroup cannot be owned by outside code, it has to be retained by the parent group");
	GS::ReleaseGroup(retained);

	JobGroupObject* before = NewGroup();
	ASSERT_EQ(GS::AddJob(before, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::AddSubGroup(parent, before), nullptr);
	// The parent holds its own reference since AddSubGroup, so the test can let go before the
	// parent is even enqueued.
	GS::ReleaseGroup(before);

	std::atomic<int> nested{-1};
	test::TestJob* adder = MakeJob([&] {
		JobGroupObject* inner = NewGroup();
		GS::AddJob(inner, Record(MakeJob()));
		GS::AddJob(inner, Record(MakeJob()));
		// The adder is a job of the parent, so it may still add a group; the parent can't finish
		// meanwhile because the adder itself is still running.
		nested.store(GS::AddSubGroup(parent, inner) == nullptr ? 1 : 0);
		GS::ReleaseGroup(inner);
		return nullptr;
	});
	ASSERT_EQ(GS::AddJob(parent, Record(adder)), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(parent, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(GS::WaitGroup(parent, 0, NO_TIMEOUT));
	EXPECT_EQ(nested.load(), 1);
	// The parent finishes after the jobs of both sub-groups.
	EXPECT_EQ(_runs.load(), 4);

	JobGroupObject* late = NewGroup();
	// The rule holds after the finish too: the test thread is no job of the parent, so the group
	// stays with the caller.
	EXPECT_EQ(MessageOf(GS::AddSubGroup(parent, late)), "Once a group has been enqueued only its jobs can add further groups.");
	GS::ReleaseGroup(late);
	GS::ReleaseGroup(parent);
	EXPECT_EQ(_destroyed.load(), 4);
}

// An enqueued group holds a reference to itself until it finishes. Waiting on that one alone is
// refused, because the group could vanish under the waiter.
TEST_F(JobGroups, WaitingNeedsAStrongReferenceAndATimedOutResultSaysNotFinished)
{
	std::atomic<bool> open{false};
	JobGroupObject* group = NewGroup();
	ASSERT_EQ(GS::AddJob(group, Record(GatedJob(open))), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_EQ(MessageOf(GS::GetGroupResult(group, 0, 0)), "Group not finished yet");

	// One reference is added and two are dropped, which takes away the test's own as well. From
	// here the handle is valid only because the closed gate keeps the group alive.
	GS::AddGroupReference(group);
	GS::ReleaseGroup(group);
	GS::ReleaseGroup(group);
	// Only the group's own reference is left.
	Bool finished = true;
	// The wait has no timeout, so it would hang on the closed gate if it weren't refused at once.
	const std::string output = Printed([&] { finished = GS::WaitGroup(group, 0, NO_TIMEOUT); });
	EXPECT_FALSE(finished);
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: You must use a strong reference to the group or manually call AddReference.", "corejobgroupwait.cpp"))
		<< output;
	// Once the gate opens, the group finishes and drops its last reference, so `group` must not be
	// used any more.
	open.store(true);
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 1; }));
}

TEST_F(JobGroups, JobErrorsComeBackAsTheGroupsResult)
{
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	for (int i = 0; i < 8; ++i)
		ASSERT_EQ(GS::AddJob(group, Record(MakeJob([i]() -> ErrorInterface* {
			// Jobs 1, 3, 5 and 7 fail with the same message, so the result is the same whichever
			// of them fails first.
			if (i % 2 == 0)
				return nullptr;
			return MakeJobError(TARVO_SOURCE_LOCATION, "failed");
		}))),
			nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	const ErrorMarker result = GS::GetGroupResult(group, 0, NO_TIMEOUT);
	// Without an aggregated-error class the first error stands for all.
	EXPECT_TRUE(IsErrorOf(result, jobErrorClass));
	EXPECT_EQ(MessageOf(result), "failed");
	EXPECT_EQ(_runs.load(), 8);
	GS::ReleaseGroup(group);
}

// The cancel starts at a job two levels down and has to climb to the root and from there reach
// each group and runner. It comes before the enqueue, so no job can have started.
TEST_F(JobGroups, CancellingASubGroupCancelsTheWholeTree)
{
	JobGroupObject* root = NewGroup(JOBGROUP_RETAINED);
	JobGroupObject* child = NewGroup();
	JobGroupObject* grandChild = NewGroup();
	test::TestJob* member = MakeJob();
	member->flags = JOBFLAG_REPORT_EARLY_CANCELLATION;
	ASSERT_EQ(GS::AddJob(grandChild, Record(member)), nullptr);
	ASSERT_EQ(GS::AddSubGroup(child, grandChild), nullptr);
	ASSERT_EQ(GS::AddSubGroup(root, child), nullptr);
	ASSERT_EQ(GS::AddJob(root, Record(MakeJob())), nullptr);

	TS::Cancel(Record(member));
	for (JobGroupObject* group : {root, child, grandChild})
	{
		EXPECT_EQ(Core(group)->cancelled.load(), 1);
		for (Int i = 0; i < Core(group)->runnerCount; ++i)
			EXPECT_EQ(Core(group)->runners[i].cancelled.load(), 1);
	}
	EXPECT_TRUE(TS::IsCancelled(Record(member)));
	// The test's references to the sub-groups are dropped only after their state has been read;
	// the parents keep them alive for the enqueue below.
	GS::ReleaseGroup(child);
	GS::ReleaseGroup(grandChild);

	ASSERT_EQ(GS::EnqueueGroup(root, DefaultWorkerHandle()), 1);
	const ErrorMarker result = GS::GetGroupResult(root, 0, NO_TIMEOUT);
	EXPECT_EQ(_runs.load(), 0);
	// The cancelled member asked for its early cancellation to be reported;
	// it reaches its own group, not the root.
	EXPECT_EQ(result, nullptr);
	GS::ReleaseGroup(root);
	EXPECT_EQ(_destroyed.load(), 2);
}

// A wait on a group nobody enqueued has nothing to wake it, so for a cancelled group the wait does
// the finishing itself and marks it FINISHED_UNQUEUED.
TEST_F(JobGroups, ACancelledGroupThatWasNeverEnqueuedIsFinishedByItsWait)
{
	JobGroupObject* group = NewGroup();
	ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	GS::CancelGroup(group);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	EXPECT_EQ(Core(group)->enqueuingThread.load(), JobGroup::FINISHED_UNQUEUED);
	GS::ReleaseGroup(group);
	EXPECT_EQ(_runs.load(), 0);
	EXPECT_EQ(_destroyed.load(), 1);
}

TEST_F(JobGroups, EarlyFinishIsForParallelForGroupsOnly)
{
	// Both flag sets lack the accepted combination: the first has no JOBGROUP_ENQUEUER_TAKES_PART,
	// the second has it but is retained as well. Each call answers 0 and prints a stop line.
	for (UInt32 flags : {UInt32(0), UInt32(JOBGROUP_ENQUEUER_TAKES_PART | JOBGROUP_RETAINED)})
	{
		JobGroupObject* group = NewGroup(flags);
		Int status = -1;
		const std::string output = Printed([&] { status = GS::EarlyFinishNotification(group); });
		EXPECT_EQ(status, 0);
		EXPECT_TRUE(test::IsCriticalLine(output, "Stop: EarlyFinishNotification can be used by ParallelFor only.", "jobgroup_impl.cpp")) << output;
		GS::ReleaseGroup(group);
	}
	// The held first runner keeps the group from finishing by itself.
	JobGroupObject* group = NewGroup(JOBGROUP_ENQUEUER_TAKES_PART | JOBGROUP_FIRST_RUNNER_WAITS);
	ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_FALSE(Core(group)->condition.IsSet());
	// The notification sets the condition while the first runner is still held, so waiters can go
	// on before the group is done.
	EXPECT_EQ(GS::EarlyFinishNotification(group), 1);
	EXPECT_TRUE(Core(group)->condition.IsSet());
	// The enqueuer's wait releases the first runner; the finish does not trigger again.
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 2; }));
	// The trigger count stays 1, so the regular finish noticed that the condition had been set
	// early.
	EXPECT_EQ(Core(group)->condition.triggerCount.load(), 1);
	GS::ReleaseGroup(group);
}

TEST_F(JobGroups, FinishedObserversRunOnceWhenTheGroupFinishesOrAtOnceAfterwards)
{
	std::atomic<bool> open{false};
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	ASSERT_EQ(GS::AddJob(group, Record(GatedJob(open))), nullptr);
	std::atomic<int> observed{0};
	test::TestJob* early = MakeJob([&] {
		observed.fetch_add(1);
		return nullptr;
	});
	ASSERT_EQ(GS::AddGroupFinishedObserver(group, Record(early), nullptr), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_EQ(observed.load(), 0);
	open.store(true);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	EXPECT_TRUE(testkit::WaitUntil([&] { return observed.load() == 1; }));
	test::TestJob* late = MakeJob([&] {
		// Adding 10 instead of 1 tells the observers apart: 11 means that both ran exactly once.
		observed.fetch_add(10);
		return nullptr;
	});
	ASSERT_EQ(GS::AddGroupFinishedObserver(group, Record(late), nullptr), nullptr);
	// Checked without polling, because an observer added to a finished group has to run before the
	// call returns.
	EXPECT_EQ(observed.load(), 11);
	// The test's own references to the observers are still open and are dropped separately from
	// the group.
	Release(early);
	Release(late);
	GS::ReleaseGroup(group);
}

TEST_F(JobGroups, AJobOfAGroupIsRunningWhileItsGroupIs)
{
	std::atomic<bool> open{false};
	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	test::TestJob* job = GatedJob(open);
	ASSERT_EQ(GS::AddJob(group, Record(job)), nullptr);
	EXPECT_FALSE(TS::IsRunning(Record(job)));
	EXPECT_EQ(TS::GetJobGroup(Record(job)), group);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	// The job counts as running from the enqueue of its group, whether or not a worker has reached
	// it, so this needs no wait.
	EXPECT_TRUE(TS::IsRunning(Record(job)));
	open.store(true);
	EXPECT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
	EXPECT_FALSE(TS::IsRunning(Record(job)));
	// The group owns the job: a release of its last reference leaves it alive.
	Release(job);
	EXPECT_EQ(_destroyed.load(), 0);
	GS::ReleaseGroup(group);
	EXPECT_EQ(_destroyed.load(), 1);
}

// A worker running a job of one group enqueues another and keeps one of its
// jobs for itself; an outside thread enqueuing into a thread-less queue runs them all.
TEST_F(JobGroups, EnqueuerKeepsOneJobOnlyWhenItMayTakePart)
{
	std::atomic<int> ranByEnqueuer{0};
	// A plain variable is enough: it is written before the group is enqueued, and the group's jobs
	// read it afterwards.
	std::thread::id enqueuerId;
	auto makeGroup = [&](UInt32 flags, int jobs) {
		JobGroupObject* group = NewGroup(flags | JOBGROUP_RETAINED);
		for (int i = 0; i < jobs; ++i)
			GS::AddJob(group, Record(MakeJob([&] {
				if (std::this_thread::get_id() == enqueuerId)
					ranByEnqueuer.fetch_add(1);
				return nullptr;
			})));
		return group;
	};
	JobGroupObject* inner = makeGroup(JOBGROUP_ENQUEUER_TAKES_PART, 2);
	test::TestJob* outer = MakeJob([&] {
		enqueuerId = std::this_thread::get_id();
		// The group goes to the worker's own queue, and its flag lets the worker keep one of the
		// two jobs.
		GS::EnqueueGroup(inner, CurrentHandle());
		GS::WaitGroup(inner, 0, NO_TIMEOUT);
		return nullptr;
	});
	ASSERT_EQ(TS::Enqueue(Record(outer), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(outer), 0, NO_TIMEOUT));
	// At least one and not exactly one, since the worker may also pick up the second job while it
	// waits.
	EXPECT_GE(ranByEnqueuer.load(), 1);
	GS::ReleaseGroup(inner);
	Release(outer);

	ranByEnqueuer.store(0);
	enqueuerId = std::this_thread::get_id();
	JobGroupObject* local = makeGroup(0, 5);
	// A null queue has no threads, so all five jobs run on the caller inside EnqueueGroup and the
	// wait with timeout 0 succeeds.
	ASSERT_EQ(GS::EnqueueGroup(local, nullptr), 1);
	EXPECT_EQ(ranByEnqueuer.load(), 5);
	EXPECT_TRUE(GS::WaitGroup(local, 0, 0));
	GS::ReleaseGroup(local);
}

// An outside thread that takes part runs a job in place of the sleeping
// primary thread at most; afterwards the primary thread is free again.
TEST_F(JobGroups, AnOutsideEnqueuerGivesThePrimaryThreadBack)
{
	// Reads the queue's state right after each enqueue, before any wait: the thread must have
	// given the primary's place back by the time EnqueueGroup returns. Twenty rounds would show a
	// place that stays taken.
	CoreJobQueue* queue = GetDefaultQueue();
	for (int round = 0; round < 20; ++round)
	{
		JobGroupObject* group = NewGroup(JOBGROUP_RETAINED | JOBGROUP_ENQUEUER_TAKES_PART);
		for (int i = 0; i < 3; ++i)
			ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
		ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
		EXPECT_EQ(queue->extraThreadState.load(), 0);
		EXPECT_EQ(queue->primaryThread->blockState.load(), BLOCKSTATE::FREE);
		EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
		GS::ReleaseGroup(group);
	}
	EXPECT_EQ(_runs.load(), 60);
}

// While the outside thread runs the job it kept, it stands in for the blocked
// primary thread: it has the primary's index and new jobs avoid that thread.
TEST_F(JobGroups, AnOutsideEnqueuerRunsItsKeptJobInPlaceOfThePrimaryThread)
{
	CoreJobQueue* queue = GetDefaultQueue();
	CoreThread* primary = queue->primaryThread;
	for (int round = 0; round < 3; ++round)
	{
		// The caller can take the place of the primary thread just while that thread sleeps, so
		// each round waits until it does.
		ASSERT_TRUE(testkit::WaitUntil([&] { return !IsAwake(primary); }));
		std::thread::id ranOn;
		// The starting values differ from the expected ones, so a job that never ran can't pass
		// the checks.
		Int index = -1;
		Int32 extraState = -1;
		BLOCKSTATE primaryState = BLOCKSTATE::FREE;
		Bool primaryChosen = true;
		JobGroupObject* group = NewGroup(JOBGROUP_RETAINED | JOBGROUP_ENQUEUER_TAKES_PART);
		for (int i = 0; i < 2; ++i)
			ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
		// This job is added last, and it is the one the enqueuer keeps. It runs on the test thread
		// inside EnqueueGroup, so the captured variables need no lock.
		ASSERT_EQ(GS::AddJob(group, Record(MakeJob([&] {
			ranOn = std::this_thread::get_id();
			index = TS::GetCurrentThreadIndex();
			extraState = queue->extraThreadState.load();
			primaryState = primary->blockState.load();
			// With the primary marked HELPED, ChooseThread has to pick another thread for new
			// jobs.
			primaryChosen = ChooseThread(queue, nullptr) == primary;
			return nullptr;
		}))),
			nullptr);
		ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
		EXPECT_EQ(ranOn, std::this_thread::get_id());
		EXPECT_EQ(index, primary->index);
		EXPECT_EQ(extraState, 2);
		EXPECT_EQ(primaryState, BLOCKSTATE::HELPED);
		EXPECT_FALSE(primaryChosen);
		EXPECT_EQ(queue->extraThreadState.load(), 0);
		EXPECT_EQ(primary->blockState.load(), BLOCKSTATE::FREE);
		EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
		GS::ReleaseGroup(group);
	}
	EXPECT_EQ(_runs.load(), 9);
}

// A worker at wait depth 2 or more keeps the jobs of a group it enqueues into
// its own queue on its deque; deep in helping waits it runs them at once.
struct DeferCase
{
	// The wait depth at which the group is enqueued, the jobs run before EnqueueGroup returns, the
	// jobs then lying on the worker's deque, and the order in which the jobs ran.
	Int32 depth;
	Int ranDuringEnqueue;
	Int deferred;
	std::vector<Int> order;
};

// Found by GoogleTest through its name and parameter type; it prints the depth in place of the raw
// bytes of a case.
void PrintTo(const DeferCase& c, std::ostream* out)
{
	*out << "wait depth " << c.depth;
}

class GroupOfADeepWorker : public JobGroups, public ::testing::WithParamInterface<DeferCase>
{
protected:
	// One worker: nobody takes the jobs away.
	GroupOfADeepWorker() : JobGroups(1) {}

	// Runs `action` in a job at the given wait depth: each level enqueues the
	// next one and waits for it.
	test::TestJob* AtDepth(Int32 depth, std::function<void()>& action)
	{
		// With a single worker, a waiting job can go on only if that worker runs the next one
		// inside the wait, so each level adds one to its wait depth. AtDepth(2, action) enqueues
		// two further jobs, and the action runs in the innermost at depth 2.
		return MakeJob([this, depth, &action] {
			if (depth == 0)
			{
				action();
				return static_cast<ErrorInterface*>(nullptr);
			}
			test::TestJob* next = AtDepth(depth - 1, action);
			TS::Enqueue(Record(next), CurrentHandle());
			TS::Wait(Record(next), 0, NO_TIMEOUT);
			Release(next);
			return static_cast<ErrorInterface*>(nullptr);
		});
	}
};

TEST_P(GroupOfADeepWorker, KeepsTheGroupsJobsOnItsDequeOrRunsThemAtOnce)
{
	const DeferCase& c = GetParam();
	std::mutex lock;
	std::vector<Int> order;
	Int32 depth = -1;
	Int ranDuringEnqueue = -1;
	Int deferred = -1;
	std::function<void()> action = [&] {
		// The action runs on the worker, so its own thread record gives the depth and the deque
		// that the test compares.
		CoreThread* self = GetCurrentCoreThread();
		depth = self->waitDepth.load();
		JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
		for (Int i = 0; i < 3; ++i)
			ASSERT_EQ(GS::AddJob(group, Record(MakeJob([&lock, &order, i] {
				std::lock_guard<std::mutex> guard(lock);
				order.push_back(i);
				return static_cast<ErrorInterface*>(nullptr);
			}))),
				nullptr);
		ASSERT_EQ(GS::EnqueueGroup(group, CurrentHandle()), 1);
		{
			// Counted between the enqueue and the wait, because the wait runs whatever is left and
			// would hide the difference.
			std::lock_guard<std::mutex> guard(lock);
			ranDuringEnqueue = Int(order.size());
		}
		deferred = self->deque.GetCount();
		EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
		GS::ReleaseGroup(group);
	};
	test::TestJob* root = AtDepth(c.depth, action);
	ASSERT_EQ(TS::Enqueue(Record(root), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(root), 0, NO_TIMEOUT));
	Release(root);
	// Confirms that the nesting really reached the wanted wait depth before the other values are
	// judged.
	EXPECT_EQ(depth, c.depth);
	EXPECT_EQ(ranDuringEnqueue, c.ranDuringEnqueue);
	EXPECT_EQ(deferred, c.deferred);
	EXPECT_EQ(order, c.order);
}

// At depth 1 the jobs are neither run at once nor on the deque; from depth 2 all three lie on the
// deque and later run in the order they were added. At MAX_HELPING_WAIT_DEPTH they run within the
// enqueue, last one first, hence {2, 1, 0}.
INSTANTIATE_TEST_SUITE_P(Depths, GroupOfADeepWorker,
	::testing::Values(DeferCase{1, 0, 0, {0, 1, 2}}, DeferCase{2, 0, 3, {0, 1, 2}}, DeferCase{5, 0, 3, {0, 1, 2}},
		DeferCase{MAX_HELPING_WAIT_DEPTH, 3, 0, {2, 1, 0}}));

// Growth that fails gives an out-of-memory error and destroys what was handed over.
TEST_F(JobGroups, FailedGrowthGivesOutOfMemoryAndDestroysTheJobs)
{
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(NewGroup(), nullptr);

	JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
	test::TestJob* single = MakeJob();
	// The failure is armed after MakeJob, so it hits the group's growth and not the memory of the
	// job itself.
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(GS::AddJob(group, Record(single)), outOfMemoryErrorClass));
	EXPECT_EQ(_destroyed.load(), 1);

	const Int stride = Int(sizeof(test::TestJob));
	auto* storage = static_cast<test::TestJob*>(systemMethodTable.Alloc(2 * stride, TARVO_SOURCE_LOCATION));
	for (int i = 0; i < 2; ++i)
		new (&storage[i]) test::TestJob{{nullptr, &test::TestJob::operations, {nullptr}}, &_runs, &_destroyed, {}, "TestJob", 0};
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(GS::AddJobs(group, Record(&storage[0]), storage, 2, stride), outOfMemoryErrorClass));
	// The single job and both jobs of the array make 3, so a failed AddJobs takes over the array
	// just like a successful one.
	EXPECT_EQ(_destroyed.load(), 3);

	JobGroupObject* subGroup = NewGroup();
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(GS::AddSubGroup(group, subGroup), outOfMemoryErrorClass));
	// One COUNT_STEP is the caller's single reference: the failed call left none behind, and the
	// sub-group still belongs to the test.
	EXPECT_EQ(CountedBlockHeader::Of(subGroup)->Count().load(), CountedBlockHeader::COUNT_STEP);
	GS::ReleaseGroup(subGroup);

	test::TestJob* observer = MakeJob();
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(GS::AddGroupFinishedObserver(group, Record(observer), nullptr), outOfMemoryErrorClass));
	// A refused observer isn't destroyed by the call, so the test releases it; it is the fourth
	// destroyed job, and the last one added is the fifth.
	Release(observer);

	// The group is still whole: a job added now runs.
	ASSERT_EQ(GS::AddJob(group, Record(MakeJob())), nullptr);
	ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
	EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
	EXPECT_EQ(_runs.load(), 1);
	GS::ReleaseGroup(group);
	EXPECT_EQ(_destroyed.load(), 5);
}

// Many jobs raise errors and groups are cancelled while they finish.
TEST_F(JobGroups, CancelRacingCompletionAndManyErrorsLoseNothing)
{
	for (int round = 0; round < 20; ++round)
	{
		JobGroupObject* group = NewGroup(JOBGROUP_RETAINED);
		for (int i = 0; i < 64; ++i)
			GS::AddJob(group, Record(MakeJob([] { return MakeJobError(TARVO_SOURCE_LOCATION, "failed"); })));
		// The run counter goes on over all rounds, so the start value tells whether any job of
		// this round ran before the cancel.
		const Int before = _runs.load();
		ASSERT_EQ(GS::EnqueueGroup(group, DefaultWorkerHandle()), 1);
		std::thread canceller([&] { GS::CancelGroup(group); });
		EXPECT_TRUE(GS::WaitGroup(group, 0, NO_TIMEOUT));
		// The canceller still uses the group after the wait may have returned, so it has to end
		// before the release.
		canceller.join();
		// Cancelled jobs are skipped; any job that ran left its error.
		if (_runs.load() > before)
		{
			EXPECT_NE(GS::GetGroupResult(group, 0, 0), nullptr);
		}
		GS::ReleaseGroup(group);
	}
	// 20 rounds of 64 give 1280: skipped jobs are destroyed just like those that ran.
	EXPECT_EQ(_destroyed.load(), 20 * 64);
}

} // namespace
} // namespace tarvo
