// The POSIX side of the thread system's start, the notification lists, the
// thread-end closures and the check of the job-record pool.
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "memory/memorytestsupport.h"
#include "thread/threadtestsupport.h"
#include "memory/memoryhooks.h"
#include "thread/corejob.h"
#include "thread/corethread_pthread.h"
#include "thread/corethreadcontext.h"
#include "thread/threadnotifications.h"

namespace tarvo
{
namespace
{

// Keeps the tests on the start from changing the process for good. Signal actions, the replaceable
// system calls, the notification lists and the job-record pool are all global, so the constructor
// saves what it cannot name and the destructor puts everything back.
class ThreadStart : public ::testing::Test
{
protected:
	ThreadStart()
	{
		sigaction(SIGPIPE, nullptr, &_savedPipe);
		sigaction(SIGINT, nullptr, &_savedInterrupt);
	}
	~ThreadStart() override
	{
		sigaction(SIGPIPE, &_savedPipe, nullptr);
		sigaction(SIGINT, &_savedInterrupt, nullptr);
		internal::setSignalAction = &sigaction;
		internal::readProcessorCount = _savedProcessorCount;
		internal::sleepMicroseconds = &usleep;
		EmptyNotificationLists();
		// The lists and the pool own blocks from the counting system table, so both must be
		// emptied before the live blocks are checked.
		coreJobPool.Destroy();
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	testkit::TestSystemMethodTable _system;
	struct sigaction _savedPipe = {};
	struct sigaction _savedInterrupt = {};
	Int32 (*_savedProcessorCount)() = internal::readProcessorCount;
};

TEST_F(ThreadStart, SigpipeIsIgnoredAndSigintHasTheEmptyHandler)
{
	InstallThreadSignals();
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	// With the reading end closed, a write raises SIGPIPE. If the signal were not ignored, its
	// default action would end the whole test process here; ignored, the write returns -1 with
	// EPIPE.
	close(fds[0]);
	errno = 0;
	EXPECT_EQ(write(fds[1], "x", 1), -1);
	EXPECT_EQ(errno, EPIPE);
	close(fds[1]);
	struct sigaction current = {};
	sigaction(SIGINT, nullptr, &current);
	EXPECT_EQ(current.sa_handler, &EmptySignalHandler);
}

TEST_F(ThreadStart, FailedSignalCallsAreStopsAndTheStartGoesOn)
{
	// Fails both calls. Two messages in the output prove that the first failure does not keep the
	// second signal from being set.
	internal::setSignalAction = [](int, const struct sigaction*, struct sigaction*) { return -1; };
	const std::string output = test::Capture([] { InstallThreadSignals(); });
	// Cuts behind the first line break, so each half holds one message.
	const size_t split = output.find('\n') + 1;
	EXPECT_TRUE(test::IsCriticalLine(output.substr(0, split), "Stop: sigaction(SIGPIPE) failed.", "corethread_pthread.cpp")) << output;
	EXPECT_TRUE(test::IsCriticalLine(output.substr(split), "Stop: sigaction(SIGINT) failed.", "corethread_pthread.cpp")) << output;
}

struct WorkerCountCase
{
	Int32 processors;
	// 0 means that nothing is configured and the processors decide.
	Int configured;
	Int expected;
	Bool stops;
};

void PrintTo(const WorkerCountCase& c, std::ostream* out)
{
	*out << c.processors << "/" << c.configured;
}

class WorkerCount : public ThreadStart, public ::testing::WithParamInterface<WorkerCountCase>
{
};

TEST_P(WorkerCount, FollowsTheConfigurationElseTheProcessors)
{
	// The replaced function is a plain pointer and its lambda cannot capture, so the value travels
	// through a static.
	static Int32 processors;
	processors = GetParam().processors;
	internal::readProcessorCount = [] { return processors; };
	Int count = 0;
	const std::string output = test::Capture([&] { count = ComputeWorkerCount(GetParam().configured); });
	EXPECT_EQ(count, GetParam().expected);
	if (GetParam().stops)
		EXPECT_TRUE(test::IsCriticalLine(output, "Stop: sysconf failed, number of cpu cores is unknown", "corethread_pthread.cpp")) << output;
	else
		EXPECT_EQ(output, "");
}

// A configured 5 wins over 2 processors. An unknown count of -1 gives one worker when nothing is
// configured. With 3 configured the result is 3, but the failed reading is still reported.
INSTANTIATE_TEST_SUITE_P(Counts, WorkerCount,
	::testing::Values(WorkerCountCase{4, 0, 4, false}, WorkerCountCase{2, 5, 5, false}, WorkerCountCase{-1, 0, 1, true},
		WorkerCountCase{-1, 3, 3, true}));

TEST_F(ThreadStart, TheProcessorCountComesFromTheMachine)
{
	EXPECT_GE(ComputeWorkerCount(0), 1);
}

TEST_F(ThreadStart, EveryAttributeSetIsDetachedWithTheLargerStack)
{
	// Asks the platform for its own default stack size, as the expected size is the larger of that
	// and the minimum and so differs between machines.
	pthread_attr_t fresh;
	pthread_attr_init(&fresh);
	size_t defaultSize = 0;
	pthread_attr_getstacksize(&fresh, &defaultSize);
	pthread_attr_destroy(&fresh);
	const Int expected = std::max<Int>(Int(defaultSize), MIN_THREAD_STACK_SIZE);
	ASSERT_TRUE(InitThreadAttributes());
	for (THREADPRIORITY priority : {THREADPRIORITY_LOWEST, THREADPRIORITY_LOW, THREADPRIORITY_DEFAULT, THREADPRIORITY_HIGH})
	{
		int detached = 0;
		size_t size = 0;
		pthread_attr_getdetachstate(GetThreadAttributes(priority), &detached);
		pthread_attr_getstacksize(GetThreadAttributes(priority), &size);
		EXPECT_EQ(detached, PTHREAD_CREATE_DETACHED);
		EXPECT_EQ(Int(size), expected);
	}
	EXPECT_EQ(GetThreadStackSize(), expected);
	DestroyThreadAttributes();
}

struct SleepCase
{
	Float64 seconds;
	useconds_t microseconds;
};

void PrintTo(const SleepCase& c, std::ostream* out)
{
	*out << c.seconds;
}

class Sleep : public ThreadStart, public ::testing::WithParamInterface<SleepCase>
{
};

// Replaces the system's sleep with one that notes the length, so no real time passes.
TEST_P(Sleep, SleepsTheTruncatedMicrosecondsAndOneMillisecondForNegative)
{
	static useconds_t slept;
	internal::sleepMicroseconds = [](useconds_t microseconds) {
		slept = microseconds;
		return 0;
	};
	CoreThreadSleep(GetParam().seconds);
	EXPECT_EQ(slept, GetParam().microseconds);
}

// A negative length becomes 1000 microseconds, while 0 is passed on as 0. 1.5 seconds give
// 1500000.
INSTANTIATE_TEST_SUITE_P(Lengths, Sleep,
	::testing::Values(SleepCase{-1, 1000}, SleepCase{0.01, 10000}, SleepCase{0, 0}, SleepCase{1.5, 1500000}));

// The allocators' waits go through the thread system's sleep (and its seam).
TEST_F(ThreadStart, AllocatorWaitsSleepThroughTheThreadSystem)
{
	static useconds_t slept;
	slept = 0;
	internal::sleepMicroseconds = [](useconds_t microseconds) {
		slept = microseconds;
		return 0;
	};
	// Enters through the hook the allocators call; 0.002 seconds must arrive as 2000 microseconds
	// at the replaced sleep.
	memoryServiceHooks.CoreThreadSleep(0.002);
	EXPECT_EQ(slept, 2000u);
}

TEST_F(ThreadStart, ThreadEndClosuresRunEachTimeAndMayAddClosures)
{
	static Int outer;
	static Int inner;
	outer = 0;
	inner = 0;
	ASSERT_TRUE(AddClosureNotification(
		[](void*) {
			// Adds the inner closure in the first run alone; otherwise each run would add one more
			// and the counts below would not hold.
			if (++outer == 1)
			{
				EXPECT_TRUE(AddClosureNotification([](void*) { ++inner; }, nullptr));
			}
		},
		nullptr));
	FinishJobState(&GetThreadEndedList(), 1);
	EXPECT_EQ(outer, 1);
	// A closure added while the list runs waits for the next run, so inner stays 0 here and
	// becomes 1 in the second round.
	EXPECT_EQ(inner, 0);
	FinishJobState(&GetThreadEndedList(), 1);
	EXPECT_EQ(outer, 2);
	EXPECT_EQ(inner, 1);
	EmptyNotificationLists();
	EXPECT_EQ(GetThreadEndedList().count, 0);
}

TEST_F(ThreadStart, AClosureThatCannotBeMadeIsRefused)
{
	// Even with the allocation failing, the list must stay as it was, with no half-made entry.
	_system.FailNextAllocations(1);
	EXPECT_FALSE(AddClosureNotification([](void*) {}, nullptr));
	EXPECT_EQ(GetThreadEndedList().count, 0);
}

TEST_F(ThreadStart, CheckingThePoolReportsRecordsWithObserversLeft)
{
	std::atomic<Int> runs{0};
	auto* job = test::TestJob::Make(nullptr);
	CoreJob* record = GetCoreJob(job->Interface());
	auto* observer = test::TestJob::Make(&runs);
	// Gives the record an observer and then leaves the job unrun, so the pool check finds it still
	// waiting.
	ASSERT_TRUE(record->notification.AddDirectObserver(observer->Interface()));
	const std::string expected = "The JobInterface " + test::PointerText(job) + " (CoreJob " + test::PointerText(record) +
		") still has observers. There probably is a circular reference.\n";
	// Remembered before the check, because the record no longer points to the block afterwards.
	NotificationRef* held = record->notification.items;
	const std::string output = test::Capture([] { CheckCoreJobPool(coreJobPool); });
	EXPECT_EQ(output, expected);
	EXPECT_EQ(coreJobPool.GetRecordCount(), 0);
	// The check resets the record without releasing what it held: the test does.
	systemMethodTable.Free(held);
	// Two references are dropped: the creator's and the one that was taken for the observer's
	// entry.
	ReleaseJobReference(observer->Interface());
	ReleaseJobReference(observer->Interface());
	// The record has gone back with the pool. The job must not reach for it when its last
	// reference goes.
	job->Interface()->coreJob.store(nullptr);
	ReleaseJobReference(job->Interface());
}

} // namespace
} // namespace tarvo
