// The thread system started and stopped as the kernel does it: workers get OS
// threads only when work arrives, and the stop leaves no thread and no block.
#include <gtest/gtest.h>

#include <ostream>
#include <dirent.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "thread/threadtestsupport.h"
#include "implementation/jobs/jobgroup_impl.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/jobs/threadservices_impl.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "thread/epoch.h"
#include "thread/runloopwake.h"
#include "thread/threadsystem.h"

namespace tarvo
{
namespace
{

// Counts the OS threads of this process: Linux keeps one directory entry per thread here, and the
// dot entries are left out. If the directory cannot be opened, the result is 0.
int CountTasks()
{
	int count = 0;
	if (DIR* tasks = opendir("/proc/self/task"))
	{
		while (dirent* entry = readdir(tasks))
			count += entry->d_name[0] != '.';
		closedir(tasks);
	}
	return count;
}

using testkit::WaitUntil;

// Runs the real thread system on a counting system table. The tests start it themselves and stop
// it with StopCoreThreads followed by FreeCoreThreadGlobals, before they check blocks and threads.
// Signal actions are saved here because the start changes them for the whole process.
class ThreadSystem : public ::testing::Test
{
protected:
	ThreadSystem()
	{
		// Sanitizer runtimes start a helper thread with the first thread: start it before counting.
		std::thread([] {}).join();
		sigaction(SIGPIPE, nullptr, &_savedPipe);
		sigaction(SIGINT, nullptr, &_savedInterrupt);
	}
	~ThreadSystem() override
	{
		sigaction(SIGPIPE, &_savedPipe, nullptr);
		sigaction(SIGINT, &_savedInterrupt, nullptr);
	}

	// Makes a job, queues it and drops the creator's reference. The queue holds its own, so the
	// job is destroyed after its run or its cancellation, and _destroyed counts that.
	void Enqueue(std::function<ErrorInterface*()> action = {})
	{
		auto* job = test::TestJob::Make(&_runs, &_destroyed, std::move(action));
		EnqueueJob(GetDefaultQueue(), GetCurrentCoreThread(), GetCoreJob(job->Interface()));
		ReleaseJobReference(job->Interface());
	}

	// A job that runs until it sees its cancellation (about two seconds at most).
	test::TestJob* MakeSpinner(std::atomic<bool>& started, std::atomic<bool>& sawCancel)
	{
		// Both flags are captured by reference, so they must outlive the job. A test has to stop
		// the system before they go out of scope.
		return test::TestJob::Make(&_runs, &_destroyed, [&started, &sawCancel]() -> ErrorInterface* {
			started.store(true);
			CoreJob* self = GetCurrentJob();
			// 2000 rounds of one millisecond bound the wait, so a cancellation that does not
			// arrive gives a failed check and not a hanging test.
			for (int i = 0; i < 2000 && !self->state->cancelled.load(); ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			// Reads the state again instead of relying on the loop, which also ends when its
			// rounds run out.
			sawCancel.store(self->state->cancelled.load() != 0);
			return nullptr;
		});
	}

	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
	std::atomic<Int> _runs{0};
	std::atomic<Int> _destroyed{0};
	struct sigaction _savedPipe = {};
	struct sigaction _savedInterrupt = {};
};

TEST_F(ThreadSystem, StartsWithoutOsThreadsRunsJobsAndStopsClean)
{
	const int before = CountTasks();
	ASSERT_TRUE(InitCoreThreads(5));
	EXPECT_EQ(GetDefaultQueue()->threads.count, 5);
	EXPECT_TRUE(IsMainCoreThread());
	// The five workers exist as records by now, but none has an OS thread before a job arrives.
	EXPECT_EQ(CountTasks(), before);
	constexpr Int JOBS = 1000;
	for (Int i = 0; i < JOBS; ++i)
		Enqueue();
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == JOBS; }));
	EXPECT_GT(CountTasks(), before);
	StopCoreThreads();
	FreeCoreThreadGlobals();
	EXPECT_EQ(_destroyed.load(), JOBS);
	EXPECT_EQ(GetRunningThreadCount(), 0);
	// Waits instead of comparing at once: a thread may have left the system's own count a moment
	// before the kernel removes its entry.
	EXPECT_TRUE(WaitUntil([&] { return CountTasks() == before; }));
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

// Forty jobs of 5 milliseconds need well over 60 milliseconds on three workers. The stop follows
// directly after the last enqueue and so meets jobs that are running and jobs that still wait.
TEST_F(ThreadSystem, StopAndFreeWhileJobsAreStillRunning)
{
	const int before = CountTasks();
	ASSERT_TRUE(InitCoreThreads(3));
	constexpr Int JOBS = 40;
	for (Int i = 0; i < JOBS; ++i)
		Enqueue([]() -> ErrorInterface* {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			return nullptr;
		});
	::testing::internal::CaptureStderr();
	StopCoreThreads();
	FreeCoreThreadGlobals();
	::testing::internal::GetCapturedStderr();
	// Every job either ran or was cancelled, and every one was released.
	EXPECT_EQ(_destroyed.load(), JOBS);
	// How many jobs got to run depends on timing, so there is just an upper bound; the number
	// destroyed has to be exact.
	EXPECT_LE(_runs.load(), JOBS);
	EXPECT_TRUE(WaitUntil([&] { return CountTasks() == before; }));
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

// Calls the worker fill directly on a local queue. The limit of 1 + 2 * 4 = 9 allocations covers
// the array and four blocks for each of two records, so the tenth one fails.
TEST_F(ThreadSystem, AFailedWorkerFillLeavesOnlyRealRecordsAndFailsTheStart)
{
	CoreJobQueue queue;
	queue.Init("Test Queue");
	// The thread array and two records (record, deque, group-stack blocks) fit; the third record fails.
	_system.FailAllocationsAfter(1 + 2 * 4);
	EXPECT_FALSE(InitQueueThreads(&queue, THREADPRIORITY_LOW, 3, nullptr));
	_system.StopFailing();
	// The count has to tell the records really made and not the three asked for, since other code
	// walks the array up to it.
	EXPECT_EQ(queue.threads.count, 2);
	for (Int i = 0; i < queue.threads.count; ++i)
		EXPECT_NE(queue.threads.items[i], nullptr);
	// The queue is local and the thread system was not started, so no stop will free these records
	// or their array.
	for (Int i = 0; i < queue.threads.count; ++i)
		ReleaseCoreThread(queue.threads.items[i]);
	systemMethodTable.Free(queue.threads.items);
	internal::ResetThreadContexts();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(ThreadSystem, CancellingAllJobsIsForTheDefaultQueueOnly)
{
	CoreJobQueue other;
	other.Init("Other");
	::testing::internal::CaptureStdout();
	// The call on another queue must end with the message; it is made without a started system.
	CancelAllJobs(&other, false);
	const std::string output = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(output.find("Stop: Call for main context only"), std::string::npos) << output;
}

struct CancelAllCase
{
	UInt jobFlags;
	// The second argument of CancelAllJobs; true also cancels jobs that carry JOBFLAG_RUN_TO_END.
	Bool flag;
	Bool cancelled;
};

void PrintTo(const CancelAllCase& c, std::ostream* out)
{
	*out << c.jobFlags << "/" << c.flag;
}

class CancelAll : public ThreadSystem, public ::testing::WithParamInterface<CancelAllCase>
{
};

TEST_P(CancelAll, ARunningJobIsCancelledAndAwaitedUnlessItMayRunToItsEnd)
{
	ASSERT_TRUE(InitCoreThreads(1));
	std::atomic<bool> started{false};
	std::atomic<bool> sawCancel{false};
	auto* job = MakeSpinner(started, sawCancel);
	job->flags = GetParam().jobFlags;
	job->name = "Spinner";
	EnqueueJob(GetDefaultQueue(), GetCurrentCoreThread(), GetCoreJob(job->Interface()));
	ReleaseJobReference(job->Interface());
	// Without this wait the job might still be queued, and the test is about one that a worker is
	// running.
	ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
	::testing::internal::CaptureStderr();
	CancelAllJobs(GetDefaultQueue(), GetParam().flag);
	const std::string output = ::testing::internal::GetCapturedStderr();
	// The message has to name the job by its own name at the end of the line. For a job that may
	// run to its end, no such message may appear.
	EXPECT_EQ(output.find("Cancelling JobInterface ") != std::string::npos && output.find(" Spinner\n") != std::string::npos,
		GetParam().cancelled)
		<< output;
	if (GetParam().cancelled)
	{
		// Waited for: the job has left its run.
		EXPECT_EQ(_runs.load(), 1);
		EXPECT_TRUE(sawCancel.load());
	}
	StopCoreThreads();
	FreeCoreThreadGlobals();
	// Cancelled or not, the job is released once by the time the system has stopped.
	EXPECT_EQ(_destroyed.load(), 1);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

// A plain job is cancelled without the flag. One marked to run to its end is left alone with false
// and cancelled with true.
INSTANTIATE_TEST_SUITE_P(Flags, CancelAll,
	::testing::Values(CancelAllCase{0, false, true}, CancelAllCase{JOBFLAG_RUN_TO_END, false, false},
		CancelAllCase{JOBFLAG_RUN_TO_END, true, true}));

// A group running at the stop is cancelled with its sub-groups, awaited and
// freed with its jobs.
TEST_F(ThreadSystem, ARunningGroupIsCancelledAwaitedAndFreedWithItsTree)
{
	ASSERT_TRUE(InitCoreThreads(2));
	std::atomic<bool> started{false};
	std::atomic<bool> sawCancel{false};
	auto* spinner = MakeSpinner(started, sawCancel);
	JobGroup* group = CreateCoreJobGroup(0, 0, 0);
	JobGroup* subGroup = CreateCoreJobGroup(0, 0, 0);
	auto* handle = reinterpret_cast<JobGroupObject*>(group);
	auto* subHandle = reinterpret_cast<JobGroupObject*>(subGroup);
	// A null result means that no error came back. The group takes over the creator's reference,
	// which is why the test releases neither of the two jobs.
	ASSERT_EQ(JobGroupImpl::AddJob(handle, RecordOf(spinner->Interface())), nullptr);
	ASSERT_EQ(JobGroupImpl::AddJob(subHandle, RecordOf(test::TestJob::Make(&_runs, &_destroyed)->Interface())), nullptr);
	ASSERT_EQ(JobGroupImpl::AddSubGroup(handle, subHandle), nullptr);
	// The parent group keeps the sub-group alive from here on, as the queue does for the parent
	// after its release below.
	ReleaseCoreJobGroup(subGroup);
	ASSERT_TRUE(EnqueueCoreJobGroup(group, GetDefaultQueue(), GetCurrentCoreThread()));
	ReleaseCoreJobGroup(group);
	// Once the spinner runs, the group counts as running and can be cancelled as such.
	ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
	::testing::internal::CaptureStderr();
	CancelAllJobs(GetDefaultQueue(), false);
	const std::string output = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(output.find("Cancelling JobGroupInterface " + test::PointerText(group) + "\n"), std::string::npos) << output;
	EXPECT_TRUE(sawCancel.load());
	StopCoreThreads();
	FreeCoreThreadGlobals();
	// The spinner and the sub-group's job: freeing the parent must reach down the whole tree.
	EXPECT_EQ(_destroyed.load(), 2);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(ThreadSystem, BurstsRetireWorkersIntoThePoolsAndHandThemOverAgain)
{
	ASSERT_TRUE(InitCoreThreads(3));
	CoreJobQueue* queue = GetDefaultQueue();
	// Makes idle workers give up their OS threads; it is set back before the stop.
	queue->retire = 1;
	Int expected = 0;
	for (int burst = 0; burst < 5; ++burst)
	{
		for (int i = 0; i < 300; ++i)
			Enqueue();
		// The run counter is not reset between bursts, so the target rises from 300 to 1500.
		expected += 300;
		ASSERT_TRUE(WaitUntil([&] { return _runs.load() == expected; }));
		// Idle: the workers retire and their OS threads wait in the pool.
		ASSERT_TRUE(WaitUntil([&] {
			// An osThread of 0 means that no OS thread serves the record. With all three at 0, the
			// next burst has to attach threads again, and the idle pool can provide them.
			for (Int i = 0; i < queue->threads.count; ++i)
				if (queue->threads.items[i]->osThread.load() != 0)
					return false;
			return true;
		}));
		// A retiring OS thread leaves the queue's record before it enters the pool.
		EXPECT_TRUE(WaitUntil([] { return GetIdlePool(THREADPRIORITY_LOW).ApproximateCount() > 0; }));
	}
	queue->retire = 0;
	StopCoreThreads();
	FreeCoreThreadGlobals();
	EXPECT_EQ(_destroyed.load(), expected);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

// The test's own thread plays the main thread, so posted jobs run inside ServiceMainThread and
// need no waiting. The wake-up function is replaced by a counter before the start and put back
// after the stop, so no part of the running system sees it change.
class MainThread : public ThreadSystem
{
protected:
	MainThread()
	{
		// The counter is static, as a plain function has to reach it, and would otherwise carry
		// over from the test before.
		wakeUps.store(0);
		_savedWakeUp = runLoopWakeUp;
		runLoopWakeUp = [] { wakeUps.fetch_add(1); };
		EXPECT_TRUE(InitCoreThreads(1));
		_main = GetMainThreadContext();
	}
	~MainThread() override
	{
		StopCoreThreads();
		FreeCoreThreadGlobals();
		runLoopWakeUp = _savedWakeUp;
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	void (*_savedWakeUp)() = nullptr;

	// Posts a job to the main record; the creator's reference is the enqueue reference.
	void Post(std::function<ErrorInterface*()> action = {})
	{
		auto* job = test::TestJob::Make(&_runs, &_destroyed, std::move(action));
		EnqueueToThread(_main, GetCoreJob(job->Interface()), true);
	}

	static inline std::atomic<Int> wakeUps{0};
	CoreThread* _main = nullptr;
};

TEST_F(MainThread, PostedJobsWakeTheRunLoopOncePerServiceRoundAfterTheFirstService)
{
	Post();
	// Before the first service no run loop is known to be serving, so a post wakes nobody.
	EXPECT_EQ(wakeUps.load(), 0);
	ServiceMainThread(1.0);
	EXPECT_EQ(_runs.load(), 1);
	Post();
	Post();
	// The second post finds a wake-up already pending. The service that follows clears it, and the
	// next post may wake the loop again.
	EXPECT_EQ(wakeUps.load(), 1);
	ServiceMainThread(1.0);
	EXPECT_EQ(_runs.load(), 3);
	Post();
	EXPECT_EQ(wakeUps.load(), 2);
	ServiceMainThread(1.0);
	EXPECT_EQ(_runs.load(), 4);
}

TEST_F(MainThread, ErrorHandOversWakeTheRunLoopOncePerEpoch)
{
	// The wake-ups start with the first service, so one round is run without any jobs.
	ServiceMainThread(1.0);
	EXPECT_EQ(GetThreadIndexOrWakeRunLoop(_main), -1);
	// Same epoch as the call before: the index is answered again, but the loop is not woken twice.
	EXPECT_EQ(GetThreadIndexOrWakeRunLoop(_main), -1);
	EXPECT_EQ(wakeUps.load(), 1);
	// A new epoch permits one more wake-up, which takes the count from 1 to 2.
	RaiseEpoch();
	GetThreadIndexOrWakeRunLoop(_main);
	EXPECT_EQ(wakeUps.load(), 2);
	// Other records only answer their index.
	EXPECT_EQ(GetThreadIndexOrWakeRunLoop(GetPlaceholderThread()), -1);
	EXPECT_EQ(GetThreadIndexOrWakeRunLoop(GetDefaultQueue()->threads.items[0]), 0);
	EXPECT_EQ(wakeUps.load(), 2);
}

// Errors handed into a ring on the main thread wake its run loop; a thread the
// system did not make has no run loop to wake.
TEST_F(MainThread, ErrorHandOverHookWakesTheMainRunLoopOnly)
{
	ServiceMainThread(1.0);
	std::thread foreign([] { systemServiceHooks.NoteHandOver(); });
	// Joined before the count is read, so that a wrong wake-up from the foreign thread could not
	// be missed.
	foreign.join();
	EXPECT_EQ(wakeUps.load(), 0);
	systemServiceHooks.NoteHandOver();
	EXPECT_EQ(wakeUps.load(), 1);
}

struct RunForCase
{
	Float64 seconds;
	// How many of the three posted jobs run before the time is found to be up.
	Int runs;
};

void PrintTo(const RunForCase& c, std::ostream* out)
{
	*out << c.seconds;
}

class RunFor : public MainThread, public ::testing::WithParamInterface<RunForCase>
{
};

TEST_P(RunFor, RunsOneJobThenTestsTheTime)
{
	// Static, so that the jobs can move the time on without capturing anything.
	static Float64 now;
	now = 1000.0;
	test::TestHostClock::Set(now);
	for (int i = 0; i < 3; ++i)
		Post([]() -> ErrorInterface* {
			// Each job appears to take ten seconds, which makes the number of runs exact without
			// real waiting.
			now += 10.0;
			test::TestHostClock::Set(now);
			return nullptr;
		});
	// The result is the time at which the call began, although the jobs have moved the clock on by
	// then.
	EXPECT_EQ(RunJobsFor(_main, GetParam().seconds), 1000.0);
	EXPECT_EQ(_runs.load(), GetParam().runs);
	test::TestHostClock::Run();
	// Runs the jobs that the limit left over, so that all three have run before the fixture stops
	// the system.
	ServiceMainThread(NO_TIMEOUT);
	EXPECT_EQ(_runs.load(), 3);
}

// The time is tested after each job, so even a limit of 0 runs one. With 15 seconds, 10 have
// passed after the first job and 20 after the second, which gives two runs. With 25 the third
// still starts at 20.
INSTANTIATE_TEST_SUITE_P(Limits, RunFor, ::testing::Values(RunForCase{0, 1}, RunForCase{1.0, 1}, RunForCase{15.0, 2}, RunForCase{25.0, 3}));

} // namespace
} // namespace tarvo
