// The thread services and the job queue interface on a started job system:
// enqueueing into the kernel queues, thread objects on threads of their own,
// results, resets, references and the questions about the calling thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

#include "implementation/strings/stringconversion_impl/conversionerrors.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "implementation/jobs/jobgroup_impl.h"
#include "implementation/jobs/threadref_datatype.h"
#include "extensionpointdouble.h"
#include "thread/jobfixture.h"
#include "tarvo/countedblock.h"
#include "tarvo/valuekind.h"
#include "tarvo/errorcreators.h"
#include "thread/corejobstate.h"
#include "thread/corethread_pthread.h"
#include "thread/coreworker.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

using testing::JobFixture;
namespace TS = ThreadServicesImpl;
namespace JQ = JobQueueImpl;

// Drives jobs, threads and queues through their public calls on the job system that JobFixture
// starts. A test wraps a callable in a TestJob, passes its record to Enqueue or StartThread, and
// reads the outcome from the run and destroy counters, the returned error or the captured critical
// output. Depending on the queue, a job runs in the caller, on a worker or when the main thread
// queue is served. Release gives up the test's reference, and where a thread of its own may still
// hold another, the test polls for the destruction. The later tests check type descriptions and
// the raw count word without running a job.
class ThreadServices : public JobFixture
{
};

TEST_F(ThreadServices, TheKernelQueuesExistInOrder)
{
	CoreJobQueue* worker = queueHandles.defaultWorker.load();
	CoreJobQueue* none = queueHandles.none.load();
	CoreJobQueue* main = queueHandles.mainThread.load();
	CoreJobQueue* serviceIo = queueHandles.serviceIo.load();
	EXPECT_STREQ(worker->name, "Job Queue");
	EXPECT_EQ(worker->threads.count, 0);
	EXPECT_STREQ(none->name, "Default Queue");
	EXPECT_EQ(none->threads.count, 0);
	EXPECT_STREQ(main->name, "Main Thread Queue");
	ASSERT_EQ(main->threads.count, 1);
	EXPECT_EQ(main->threads.items[0], GetMainThreadContext());
	EXPECT_STREQ(serviceIo->name, "ServiceIO Queue");
	EXPECT_EQ(serviceIo->threads.count, GetWorkerCount());
	EXPECT_EQ(serviceIo->noSpin.load(), 1);
	// The worker queue lists no threads itself, its threads.count is 0 above, so this 4 does not
	// come from that list.
	EXPECT_EQ(JQ::GetThreadCount(DefaultWorkerHandle()), 4);
	EXPECT_EQ(JQ::GetMainThreadQueue(), MainThreadHandle());
	EXPECT_EQ(JQ::GetServiceIoQueue(), Handle(serviceIo));
	// Asked on the main thread outside a job, the current queue is the workers' queue and not the
	// main thread queue.
	EXPECT_EQ(JQ::GetCurrentQueue(), DefaultWorkerHandle());
}

TEST_F(ThreadServices, ANullQueueRunsTheJobInTheCaller)
{
	std::thread::id ranOn;
	test::TestJob* job = MakeJob([&] {
		ranOn = std::this_thread::get_id();
		return nullptr;
	});
	// The job has finished when Enqueue returns, so the counter and ranOn can be read without a
	// Wait.
	EXPECT_EQ(TS::Enqueue(Record(job), nullptr), 1);
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_EQ(ranOn, std::this_thread::get_id());
	EXPECT_FALSE(TS::IsRunning(Record(job)));
	Release(job);
	EXPECT_EQ(_destroyed.load(), 1);
}

TEST_F(ThreadServices, TheCurrentQueueOfTheMainThreadIsTheWorkers)
{
	std::thread::id ranOn;
	test::TestJob* job = MakeJob([&] {
		ranOn = std::this_thread::get_id();
		return nullptr;
	});
	EXPECT_EQ(TS::Enqueue(Record(job), CurrentHandle()), 1);
	// Besides the result, the wait makes the plain variable ranOn readable here: the worker's
	// write to it comes before the job's end.
	EXPECT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_NE(ranOn, std::this_thread::get_id());
	Release(job);
}

TEST_F(ThreadServices, AJobIsEnqueuedOnlyOnce)
{
	test::TestJob* job = MakeJob();
	EXPECT_EQ(TS::Enqueue(Record(job), nullptr), 1);
	// The first run is already over, and the job is still refused: finishing does not make it
	// enqueueable again, only ResetJob does, as AResetJobRunsAndIsWaitedForAgain shows.
	const std::string output = test::Capture([&] { EXPECT_EQ(TS::Enqueue(Record(job), nullptr), 0); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: Enqueue: A job can only be enqueued once.", "coreworker.cpp")) << output;
	EXPECT_EQ(_runs.load(), 1);
	Release(job);
}

TEST_F(ThreadServices, TheMainThreadQueueRunsWhenTheRunLoopServesIt)
{
	test::TestJob* jobs[3];
	for (test::TestJob*& job : jobs)
	{
		job = MakeJob();
		EXPECT_EQ(TS::Enqueue(Record(job), MainThreadHandle()), 1);
	}
	EXPECT_EQ(_runs.load(), 0);
	const Float64 zero = 0;
	// With a time limit of 0 one waiting job still runs, so the counter goes from 0 to 1. The call
	// with NO_TIMEOUT below then drains the other two.
	EXPECT_EQ(JQ::ExecuteMainThreadJobs(MainThreadHandle(), &zero), 1);
	EXPECT_EQ(_runs.load(), 1);
	const Float64 all = NO_TIMEOUT;
	JQ::ExecuteMainThreadJobs(MainThreadHandle(), &all);
	EXPECT_EQ(_runs.load(), 3);
	for (test::TestJob* job : jobs)
		Release(job);
	EXPECT_EQ(_destroyed.load(), 3);
}

TEST_F(ThreadServices, OnlyTheMainThreadQueueCanBeServed)
{
	test::TestJob* job = MakeJob();
	// The job waits in the main thread queue so that a refused call which served it anyway would
	// show up in the run counter.
	EXPECT_EQ(TS::Enqueue(Record(job), MainThreadHandle()), 1);
	const Float64 all = NO_TIMEOUT;
	const std::string output = test::Capture([&] { EXPECT_EQ(JQ::ExecuteMainThreadJobs(DefaultWorkerHandle(), &all), 0); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: You are not allowed to call this, only the main thread run loop may", "jobqueue_impl.cpp"))
		<< output;
	EXPECT_EQ(_runs.load(), 0);
	// Serves the queue properly, so the job is not left in it when the test releases its
	// reference.
	JQ::ExecuteMainThreadJobs(MainThreadHandle(), &all);
	EXPECT_EQ(_runs.load(), 1);
	Release(job);
}

TEST_F(ThreadServices, AThreadObjectRunsOnAThreadOfItsOwnAndStartsOnce)
{
	// The start values -1 and nullptr differ from the expected results, so a job that never stored
	// anything cannot pass.
	std::atomic<Int32> type{-1};
	std::atomic<ThreadObject*> current{nullptr};
	std::thread::id ranOn;
	test::TestJob* thread = MakeJob([&] {
		type.store(TS::GetCurrentThreadType());
		current.store(TS::GetCurrentThread());
		ranOn = std::this_thread::get_id();
		return nullptr;
	});
	EXPECT_EQ(TS::StartThread(Record(thread), THREADPRIORITY_DEFAULT), nullptr);
	EXPECT_TRUE(TS::Wait(Record(thread), 0, NO_TIMEOUT));
	EXPECT_EQ(type.load(), Int32(THREADTYPE::OWN));
	EXPECT_EQ(current.load(), reinterpret_cast<ThreadObject*>(thread));
	EXPECT_NE(ranOn, std::this_thread::get_id());
	// The first run has ended by now; a finished thread object is refused just like a running one.
	const ErrorMarker again = TS::StartThread(Record(thread), THREADPRIORITY_DEFAULT);
	EXPECT_TRUE(IsErrorOf(again, jobErrorClass));
	EXPECT_EQ(MessageOf(again), "The thread has already been started.");
	Release(thread);
	// Wait returns when the job is finished, but its thread may drop its reference a little later,
	// so the destruction is polled for.
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 1; }));
}

// Without a pooled thread and without memory for a new one the start is out of memory;
// a job of a group never starts on a thread of its own.
TEST_F(ThreadServices, AThreadObjectThatCannotGetAThreadOrBelongsToAGroupDoesNotStart)
{
	test::TestJob* thread = MakeJob();
	// The core job has to exist before the failure is armed. Otherwise the one failing allocation
	// could be spent on it and not on the new thread.
	ASSERT_NE(GetCoreJob(thread->Interface()), nullptr);
	// An idle pooled thread would be reused without an allocation, and the start would then
	// succeed.
	ASSERT_EQ(PopIdleThread(THREADPRIORITY_DEFAULT), nullptr);
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(TS::StartThread(Record(thread), THREADPRIORITY_DEFAULT), outOfMemoryErrorClass));
	EXPECT_FALSE(TS::IsRunning(Record(thread)));
	Release(thread);

	JobGroupObject* group = JobGroupImpl::CreateJobGroup(0, 0, 0);
	test::TestJob* member = MakeJob();
	ASSERT_EQ(JobGroupImpl::AddJob(group, Record(member)), nullptr);
	const ErrorMarker refused = TS::StartThread(Record(member), THREADPRIORITY_DEFAULT);
	EXPECT_TRUE(IsErrorOf(refused, jobErrorClass));
	EXPECT_EQ(MessageOf(refused), "You tried to start a job which is part of a group.");
	// The member is not released by the test itself, yet both jobs are destroyed in the end:
	// AddJob took over its reference, and the group gives it up here.
	JobGroupImpl::ReleaseGroup(group);
	EXPECT_EQ(_runs.load(), 0);
	EXPECT_EQ(_destroyed.load(), 2);
}

// The OS refuses the thread: the start says so, the job is finished as
// cancelled without running, and a later start of another job succeeds.
TEST_F(ThreadServices, AThreadObjectWhoseThreadCannotBeCreatedReportsAFailedStart)
{
	test::TestJob* thread = MakeJob();
	ASSERT_EQ(PopIdleThread(THREADPRIORITY_DEFAULT), nullptr);
	internal::createCoreThread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
	const ErrorMarker failed = TS::StartThread(Record(thread), THREADPRIORITY_DEFAULT);
	// Restored directly after the one call, before any check, so that the later start gets a real
	// thread.
	internal::createCoreThread = &pthread_create;
	EXPECT_TRUE(IsErrorOf(failed, jobErrorClass));
	EXPECT_EQ(MessageOf(failed), "Thread start failed.");
	// A timeout of 0 does not wait, so true means that the job was already finished when
	// StartThread returned. Callers waiting for it do not hang after a failed start.
	EXPECT_TRUE(TS::Wait(Record(thread), 0, 0));
	EXPECT_TRUE(TS::IsCancelled(Record(thread)));
	EXPECT_FALSE(TS::IsRunning(Record(thread)));
	EXPECT_EQ(_runs.load(), 0);

	test::TestJob* next = MakeJob();
	EXPECT_EQ(TS::StartThread(Record(next), THREADPRIORITY_DEFAULT), nullptr);
	EXPECT_TRUE(TS::Wait(Record(next), 0, NO_TIMEOUT));
	// The counter is shared by both jobs; this single run belongs to the second.
	EXPECT_EQ(_runs.load(), 1);
	Release(thread);
	Release(next);
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 2; }));
}

TEST_F(ThreadServices, GetResultHandsOverTheStoredErrorOrSaysNotFinished)
{
	// Keeps the job inside its run until the test has asked its early questions, so "not finished"
	// and the refused reset do not depend on timing.
	std::atomic<bool> release{false};
	ErrorInterface* failure = nullptr;
	CreateIllegalStateError(failure, TARVO_SOURCE_LOCATION);
	test::TestJob* job = MakeJob([&]() -> ErrorInterface* {
		EXPECT_TRUE(testkit::WaitUntil([&] { return release.load(); }));
		return failure;
	});
	ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
	const ErrorMarker early = TS::GetResult(Record(job), 0, 0);
	EXPECT_EQ(MessageOf(early), "Job not finished yet");
	EXPECT_TRUE(IsErrorOf(TS::ResetJob(Record(job)), jobErrorClass));
	EXPECT_TRUE(LastMessageIs("The thread is still running. Fix your code."));
	release.store(true);
	const ErrorMarker result = TS::GetResult(Record(job), 0, NO_TIMEOUT);
	ASSERT_TRUE(result);
	EXPECT_EQ(*result, failure);
	// The stored error stays until the reset.
	EXPECT_EQ(*TS::GetResult(Record(job), 0, 0), failure);
	EXPECT_EQ(TS::ResetJob(Record(job)), nullptr);
	EXPECT_FALSE(TS::IsRunning(Record(job)));
	// The reset took the stored error away and the job has not run again, so it has no result to
	// give. Only the presence of an error is checked here, not which one.
	EXPECT_EQ(TS::GetResult(Record(job), 0, 0) != nullptr, true);
	Release(job);
}

TEST_F(ThreadServices, AResetJobRunsAndIsWaitedForAgain)
{
	test::TestJob* job = MakeJob();
	ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
	ASSERT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
	// Allowed only after the wait above, because a running job refuses the reset. It lifts the
	// rule that a job is enqueued once, and the counter then reaches 2.
	EXPECT_EQ(TS::ResetJob(Record(job)), nullptr);
	EXPECT_FALSE(TS::IsRunning(Record(job)));
	ASSERT_EQ(TS::Enqueue(Record(job), DefaultWorkerHandle()), 1);
	EXPECT_TRUE(TS::Wait(Record(job), 0, NO_TIMEOUT));
	EXPECT_EQ(_runs.load(), 2);
	Release(job);
}

// Takes over the caller's reference and releases it, so the String must not be used afterwards. A
// null text gives an empty string. Each character is narrowed to char, which suits the ASCII texts
// compared here.
std::string TextOf(String* text)
{
	std::string result;
	for (Int i = 0; text && i < stringInterfaceTable.GetLength(text); ++i)
		result += char(stringInterfaceTable.GetChar(text, i));
	ReleaseStringRef(text);
	return result;
}

// A strong reference to a thread object: copies and moves keep the counts balanced.
TEST_F(ThreadServices, TheThreadRefTypeIsACountedReference)
{
	const DataType* type = GetThreadRefType();
	EXPECT_STREQ(type->_id.GetCString(), "tarvo.ThreadRef");
	EXPECT_EQ(type->_size, 8);
	EXPECT_EQ(type->_alignment, 8);
	EXPECT_EQ(type->_flags, VALUEKIND::BOX_INLINE);
	const DataTypeOperations& ops = type->_operations;

	test::TestJob* thread = MakeJob();
	// The low bits of the count word are flags; dividing by COUNT_STEP drops them and leaves the
	// number of references.
	const auto count = [thread] { return CountedBlockHeader::Of(thread)->Count().load() / CountedBlockHeader::COUNT_STEP; };
	// These are borrowed pointers that add nothing to the count, so the test's own reference is
	// the only one at this point.
	JobInterface* refs[2] = {thread->Interface(), thread->Interface()};
	JobInterface* copies[2];
	// The array is uninitialised. Construct has to null it first, because CopyFrom assigns and
	// would otherwise treat the garbage as references to drop.
	ops.Construct(type, copies, 2);
	EXPECT_EQ(copies[0], nullptr);
	EXPECT_EQ(copies[1], nullptr);
	EXPECT_EQ(ops.CopyFrom(type, copies, refs, 2), nullptr);
	// One reference of the test plus two copies.
	EXPECT_EQ(count(), 3u);
	JobInterface* moved[2];
	// Moving transfers the references: the sources become null and the count stays at 3.
	ops.MoveConstruct(type, moved, copies, 2);
	EXPECT_EQ(copies[0], nullptr);
	EXPECT_EQ(count(), 3u);
	// A move onto itself must keep the reference; releasing the target first and nulling the
	// source would lose it.
	ops.MoveFrom(type, moved, moved, 1);
	EXPECT_EQ(moved[0], thread->Interface());
	// The target already holds a reference to the same thread. That one is dropped and the other
	// moves in, so the count falls from 3 to 2.
	ops.MoveFrom(type, &moved[0], &moved[1], 1);
	EXPECT_EQ(moved[1], nullptr);
	EXPECT_EQ(count(), 2u);

	JobInterface* none = nullptr;
	EXPECT_TRUE(ops.IsEqual(type, &moved[0], &refs[1], 0));
	EXPECT_FALSE(ops.IsEqual(type, &moved[0], &none, 0));
	// A null reference sorts before any thread.
	EXPECT_EQ(ops.Compare(type, &none, &moved[0]), -1);
	EXPECT_EQ(ops.Compare(type, &moved[0], &none), 1);
	EXPECT_EQ(ops.Compare(type, &moved[0], &refs[0]), 0);
	EXPECT_EQ(ops.GetHashCode(type, &moved[0]), ops.GetHashCode(type, &refs[0])) << "one thread, one hash";
	EXPECT_EQ(ops.GetHashCode(type, &none), 0u);
	// Only the address is folded: h ^= h >> 32; h ^= (h >> 12) ^ (h >> 20); h ^ (h >> 7) ^ (h >> 4), worked out by hand.
	JobInterface* const address = reinterpret_cast<JobInterface*>(UInt(0x0123456789abcdef));
	// The first step gives 0x0123456788888888, the second 0x01235741eaa67888 and the last the
	// value expected here. The made-up address works because the hash never dereferences it.
	EXPECT_EQ(ops.GetHashCode(type, &address), UInt(0x0133249b77d953f1));
	String* text = nullptr;
	EXPECT_EQ(TextOf(ops.ToString(text, type, &none, nullptr)), "nullptr");
	{
		// The thread's text is formatted through the string conversions.
		const StringConversionTable saved = stringConversionTable;
		ASSERT_TRUE(BindStringConversion());
		text = nullptr;
		EXPECT_EQ(TextOf(ops.ToString(text, type, &moved[0], nullptr)).rfind("ThreadInterface 0x", 0), 0u);
		// Binding leaves the shared parse errors behind. They are released before the saved table
		// returns, so that this test keeps no blocks alive.
		for (Int k = 0; k < SHARED_PARSE_ERROR_COUNT; ++k)
			ReleaseSharedParseError(k);
		stringConversionTable = saved;
	}

	// One slot holds the last moved reference and the other is null, so the count drops by one,
	// from 2 to 1, and only the test's own reference remains.
	ops.Destruct(type, moved, 2);
	EXPECT_EQ(count(), 1u);
	Release(thread);
	EXPECT_EQ(_destroyed.load(), 1);
}

// The interface object and the queues are data types of one byte, the
// implementation as member description; they cannot be compared or created.
TEST_F(ThreadServices, TheInterfaceObjectAndTheQueuesAreDataTypes)
{
	datatypetest::ExtensionPointDouble points("tarvo.DataTypes");
	for (InterfaceImplementation* record : {&GetThreadServicesImplementationRecord(), &GetJobQueueImplementationRecord()})
	{
		DataType type{};
		ASSERT_NE(record->_typeBuilder, nullptr);
		EXPECT_EQ(record->_dataType->_size, 0) << "built when the interface starts";
		// Builds into a local type, so the record's own data type stays unbuilt.
		record->_typeBuilder(&type, record->GetId(), record);
		EXPECT_EQ(type.GetId(), record->GetId());
		EXPECT_EQ(type._size, 1);
		EXPECT_EQ(type._flags, VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE);
		EXPECT_EQ(type._members, record);
		ASSERT_FALSE(points._added.empty());
		EXPECT_EQ(points._added.back()._id, record->GetId().GetCString()) << "registered in \"tarvo.DataTypes\"";
		EXPECT_EQ(points._added.back()._word, &type);
		const DataTypeOperations& ops = type._operations;
		const void* object = record;
		// Besides the critical line each refused operation returns a fixed value: not equal, -2,
		// or hash 0. The -2 lies outside the -1, 0 and 1 of a real comparison, so callers can tell
		// it apart.
		const std::function<void()> refused[] = {
			[&] { EXPECT_FALSE(ops.IsEqual(&type, &object, &object, 0)); },
			[&] { EXPECT_EQ(ops.Compare(&type, &object, &object), -2); },
			[&] { EXPECT_EQ(ops.GetHashCode(&type, &object), 0u); },
		};
		for (const std::function<void()>& operation : refused)
		{
			// Captured one at a time, so that each operation has to print its own line.
			const std::string output = test::Capture(operation);
			EXPECT_TRUE(test::IsCriticalLine(output, "Stop", "refusedcomparisons.cpp")) << output;
		}
		char expected[96];
		// The text is the id followed by the address as 16 upper-case hex digits, padded with
		// zeros.
		std::snprintf(expected, sizeof(expected), "%s 0x%016llX", record->GetId().GetCString(),
			static_cast<unsigned long long>(reinterpret_cast<UInt>(object)));
		String* text = nullptr;
		EXPECT_EQ(TextOf(ops.ToString(text, &type, &object, nullptr)), expected);
		const CreatedValue created = ops.Create(&type);
		EXPECT_NE(created._error, nullptr);
		EXPECT_EQ(created._value, nullptr);
		EXPECT_NE(ops.DescribeIO(&type, nullptr), nullptr);
	}

	// The interface object is not counted; a queue reference counts the queue.
	DataType servicesType{};
	GetThreadServicesImplementationRecord()._typeBuilder(&servicesType, Id("tarvo.ThreadServices#1"), &GetThreadServicesImplementationRecord());
	const std::string quiet = test::Capture([&] {
		// A plain local stands for the object. It has no count header in front of it, so these
		// operations may not count anything.
		const void* object = &servicesType;
		servicesType._operations.AddReference(&servicesType, &object);
		servicesType._operations.RemoveReference(&servicesType, &object);
	});
	EXPECT_EQ(quiet, "");

	DataType queueType{};
	GetJobQueueImplementationRecord()._typeBuilder(&queueType, Id("tarvo.JobQueueInterface#1"), &GetJobQueueImplementationRecord());
	// Read before the allocation, so that the comparison after the last release covers the queue
	// alone.
	const Int liveBefore = _allocator.GetLiveBlockCount();
	JobQueueObject* queue = JQ::Alloc(TARVO_SOURCE_LOCATION, 0);
	ASSERT_NE(queue, nullptr);
	const auto count = [queue] { return CountedBlockHeader::Of(queue)->Count().load() / CountedBlockHeader::COUNT_STEP; };
	queueType._operations.AddReference(&queueType, &queue);
	EXPECT_EQ(count(), 2u);
	queueType._operations.RemoveReference(&queueType, &queue);
	EXPECT_EQ(count(), 1u);
	// This drops the reference that Alloc returned. The queue is gone afterwards, so count() must
	// not be called again.
	queueType._operations.RemoveReference(&queueType, &queue);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), liveBefore) << "the last release frees the queue";
	JobQueueObject* none = nullptr;
	// A null reference is accepted by both operations and ignored.
	queueType._operations.AddReference(&queueType, &none);
	queueType._operations.RemoveReference(&queueType, &none);
}

struct CountWordCase
{
	UInt word;
	bool alive;
};

class AddReferenceIfAlive : public ::testing::TestWithParam<CountWordCase>
{
};

// A word below 8 holds flags only: the block is on its way out.
TEST_P(AddReferenceIfAlive, RaisesOnlyACountedWord)
{
	// Imitates a counted block: the object starts at block[2] and its count word lies in the 8
	// bytes before it, block[1].
	alignas(16) UInt block[4] = {0, GetParam().word, 0, 0};
	auto* job = reinterpret_cast<JobRecord*>(&block[2]);
	// The function expects the record pointer, which lies 8 bytes into the object, here block[3].
	// From there the count word is 16 bytes back.
	EXPECT_EQ(TS::AddReferenceIfAlive(reinterpret_cast<JobRecord*>(reinterpret_cast<char*>(job) + 8)), GetParam().alive);
	// A refused word stays untouched, so 7 remains 7. The word 17 is two references plus a flag
	// bit and becomes 25, with the flag kept.
	EXPECT_EQ(block[1], GetParam().alive ? GetParam().word + 8 : GetParam().word);
}

// The words 7 and 8 sit on the two sides of the limit: all flags without a reference, and one
// reference without flags.
INSTANTIATE_TEST_SUITE_P(Words, AddReferenceIfAlive,
	::testing::Values(CountWordCase{0, false}, CountWordCase{1, false}, CountWordCase{2, false}, CountWordCase{7, false},
		CountWordCase{8, true}, CountWordCase{17, true}));

} // namespace
} // namespace tarvo
