// Running, deferring, draining and blocking the jobs of a thread record.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "memory/memorytestsupport.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"

namespace tarvo
{
namespace
{

// Drives one thread record by hand, so that each step of a job's way can be seen on its own: a job
// enters the inbox or the deque, TakeLocalJob takes it out, and RunJob runs it, finishes it and
// drops the enqueue reference. The fixture's record and run counter are shared by the helpers and
// the test bodies. A job that a test takes out must still be run, unless a drain has already
// released it, because the destructor expects no live block. Tests that store a made-up OS thread
// in a record clear it again before that record is released, except where the stop itself is
// tested.
class CoreThreads : public ::testing::Test
{
protected:
	CoreThreads()
	{
		// Tests compare currentJob with the idle marker, so the marker is set up before the record
		// exists.
		InitIdleMarker();
		_thread = NewCoreThread(nullptr, nullptr, 0, THREADPRIORITY_LOW);
	}
	~CoreThreads() override
	{
		// The record goes first, then the pool of job records, then the thread contexts; only
		// after these can the count be zero. The system table is a member, so it is still there to
		// be asked.
		ReleaseCoreThread(_thread);
		coreJobPool.Destroy();
		internal::ResetThreadContexts();
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	// A job with one reference for the queue, as an enqueue leaves it.
	CoreJob* Job(UInt flags = 0, const char* name = "TestJob")
	{
		// Every job made here adds to the one counter, so a test reads from _runs how many of its
		// jobs really ran.
		auto* job = test::TestJob::Make(&_runs);
		job->flags = flags;
		job->name = name;
		_jobs.push_back(job);
		return GetCoreJob(job->Interface());
	}

	// Declared first, so it is built before the other members and destroyed after them.
	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
	CoreThread* _thread = nullptr;
	std::atomic<Int> _runs{0};
	// Plain pointers that hold no reference: an entry dangles once its job has been run or drained
	// and must not be followed then.
	std::vector<test::TestJob*> _jobs;
};

TEST_F(CoreThreads, ARawThreadSeesThePlaceholderAndIsNotTheMainThread)
{
	// Lives on the stack, so it has to be unregistered as the placeholder before Destruct at the
	// end.
	CoreThread placeholder;
	ASSERT_TRUE(placeholder.Init(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT));
	SetPlaceholderThread(&placeholder);
	SetMainThreadContext(_thread);
	ASSERT_TRUE(CreateCurrentThreadKey());
	SetCurrentCoreThread(_thread);
	EXPECT_TRUE(IsMainCoreThread());
	CoreThread* seen = nullptr;
	Bool main = true;
	// This thread never sets a record of its own. It therefore reads the placeholder, and since
	// the main context is _thread, it is not the main thread.
	std::thread raw([&] {
		seen = GetCurrentCoreThread();
		main = IsMainCoreThread();
	});
	raw.join();
	EXPECT_EQ(seen, &placeholder);
	EXPECT_FALSE(main);
	// The record set for this thread wins over the fallback passed in.
	EXPECT_EQ(GetCurrentCoreThreadOr(&placeholder), _thread);
	SetCurrentCoreThread(nullptr);
	DeleteCurrentThreadKey();
	SetMainThreadContext(nullptr);
	SetPlaceholderThread(nullptr);
	placeholder.Destruct();
}

// A record set before the key was deleted, or made anew, is not read back:
// the thread system that set it may have freed it.
TEST_F(CoreThreads, ARecordSetUnderAnEarlierKeyReadsAsUnset)
{
	CoreThread placeholder;
	ASSERT_TRUE(placeholder.Init(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT));
	SetPlaceholderThread(&placeholder);
	ASSERT_TRUE(CreateCurrentThreadKey());
	SetCurrentCoreThread(_thread);
	ASSERT_EQ(GetCurrentCoreThread(), _thread);
	// Deleting the key is enough to forget the record; the thread did not reset it to null.
	DeleteCurrentThreadKey();
	EXPECT_EQ(GetCurrentCoreThread(), &placeholder);
	// Without a key nothing is kept.
	SetCurrentCoreThread(_thread);
	// Neither the record set under the first key nor the one set while there was no key shows up
	// under the new one.
	ASSERT_TRUE(CreateCurrentThreadKey());
	EXPECT_EQ(GetCurrentCoreThread(), &placeholder);
	SetCurrentCoreThread(_thread);
	// Made anew without a delete in between, which must also drop what was set before.
	ASSERT_TRUE(CreateCurrentThreadKey());
	EXPECT_EQ(GetCurrentCoreThread(), &placeholder);
	// With nothing set under this key, the caller's own fallback is returned and not the
	// registered placeholder.
	EXPECT_EQ(GetCurrentCoreThreadOr(_thread), _thread);
	DeleteCurrentThreadKey();
	SetPlaceholderThread(nullptr);
	placeholder.Destruct();
}

TEST_F(CoreThreads, AJobCancelledBeforeItsTurnIsNotRunButFinished)
{
	CoreJob* job = Job();
	// RunJob drops the enqueue reference even for a cancelled job. The second reference keeps the
	// job alive for the checks: the count goes from 1 to 2, RunJob takes it to 1, and the release
	// at the end frees it.
	AddReference(job->job);
	job->state->cancelled.store(1);
	RunJob(_thread, job);
	EXPECT_EQ(_runs.load(), 0);
	EXPECT_TRUE(job->state->IsFinished());
	EXPECT_EQ(job->state->result.load(), nullptr);
	// The slot is back at the idle marker, so the record does not look busy with a job that was
	// skipped.
	EXPECT_EQ(_thread->currentJob.load(), GetIdleMarker());
	ReleaseJobReference(job->job);
}

TEST_F(CoreThreads, ARunJobIsFinishedAndItsEnqueueReferenceDropped)
{
	// Made without Job(), which passes no destruction counter. The count of 1 shows that RunJob
	// dropped the last reference, so neither the job nor its record may be touched afterwards.
	std::atomic<Int> destroyed{0};
	auto* object = test::TestJob::Make(&_runs, &destroyed);
	CoreJob* job = GetCoreJob(object->Interface());
	RunJob(_thread, job);
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_EQ(destroyed.load(), 1);
}

// One wait depth and whether a job arriving at that depth is pushed to the deque instead of being
// run at once.
struct DeferCase
{
	Int32 depth;
	Bool deferred;
};

// GoogleTest finds this by its name and prints the depth in place of the raw bytes of the case.
void PrintTo(const DeferCase& c, std::ostream* out)
{
	*out << c.depth;
}

class Defer : public CoreThreads, public ::testing::WithParamInterface<DeferCase>
{
};

TEST_P(Defer, DefersUpToWaitDepthSixtyThree)
{
	CoreJob* job = Job();
	_thread->waitDepth.store(GetParam().depth);
	// Either way the slot must read as before: a deferred job never enters it, and a job run at
	// once has to put back what it found.
	CoreJob* before = _thread->currentJob.load();
	RunOrDeferJob(_thread, job, true);
	EXPECT_EQ(_thread->deque.GetCount(), GetParam().deferred ? 1 : 0);
	EXPECT_EQ(_runs.load(), GetParam().deferred ? 0 : 1);
	EXPECT_EQ(_thread->currentJob.load(), before);
	// A deferred job still holds its enqueue reference, so it is run here to give it up.
	if (GetParam().deferred)
		RunJob(_thread, TakeLocalJob(_thread));
	_thread->waitDepth.store(0);
}

// 63 is the last depth that defers, leaving one job in the deque and no run; 64 is the first that
// runs at once, leaving the deque empty and one run.
INSTANTIATE_TEST_SUITE_P(Depths, Defer, ::testing::Values(DeferCase{0, true}, DeferCase{63, true}, DeferCase{64, false}));

TEST_F(CoreThreads, LocalWorkIsTheNewestOfTheDequeThenTheOldestOfTheInbox)
{
	// The job in the deque is queued last and yet comes out first, ahead of both inbox jobs, which
	// then follow in the order they went in. The load of 3 counts both queues.
	CoreJob* first = Job();
	CoreJob* second = Job();
	CoreJob* pushed = Job();
	ASSERT_TRUE(_thread->inbox.Enqueue(first));
	ASSERT_TRUE(_thread->inbox.Enqueue(second));
	ASSERT_TRUE(_thread->deque.Push(pushed));
	EXPECT_EQ(_thread->GetLoad(), 3);
	EXPECT_EQ(TakeLocalJob(_thread), pushed);
	EXPECT_EQ(TakeLocalJob(_thread), first);
	EXPECT_EQ(TakeLocalJob(_thread), second);
	EXPECT_EQ(TakeLocalJob(_thread), nullptr);
	for (CoreJob* job : {first, second, pushed})
		RunJob(_thread, job);
}

// The parameter is the drain's cancelAll: false spares the jobs marked to run to their end, true
// cancels those too.
class Drain : public CoreThreads, public ::testing::WithParamInterface<Bool>
{
};

TEST_P(Drain, CancelsQueuedJobsAndKeepsThoseThatMayRunToTheirEnd)
{
	const Bool cancelAll = GetParam();
	CoreJob* plain = Job(0, "plain");
	CoreJob* keepA = Job(JOBFLAG_RUN_TO_END, "keepA");
	CoreJob* keepB = Job(JOBFLAG_RUN_TO_END, "keepB");
	// The plain job sits between the two kept ones, so the drain has to get past a kept job to
	// cancel it and must go on after it.
	for (CoreJob* job : {keepA, plain, keepB})
		ASSERT_TRUE(_thread->inbox.Enqueue(job));
	// The cancelled job is released by the drain: its line is known beforehand.
	const std::string plainLine = "Cancelling JobInterface " + test::PointerText(plain->job) + " plain\n";
	::testing::internal::CaptureStderr();
	DrainOwnQueue(_thread, cancelAll, true);
	const std::string output = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(output.find(plainLine), std::string::npos) << output;
	// The name of a job that may run to its end appears in the output just when that job was
	// cancelled as well.
	EXPECT_EQ(output.find("keepA") != std::string::npos, cancelAll) << output;
	if (cancelAll)
	{
		// All three jobs were cancelled and released by the drain, so there is nothing left to
		// run.
		EXPECT_EQ(_thread->inbox.ApproximateCount(), 0);
		return;
	}
	// The spared jobs are back in the inbox in their old order, keepA before keepB.
	EXPECT_EQ(_thread->inbox.TryDequeue(), keepA);
	EXPECT_EQ(_thread->inbox.TryDequeue(), keepB);
	for (CoreJob* job : {keepA, keepB})
		RunJob(_thread, job);
}

INSTANTIATE_TEST_SUITE_P(Modes, Drain, ::testing::Bool());

TEST_F(CoreThreads, ADrainThatCannotKeepAJobStopsAndLeavesTheRestQueued)
{
	CoreJob* keep = Job(JOBFLAG_RUN_TO_END);
	CoreJob* plain = Job();
	ASSERT_TRUE(_thread->inbox.Enqueue(keep));
	ASSERT_TRUE(_thread->inbox.Enqueue(plain));
	// Armed only once both jobs are made and queued, so that the failure meets the drain and not
	// the setup.
	_system.FailNextAllocations(1);
	const std::string output = test::Capture([&] { DrainOwnQueue(_thread, false, false); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop", "corethreadjobs.cpp")) << output;
	// The inbox held keep, then plain. The drain took keep out, could not hold it aside and put it
	// back at the end, so plain is now first. It stopped there, which is why plain was not
	// cancelled.
	EXPECT_EQ(_thread->inbox.TryDequeue(), plain);
	EXPECT_EQ(_thread->inbox.TryDequeue(), keep);
	EXPECT_FALSE(plain->state->cancelled.load());
	for (CoreJob* job : {plain, keep})
		RunJob(_thread, job);
}

TEST_F(CoreThreads, BlockingARecordWhoseEndingReasonIsSetButNotBlockedAsserts)
{
	// An ending reason without a blocked state is a combination that a cancelling block does not
	// accept. It asserts, but still raises the reason from 1 to 2.
	_thread->endingReason.store(1);
	const std::string output = test::Capture([&] { BlockThread(_thread, true, false); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Assertion failed: Thread must already be blocked here.", "corethreadjobs.cpp")) << output;
	EXPECT_EQ(_thread->endingReason.load(), 2);
}

TEST_F(CoreThreads, BlockingTakesTheBlockStateAndDrains)
{
	CoreJob* job = Job();
	ASSERT_TRUE(_thread->inbox.Enqueue(job));
	// Blocking without cancel leaves the reason at 1. The queued job is not marked to run to its
	// end, so the drain cancels it and no run is counted.
	BlockThread(_thread, false, false);
	EXPECT_EQ(_thread->blockState.load(), BLOCKSTATE::BLOCKED);
	EXPECT_EQ(_thread->endingReason.load(), 1);
	EXPECT_EQ(_thread->inbox.ApproximateCount(), 0);
	EXPECT_EQ(_runs.load(), 0);
	// A second block without cancel changes nothing and meets no assertion.
	const std::string output = test::Capture([&] { BlockThread(_thread, false, false); });
	EXPECT_EQ(output, "");
	_thread->blockState.store(BLOCKSTATE::FREE);
}

TEST_F(CoreThreads, StartingABlockedRecordWithoutAnEndingReasonWakesNobody)
{
	// With a block state but no ending reason the start reports success, yet it neither triggers
	// the wake state nor makes an OS thread.
	_thread->blockState.store(BLOCKSTATE::HELPED);
	EXPECT_TRUE(StartCoreThread(_thread));
	EXPECT_EQ(_thread->wakeState.triggerCount.load(), 0);
	EXPECT_EQ(_thread->osThread.load(), pthread_t(0));
	_thread->blockState.store(BLOCKSTATE::FREE);
}

TEST_F(CoreThreads, StartingAnEndingRecordWithoutOsThreadCancelsItsJobs)
{
	// Marked to run to its end, and still cancelled: a record that is ending and has no OS thread
	// has nobody left to run it.
	CoreJob* job = Job(JOBFLAG_RUN_TO_END, "queued");
	ASSERT_TRUE(_thread->inbox.Enqueue(job));
	_thread->endingReason.store(2);
	::testing::internal::CaptureStderr();
	EXPECT_FALSE(StartCoreThread(_thread));
	const std::string output = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(output.find(" queued\n"), std::string::npos) << output;
	EXPECT_EQ(_thread->inbox.ApproximateCount(), 0);
	EXPECT_EQ(_runs.load(), 0);
}

TEST_F(CoreThreads, AHandOverNeedsAnIdleRecordThatRunsAnOsThread)
{
	CoreThread* target = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_LOW);
	// Refused, because the record has no OS thread yet.
	EXPECT_FALSE(HandOverCoreThread(_thread, target, true));
	// The test's own thread stands in for a worker; no code of the record runs on it.
	_thread->osThread.store(pthread_self());
	EXPECT_TRUE(HandOverCoreThread(_thread, target, true));
	EXPECT_EQ(_thread->handOverState.load(), HANDOVER::HAND_OVER);
	EXPECT_EQ(_thread->handOverTarget, target);
	EXPECT_EQ(_thread->wakeState.triggerCount.load(), 1);
	// A second hand-over while one is pending is refused.
	EXPECT_FALSE(HandOverCoreThread(_thread, target, true));
	// Both fields go back by hand, as no worker takes up the hand-over, and a record may not be
	// freed while it has an OS thread.
	_thread->handOverState.store(HANDOVER::RUNNING);
	_thread->osThread.store(0);
	// One release for the creation and one for the reference that the accepted hand-over took. The
	// refused attempts took none.
	ReleaseCoreThread(target);
	ReleaseCoreThread(target);
}

TEST_F(CoreThreads, PeekingAtARecordWithoutOsThreadFindsNoJob)
{
	CoreJob* job = Job();
	_thread->currentJob.store(job);
	void* key = nullptr;
	CoreJob* seen = nullptr;
	// The peek succeeds but reports no job, although the slot holds one: without an OS thread the
	// slot is not believed.
	EXPECT_TRUE(PeekCurrentJob(_thread, &key, &seen));
	EXPECT_EQ(seen, nullptr);
	_thread->currentJob.store(GetIdleMarker());
	RunJob(_thread, job);
}

TEST_F(CoreThreads, PeekingAtARunningRecordTakesAReferenceAndReadsTheIdleMarkerAsNone)
{
	CoreJob* job = Job();
	// Any value other than the caller's own will do, so that the record seems to run on another
	// thread.
	_thread->osThread.store(pthread_self() + 1);
	_thread->currentJob.store(job);
	void* key = nullptr;
	CoreJob* seen = nullptr;
	EXPECT_TRUE(PeekCurrentJob(_thread, &key, &seen));
	EXPECT_EQ(seen, job);
	EXPECT_EQ(key, nullptr);
	// Counts go in units of COUNT_STEP: one for the enqueue and one taken by the peek, which the
	// caller has to release.
	EXPECT_EQ(CountedBlockHeader::Of(job->job)->Count().load(), 2 * CountedBlockHeader::COUNT_STEP);
	ReleaseJobReference(job->job);
	_thread->currentJob.store(GetIdleMarker());
	// An idle record is a success with a null job, and there is no reference to give back.
	EXPECT_TRUE(PeekCurrentJob(_thread, &key, &seen));
	EXPECT_EQ(seen, nullptr);
	_thread->osThread.store(0);
	RunJob(_thread, job);
}

// A reader holding the record still may have read the job it is taking a
// reference to: the worker's change of the slot completes only after it.
TEST_F(CoreThreads, AWorkerChangingItsSlotWaitsForAReaderThatHoldsTheRecord)
{
	CoreJob* job = Job();
	_thread->osThread.store(pthread_self() + 1);
	_thread->currentJob.store(job);
	// From here the test is the reader that holds the record, until ResumeCoreThread lets go of
	// it.
	ASSERT_TRUE(SuspendCoreThread(_thread));
	std::atomic<Bool> changed{false};
	std::thread worker([&] {
		SetCurrentJobSlot(_thread, GetIdleMarker());
		changed.store(true);
	});
	// Gives the worker time to reach the slot change. A worker that starts late cannot make the
	// check fail.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(changed.load());
	// Must come before the join, or the worker would wait for the record forever.
	EXPECT_TRUE(ResumeCoreThread(_thread));
	worker.join();
	EXPECT_TRUE(changed.load());
	EXPECT_EQ(_thread->currentJob.load(), GetIdleMarker());
	_thread->osThread.store(0);
	RunJob(_thread, job);
}

TEST_F(CoreThreads, AnUnknownHandOverStateStopsAndEndsTheRecord)
{
	CoreThread* record = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_LOW);
	record->osThread.store(pthread_self());
	record->handOverState.store(static_cast<HANDOVER>(3));
	// Starts as the record itself, so the null seen later can only come from RunCoreThread.
	CoreThread* next = record;
	const std::string output = test::Capture([&] { next = RunCoreThread(record); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: Safety check: Thread should not terminate", "coreworker.cpp")) << output;
	EXPECT_EQ(next, nullptr);
	// RunCoreThread clears the OS thread on its way out, and so the release below does not stop.
	EXPECT_EQ(record->osThread.load(), pthread_t(0));
	record->handOverState.store(HANDOVER::RUNNING);
	ReleaseCoreThread(record);
}

TEST_F(CoreThreads, ARecordFreedWithAnOsThreadStops)
{
	CoreThread* record = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_LOW);
	record->osThread.store(pthread_self());
	// The stop is only reported here and the release goes on: no second release follows, and the
	// fixture still finds no live block.
	const std::string output = test::Capture([&] { ReleaseCoreThread(record); });
	EXPECT_TRUE(test::IsCriticalLine(output,
		"Stop: The thread handle must have been set to nullptr at the end of CoreThread::operator ()", "corethread.cpp"))
		<< output;
}

TEST_F(CoreThreads, ARecordFreesItsCrashContextsWithIt)
{
	// The baseline already includes the fixture's record, so an equal count at the end means that
	// the new record and both of its blocks are gone.
	const Int live = _system.GetLiveBlockCount();
	CoreThread* record = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_LOW);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->crashContexts.GetCount(), 0);
	for (UInt i = 0; i < 257; ++i)
		ASSERT_NE(record->crashContexts.Append({record, i}), nullptr);
	// The 257th entry opens a second block of 256.
	EXPECT_EQ(record->crashContexts.GetBlocksInUse(), 2);
	EXPECT_EQ(record->crashContexts.At(256)->value, 256u);
	ReleaseCoreThread(record);
	EXPECT_EQ(_system.GetLiveBlockCount(), live);
}

TEST_F(CoreThreads, JobsOfTheInterruptedKindAreSetAsideForTheRunAndComeBackNewestFirst)
{
	// A second kind of job: the same operations under another table.
	static const JobOperations otherKind = test::TestJob::operations;
	// The other table is a copy with the same functions, so only its address tells the two kinds
	// apart.
	auto kind = [](CoreJob* job, const JobOperations* operations) {
		job->job->operations = operations;
		return job;
	};
	CoreJob* interrupted = Job();
	CoreJob* sameA = Job(0, "sameA");
	CoreJob* sameB = Job(0, "sameB");
	CoreJob* other = kind(Job(0, "other"), &otherKind);
	CoreJob* taken = nullptr;
	CoreJob* run = kind(Job(), &otherKind);
	// Relies on the job interface lying at the very start of the test job.
	auto* runObject = reinterpret_cast<test::TestJob*>(run->job);
	// Runs inside ExecuteJob while the interrupted job is still the outer one. Looking for work,
	// TakeLocalJob sets sameA aside, as it is of the interrupted kind, and returns other.
	runObject->action = [&]() -> ErrorInterface* {
		for (CoreJob* job : {sameA, other, sameB})
			EXPECT_TRUE(_thread->inbox.Enqueue(job));
		taken = TakeLocalJob(_thread);
		return nullptr;
	};
	_thread->currentJob.store(interrupted);
	ExecuteJob(_thread, run, 1);
	EXPECT_EQ(taken, other);
	EXPECT_EQ(_thread->index, 0);
	// After the nested run the slot holds the interrupted job again.
	EXPECT_EQ(_thread->currentJob.load(), interrupted);
	EXPECT_EQ(_thread->registeredGroups.count, 0);
	// Given back to the inbox, newest first.
	EXPECT_EQ(TakeLocalJob(_thread), sameB);
	EXPECT_EQ(TakeLocalJob(_thread), sameA);
	EXPECT_EQ(TakeLocalJob(_thread), nullptr);
	_thread->currentJob.store(GetIdleMarker());
	// The nested job is not in this list, because ExecuteJob has finished and released it.
	for (CoreJob* job : {interrupted, sameA, sameB, other})
		RunJob(_thread, job);
}

TEST_F(CoreThreads, ManySetAsideJobsAreDrainedSixteenMovesAtATime)
{
	CoreJob* interrupted = Job();
	std::vector<CoreJob*> same;
	for (int i = 0; i < 40; ++i)
		same.push_back(Job());
	static const JobOperations otherKind = test::TestJob::operations;
	CoreJob* run = Job();
	run->job->operations = &otherKind;
	reinterpret_cast<test::TestJob*>(run->job)->action = [&]() -> ErrorInterface* {
		for (CoreJob* job : same)
			EXPECT_TRUE(_thread->inbox.Enqueue(job));
		// All 40 jobs are of the interrupted kind, so each is set aside and nothing is left to
		// take.
		EXPECT_EQ(TakeLocalJob(_thread), nullptr);
		return nullptr;
	};
	_thread->currentJob.store(interrupted);
	ExecuteJob(_thread, run, 1);
	// The end of the run moves only 16 of the 40 back to the inbox. The other 24 stay in one group
	// and return while the loop below keeps taking.
	EXPECT_EQ(_thread->inbox.ApproximateCount(), 16);
	EXPECT_EQ(_thread->setAsideGroups.count, 1);
	std::vector<CoreJob*> order;
	while (CoreJob* job = TakeLocalJob(_thread))
		order.push_back(job);
	ASSERT_EQ(order.size(), same.size());
	// Every job comes back once.
	std::vector<CoreJob*> sorted = order;
	// The order of return is not fixed here, so both lists are sorted by address; a lost or
	// doubled job would still show.
	std::sort(sorted.begin(), sorted.end());
	std::vector<CoreJob*> expected = same;
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(sorted, expected);
	EXPECT_EQ(_thread->setAsideGroups.count, 0);
	_thread->currentJob.store(GetIdleMarker());
	for (CoreJob* job : order)
		RunJob(_thread, job);
	RunJob(_thread, interrupted);
}

TEST_F(CoreThreads, ResumingARecordWithoutOsThreadStops)
{
	// Taken by hand, so that the resume has a held lock to give up. It must unlock on the failing
	// path too, or the next user of the record would hang.
	_thread->recordLock.Lock();
	const std::string output = test::Capture([&] { EXPECT_FALSE(ResumeCoreThread(_thread)); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: Resume failed", "corethreadjobs.cpp")) << output;
	EXPECT_FALSE(_thread->recordLock.IsLocked());
}

} // namespace
} // namespace tarvo
