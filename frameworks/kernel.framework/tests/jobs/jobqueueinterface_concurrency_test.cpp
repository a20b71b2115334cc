// The job queue interface's rules (initialisation, cancelling, destination
// queues), the calling thread's kind and assimilation, and the
// condition-variable objects.
#include <gtest/gtest.h>

#include <thread>

#include "implementation/jobs/conditionvariable_impl.h"
#include "thread/jobfixture.h"
#include "thread/corejobstate.h"

namespace tarvo
{
namespace
{

using testing::JobFixture;
namespace TS = ThreadServicesImpl;
namespace JQ = JobQueueImpl;
namespace CV = ConditionVariableImpl;

class JobQueues : public JobFixture
{
protected:
	// A new queue (one reference) freed at the end.
	JobQueueObject* NewQueue()
	{
		JobQueueObject* queue = JQ::Alloc(TARVO_SOURCE_LOCATION, 0);
		_queues.push_back(queue);
		return queue;
	}
	// Runs before the base fixture is torn down, so the queues go while the job system is still
	// there. A test that frees a queue itself has to clear _queues, or that queue would be freed
	// twice.
	~JobQueues() override
	{
		for (JobQueueObject* queue : _queues)
			JQ::Free(queue);
	}
	std::vector<JobQueueObject*> _queues;
};

TEST_F(JobQueues, InitRulesByTypeAndKind)
{
	JobQueueObject* workers = NewQueue();
	EXPECT_EQ(JQ::Init(workers, 2, 2, 1, nullptr), nullptr);
	EXPECT_EQ(JQ::GetThreadCount(workers), 2);
	// The second argument is the queue's type and the third its thread count. Repeating the same
	// call on a type 2 queue is refused once its two workers exist.
	EXPECT_EQ(MessageOf(JQ::Init(workers, 2, 2, 1, nullptr)), "Queue is already initialized.");

	// A type 1 queue, by contrast, accepts a second initialisation without an error.
	JobQueueObject* nameOnly = NewQueue();
	EXPECT_EQ(JQ::Init(nameOnly, 1, 1, 0, nullptr), nullptr);
	EXPECT_EQ(JQ::Init(nameOnly, 1, 1, 0, nullptr), nullptr);

	const ErrorMarker twoDedicated = JQ::Init(NewQueue(), 3, 2, 4, nullptr);
	EXPECT_TRUE(IsErrorOf(twoDedicated, illegalArgumentErrorClass));
	EXPECT_EQ(MessageOf(twoDedicated), "Only one thread is supported.");

	// For an unsupported type only the error's class tells what happened; its message is empty.
	const ErrorMarker type6 = JQ::Init(NewQueue(), 6, 1, 0, nullptr);
	EXPECT_TRUE(IsErrorOf(type6, illegalArgumentErrorClass));
	EXPECT_EQ(MessageOf(type6), "");

	JobQueueObject* dedicated = NewQueue();
	EXPECT_EQ(JQ::Init(dedicated, 3, 1, 4, nullptr), nullptr);
	// The handle is the address of the core record itself, so the cast reaches fields that are
	// checked here directly.
	auto* record = reinterpret_cast<CoreJobQueue*>(dedicated);
	ASSERT_EQ(record->threads.count, 1);
	EXPECT_EQ(record->threads.items[0]->dedicated, 1);
	EXPECT_EQ(record->noSpin.load(), 1);
	EXPECT_EQ(record->threads.items[0]->priority, THREADPRIORITY_LOW);

	// The default worker handle stands for the static queue, which has its workers.
	EXPECT_EQ(MessageOf(JQ::Init(DefaultWorkerHandle(), 2, 1, 1, nullptr)), "Queue is already initialized.");
}

TEST_F(JobQueues, AQueueRunsItsJobsAndIsDrainedWhenFreed)
{
	JobQueueObject* queue = NewQueue();
	String* name = nullptr;
	String::FromCText(name, "Test Queue");
	ASSERT_EQ(JQ::Init(queue, 5, 3, 0, name), nullptr);
	// The caller's reference goes before the name is compared, so the queue's name must not depend
	// on it.
	ReleaseStringRef(name);
	EXPECT_STREQ(reinterpret_cast<CoreJobQueue*>(queue)->name, "Test Queue");
	std::vector<test::TestJob*> jobs;
	for (int i = 0; i < 20; ++i)
	{
		jobs.push_back(MakeJob());
		ASSERT_EQ(TS::Enqueue(Record(jobs.back()), queue), 1);
	}
	// The test drops its references while jobs may still be waiting, so the queue has to keep each
	// job alive until it has run.
	for (test::TestJob* job : jobs)
		Release(job);
	// Nothing else waits for the jobs: the counters below are right only because Free returns
	// after all 20 have run and been destroyed.
	JQ::Free(queue);
	// The queue is already gone; without this the fixture's destructor would free it again.
	_queues.clear();
	EXPECT_EQ(_runs.load(), 20);
	EXPECT_EQ(_destroyed.load(), 20);
}

TEST_F(JobQueues, OnlyTheCreatorCancelsAQueue)
{
	JobQueueObject* serviceIo = JQ::GetServiceIoQueue();
	// A refusal returns 0 and prints a critical line, so the call runs inside a capture and the
	// line is checked afterwards.
	std::string output = test::Capture([&] { EXPECT_EQ(JQ::Cancel(serviceIo, JOBQUEUE_DRAIN_TOKEN), 0); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: You are not allowed to cancel a queue you haven't created.", "jobqueue_impl.cpp")) << output;
	output = test::Capture([&] { EXPECT_EQ(JQ::CancelAndWait(serviceIo, JOBQUEUE_CANCEL_AND_WAIT_TOKEN), 0); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: You are not allowed to cancel a queue you haven't created.", "jobqueue_impl.cpp")) << output;
	EXPECT_EQ(JQ::CancelAndWait(MainThreadHandle(), JOBQUEUE_CANCEL_AND_WAIT_TOKEN), 1);
	// The same queue that refused the drain token accepts its own handle as the token and returns
	// 1.
	EXPECT_EQ(JQ::Cancel(serviceIo, serviceIo), 1);
}

// One refused call. The caller text picks the thread: "worker" runs it in a job, "alien" on a raw
// std::thread, and other texts on the test's own thread.
struct DestinationCase
{
	const char* caller;
	JobQueueObject* queue;
	const char* message;
};

class DestinationQueue : public JobFixture, public ::testing::WithParamInterface<DestinationCase>
{
};

TEST_P(DestinationQueue, RefusalsPrintTheStopAndReturnTheJobError)
{
	const DestinationCase c = GetParam();
	std::string output;
	std::string message;
	// Writes to the test's locals, possibly from another thread. That needs no lock because Wait
	// or join ends the call before they are read. The null result is what a job body returns for
	// success.
	auto call = [&] {
		::testing::internal::CaptureStdout();
		message = MessageOf(JQ::SetDestinationQueue(c.queue));
		output = ::testing::internal::GetCapturedStdout();
		return nullptr;
	};
	if (std::string(c.caller) == "worker")
	{
		test::TestJob* job = MakeJob(call);
		ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
		ASSERT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
		Release(job);
	}
	else if (std::string(c.caller) == "alien")
		std::thread(call).join();
	else
		call();
	EXPECT_EQ(message, c.message);
	EXPECT_TRUE(test::IsCriticalLine(output, std::string("Stop: ") + c.message, "jobqueue_impl.cpp")) << output;
}

// The first two rows are refused because of the calling thread, the last two because of the queue
// handle, which is why those use the main thread.
INSTANTIATE_TEST_SUITE_P(Callers, DestinationQueue,
	::testing::Values(DestinationCase{"worker", reinterpret_cast<JobQueueObject*>(8), "You are not allowed to call SetDestinationQueue() from a worker thread"},
		DestinationCase{"alien", reinterpret_cast<JobQueueObject*>(8), "You are not allowed to call SetDestinationQueue() from an alien thread"},
		DestinationCase{"main", reinterpret_cast<JobQueueObject*>(-1), "JOBQUEUE_CURRENT is an invalid queue for SetDestinationQueue()"},
		DestinationCase{"main", nullptr, "JOBQUEUE_NONE is an invalid queue for SetDestinationQueue()"}));

TEST_F(JobQueues, TheDestinationQueueTakesTheJobsOfTheCurrentHandle)
{
	EXPECT_EQ(JQ::SetDestinationQueue(MainThreadHandle()), nullptr);
	EXPECT_EQ(JQ::GetCurrentQueue(), MainThreadHandle());
	test::TestJob* job = MakeJob();
	ASSERT_EQ(TS::Enqueue(Record(job), CurrentHandle()), 1);
	// The job sits in the main thread's queue: it cannot run until this thread executes its own
	// jobs below.
	EXPECT_EQ(_runs.load(), 0);
	const Float64 all = NO_TIMEOUT;
	JQ::ExecuteMainThreadJobs(MainThreadHandle(), &all);
	EXPECT_EQ(_runs.load(), 1);
	// A later call replaces the earlier destination.
	EXPECT_EQ(JQ::SetDestinationQueue(DefaultWorkerHandle()), nullptr);
	EXPECT_EQ(JQ::GetCurrentQueue(), DefaultWorkerHandle());
	Release(job);
}

TEST_F(JobQueues, TheParallelThreadCountIsOneAtTheDepthLimit)
{
	EXPECT_EQ(JQ::GetParallelThreadCount(DefaultWorkerHandle(), 1), 4);
	EXPECT_EQ(JQ::GetParallelThreadCount(nullptr, 1), 1);
	// The limit is compared with the thread's wait depth: at depth 0 a limit of 1 still gives 4
	// threads, while depth 2 with a limit of 2 leaves just one.
	GetCurrentCoreThread()->waitDepth.store(2);
	EXPECT_EQ(JQ::GetParallelThreadCount(DefaultWorkerHandle(), 2), 1);
	// The depth belongs to the thread's record and would outlast this test if it were not put
	// back.
	GetCurrentCoreThread()->waitDepth.store(0);
}

TEST_F(JobQueues, ThreadKindsAndIndices)
{
	EXPECT_EQ(TS::GetCurrentThreadType(), Int32(THREADTYPE::MAIN));
	EXPECT_EQ(TS::GetCurrentThreadIndex(), 0);
	EXPECT_EQ(TS::GetThreadCount(), 4);
	// Starting at -1 tells a job that never stored its values apart from a worker whose index is
	// 0.
	std::atomic<Int32> workerType{-1};
	std::atomic<Int> workerIndex{-1};
	test::TestJob* job = MakeJob([&] {
		workerType.store(TS::GetCurrentThreadType());
		workerIndex.store(TS::GetCurrentThreadIndex());
		return nullptr;
	});
	ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
	EXPECT_EQ(workerType.load(), Int32(THREADTYPE::WORKER));
	EXPECT_GE(workerIndex.load(), 0);
	EXPECT_LT(workerIndex.load(), 4);
	Release(job);

	std::string notAlien;
	Int32 before = -1;
	Int32 after = -1;
	Int index = -1;
	std::string twice;
	// A raw thread starts as alien and also reports index 0, like the main thread, so an index
	// alone does not identify a thread. The plain locals are read after the join.
	std::thread([&] {
		before = TS::GetCurrentThreadType();
		index = TS::GetCurrentThreadIndex();
		EXPECT_EQ(TS::AssimilateThread(), nullptr);
		after = TS::GetCurrentThreadType();
		twice = MessageOf(TS::AssimilateThread());
	}).join();
	EXPECT_EQ(before, Int32(THREADTYPE::ALIEN));
	EXPECT_EQ(index, 0);
	EXPECT_EQ(after, Int32(THREADTYPE::ASSIMILATED));
	EXPECT_EQ(twice, "Thread has already been assimilated.");
	// The main thread is refused with another message than a thread assimilated twice.
	EXPECT_EQ(MessageOf(TS::AssimilateThread()), "Thread is not alien.");
}

class ConditionVariables : public JobFixture
{
};

TEST_F(ConditionVariables, SetByItsDependencies)
{
	ConditionVariableObject* variable = CV::Alloc(TARVO_SOURCE_LOCATION, 0);
	// A timeout of zero turns Wait into a poll of the current state.
	const Float64 now = 0;
	EXPECT_FALSE(CV::Wait(variable, &now, 0));
	EXPECT_TRUE(CV::Set(variable));
	EXPECT_TRUE(CV::Wait(variable, &now, 0));
	// This also takes back the earlier Set: the first poll in the loop already fails. With a count
	// of 3, the polls before the first, second and third Set fail and the one after the third
	// succeeds.
	CV::SetDependencyCount(variable, 3);
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_FALSE(CV::Wait(variable, &now, 0));
		CV::Set(variable);
	}
	EXPECT_TRUE(CV::Wait(variable, &now, 0));
	CV::Free(variable);
}

TEST_F(ConditionVariables, AnAutoClearVariableLetsOneWaiterThroughPerSet)
{
	ConditionVariableObject* variable = CV::AllocWithAutoClear(true, 0);
	CV::Set(variable);
	const Float64 short_ = 0.1;
	EXPECT_TRUE(CV::Wait(variable, &short_, 0));
	// The first successful Wait used up the single Set, so this one runs into its timeout.
	EXPECT_FALSE(CV::Wait(variable, &short_, 0));
	test::TestJob* observer = MakeJob();
	const ErrorMarker refused = CV::AddFinishedObserver(variable, Record(observer), nullptr);
	EXPECT_TRUE(IsErrorOf(refused, illegalStateErrorClass));
	EXPECT_EQ(MessageOf(refused), "ObservableFinished does not support auto-clear because it requires a sticky state.");
	Release(observer);
	CV::Free(variable);
}

TEST_F(ConditionVariables, ObserversRunWhenSetAndAgainOnEveryFurtherSet)
{
	ConditionVariableObject* variable = CV::Alloc(TARVO_SOURCE_LOCATION, 0);
	test::TestJob* early = MakeJob();
	EXPECT_EQ(CV::AddFinishedObserver(variable, Record(early), nullptr), nullptr);
	EXPECT_EQ(_runs.load(), 0);
	// Observers run inside the call that triggers them, as the counter is read right afterwards
	// without waiting.
	CV::Set(variable);
	EXPECT_EQ(_runs.load(), 1);
	test::TestJob* late = MakeJob();
	// The variable is already set, so adding the observer runs it at once and the count goes from
	// 1 to 2.
	EXPECT_EQ(CV::AddFinishedObserver(variable, Record(late), nullptr), nullptr);
	EXPECT_EQ(_runs.load(), 2);
	// One more run in total, not one for each of the two observers.
	CV::Set(variable);
	EXPECT_EQ(_runs.load(), 3);
	Release(early);
	Release(late);
	CV::Free(variable);
	// Read after the test's references and the variable are both gone, so a job still held by
	// either would show up here.
	EXPECT_EQ(_destroyed.load(), 2);
}

} // namespace
} // namespace tarvo
