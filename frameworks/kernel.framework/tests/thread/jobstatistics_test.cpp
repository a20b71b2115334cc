// The job statistics printout.
#include <gtest/gtest.h>

#include <string>

#include "thread/threadtestsupport.h"
#include "thread/corejobqueue.h"
#include "thread/corethreadcontext.h"
#include "thread/jobstatistics.h"

namespace tarvo
{
namespace
{

// Checks the text PrintJobStatistics writes to stderr for two queues whose thread records are
// built by hand, without starting a thread. A test sets a queue's enqueue counter, fills deques
// through Load and compares what Print captured. Each printout reports the change since the one
// before, so the order of Print calls within a test matters.
class JobStatistics : public ::testing::Test
{
protected:
	JobStatistics()
	{
		test::TestHostClock::Set(12.5);
		_default.Init("Default Queue");
		_idle.Init("Idle");
		_main = NewCoreThread(&_default, &_default, -1, THREADPRIORITY_DEFAULT);
		RegisterThreadContext(_main, false);
		SetMainThreadContext(_main);
		for (Int i = 0; i < 2; ++i)
		{
			_workers[i] = NewCoreThread(&_default, &_default, Int16(i), THREADPRIORITY_LOW);
			RegisterThreadContext(_workers[i], true);
		}
		_default.threads = {_workers, 2, 2};
		_idleWorker = NewCoreThread(&_idle, &_idle, 0, THREADPRIORITY_LOW);
		RegisterThreadContext(_idleWorker, true);
		_idle.threads = {&_idleWorker, 1, 1};
	}
	~JobStatistics() override
	{
		// The deques hold the address of _marker, which is no job, so they are emptied before the
		// contexts are reset.
		for (CoreThread* thread : {_workers[0], _workers[1], _idleWorker, _main})
		{
			while (thread->deque.PopOwner())
			{
			}
			thread->currentJob.store(nullptr);
		}
		SetMainThreadContext(nullptr);
		internal::ResetThreadContexts();
		// Statistics storage outlives a printout, so it has to go before the live blocks are
		// counted.
		internal::FreeJobStatistics();
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	void Load(CoreThread* thread, Int jobs)
	{
		for (Int i = 0; i < jobs; ++i)
			thread->deque.Push(&_marker);
	}

	std::string Print()
	{
		::testing::internal::CaptureStderr();
		PrintJobStatistics();
		return ::testing::internal::GetCapturedStderr();
	}

	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
	CoreJobQueue _default;
	CoreJobQueue _idle;
	CoreThread* _main = nullptr;
	CoreThread* _workers[2] = {};
	CoreThread* _idleWorker = nullptr;
	int _marker = 0;
};

TEST_F(JobStatistics, PrintsExecutedJobsPerQueueThenPendingJobsAndNothingForAnIdleQueue)
{
	_default.enqueueCounter.store(5);
	Load(_workers[1], 3);
	// The main thread has no index: it counts in slot 0.
	Load(_main, 1);
	EXPECT_EQ(Print(), "\nTime: 12.500000\nDefault Queue: 5 jobs executed\n  Worker Thread #0: 1 job\n  Worker Thread #1: 3 jobs\n");
	EXPECT_EQ(internal::GetStatisticsCapacity(), 16);
	// The counter still stands at 5, so nothing counts as executed; the 1 + 3 entries left in the
	// deques are reported as pending.
	EXPECT_EQ(Print(), "Default Queue: still 4 jobs pending\n");
	// 9 less the 5 already reported gives the 4 executed jobs expected below.
	_default.enqueueCounter.store(9);
	while (_main->deque.PopOwner())
	{
	}
	EXPECT_EQ(Print(), "\nTime: 12.500000\nDefault Queue: 4 jobs executed\n  Worker Thread #1: 3 jobs\n");
}

TEST_F(JobStatistics, NothingMovedAndNothingPendingPrintsNothing)
{
	EXPECT_EQ(Print(), "");
	EXPECT_EQ(Print(), "");
}

} // namespace
} // namespace tarvo
