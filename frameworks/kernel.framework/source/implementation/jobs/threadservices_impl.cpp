/*
 * Implements the job and thread calls of a static interface on top of the core job system. Clients
 * pass a JobRecord pointer, which JobOf shifts back to the job interface; from there the functions
 * reach the CoreJob record and its shared JobState, where waiting, cancelling and results take
 * place. Calls that need a record obtain it with GetCoreJob and treat null as out of memory, while
 * pure queries load the existing one and give a neutral answer without it. The function table at
 * the end fixes the slot order and is registered during static initialisation.
 */
#include "implementation/jobs/threadservices_impl.h"

#include <pthread.h>

#include <new>

#include "implementation/jobs/jobgroup_impl.h"
#include "implementation/jobs/joberrors.h"
#include "implementation/jobs/jobinterfacetypes.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "tarvo/weakrefservices.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corejobqueue.h"
#include "thread/corejobstate.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"
#include "thread/foreignthread.h"
#include "thread/queuethreads.h"
#include "thread/threadgarbage.h"
#include "thread/threadsystem.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using joberrors::HandOver;
using joberrors::OutOfMemory;

ErrorMarker IllegalArgument(const SourceLocation* location, const char* message)
{
	return HandOver(xstring::MakeMessageErrorObject(illegalArgumentErrorClass, location, message));
}

CoreJobQueue* AsQueue(JobQueueObject* queue)
{
	return reinterpret_cast<CoreJobQueue*>(queue);
}

// The barrier: a job object that every thread of a queue runs; the last
// arrival sends it round once more, so a wait on it returns only after every
// thread has run it after that last arrival.
struct JobBarrier
{
	// Must stay the first member: RunBarrier and EnqueueBarrier cast the job interface pointer
	// straight back to the barrier.
	JobInterface base;
	std::atomic<Int> remaining;
	Int threadCount;
};

// Runs once per queued entry and counts arrivals down. With three threads the first round sees 3,
// 2 and 1, and the one that sees 1 queues the second round. Those two runs see 0 and -1, so they
// return at the first test and no third round starts.
ErrorInterface* RunBarrier(JobInterface* job, Int)
{
	auto* barrier = reinterpret_cast<JobBarrier*>(job);
	if (barrier->remaining.fetch_sub(1) != 1)
		return nullptr;
	const Int n = barrier->threadCount;
	CoreJob* record = job->coreJob.load();
	// Raised while this run is still in progress, so that the wait also covers the second round
	// about to be queued.
	record->state->condition.requiredCount.fetch_add(Int32(n - 1));
	// One reference for each run queued below, taken before any other thread can start one.
	for (Int i = 0; i < n - 1; ++i)
		tarvo::AddReference(job);
	CoreThread* thread = GetCurrentCoreThread();
	CoreJobQueue* queue = thread->queue;
	// The current thread is left out because it is itself the last arrival. With three threads and
	// index 1, the job goes to 0 and 2.
	for (Int i = 0; i < n; ++i)
		if (i != thread->index)
			EnqueueJobToThread(queue, record, i);
	return nullptr;
}

// The three entries give the object itself, the run function and the information query, which
// answers 0 for anything but the name.
const JobOperations barrierOperations{
	[](JobInterface* job) -> void* { return job; },
	&RunBarrier,
	[](JobInterface*, JOBINFORMATION what) -> UInt { return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("JobBarrier") : 0; },
};

} // namespace

namespace ThreadServicesImpl
{

ErrorMarker StartThread(JobRecord* job, Int priority)
{
	CoreJob* record = GetCoreJob(JobOf(job));
	if (!record)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	return HandOver(StartJobThread(record, THREADPRIORITY(priority)));
}

// Answers 1 when the job was queued and 0 otherwise, which also covers a missing record and a
// queue that cannot be resolved.
Int Enqueue(JobRecord* job, JobQueueObject* queue)
{
	CoreJob* record = GetCoreJob(JobOf(job));
	CoreJobQueue* target = ResolveQueue(AsQueue(queue));
	if (!record || !target)
		return 0;
	return EnqueueJob(target, GetCurrentCoreThread(), record) ? 1 : 0;
}

// Loads the record without creating one, since a job that has none has no state to repeat; the
// answer is then 0.
UInt8 AddJobStateCount(JobRecord* job)
{
	CoreJob* record = JobOf(job)->coreJob.load();
	return record ? RequestRepeat(record->state) : 0;
}

// False means either that the wait did not succeed or that no record could be obtained; the two
// cannot be told apart here.
Bool Wait(JobRecord* job, Int32 mode, Float64 timeout)
{
	CoreJob* record = GetCoreJob(JobOf(job));
	return record && tarvo::Wait(record->state, record, mode, timeout);
}

// Waits if necessary, then hands out a copy of the job's error. A null return means the job
// finished without one, while a failed wait gives an error of its own.
ErrorMarker GetResult(JobRecord* job, Int32 mode, Float64 timeout)
{
	CoreJob* record = GetCoreJob(JobOf(job));
	if (!record)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	JobState* state = record->state;
	// The shortcut past the wait is for plain jobs only; a state that belongs to a group goes
	// through Wait even if it is already finished.
	const Bool finished = !state->group && state->IsFinished();
	if (!finished && !tarvo::Wait(state, record, mode, timeout))
		return HandOver(MakeJobError(TARVO_SOURCE_LOCATION, "Job not finished yet"));
	ErrorInterface* result = state->result.load();
	return result ? HandOverErrorCopy(&result) : nullptr;
}

// Prepares a finished job for another run. A job without a record has nothing to reset and counts
// as success; a running one is refused with its state untouched.
ErrorMarker ResetJob(JobRecord* job)
{
	CoreJob* record = JobOf(job)->coreJob.load();
	if (!record)
		return nullptr;
	JobState* state = record->state;
	if (tarvo::IsRunning(state))
		return HandOver(MakeJobError(TARVO_SOURCE_LOCATION, "The thread is still running. Fix your code."));
	state->enqueuingThread.store(nullptr);
	state->cancelled.store(0);
	// Set relative to the triggers already counted, as that counter is not cleared: after 3
	// triggers the requirement becomes 4, so one more run completes the job.
	state->condition.requiredCount.store(state->condition.triggerCount.load() + 1);
	// The exchange takes the stored error out of the state before its reference is released, so no
	// later reader finds the old pointer there.
	if (ErrorInterface* result = state->result.exchange(nullptr))
		ReleaseObjectRef(result);
	return nullptr;
}

void Cancel(JobRecord* job)
{
	CoreJob* record = GetCoreJob(JobOf(job));
	if (!record)
		return;
	// A state with a group is cancelled through the group, so the request covers more than this
	// one state.
	if (record->state->group)
		CancelCoreJobGroup(record->state->group);
	else
		tarvo::Cancel(record->state);
}

// The observer arrives as a JobRecord too and needs the same shift as the job. The queue is
// converted to its stored form because it is used only later, when the job finishes.
ErrorMarker AddFinishedObserver(JobRecord* job, JobRecord* observer, JobQueueObject* queue)
{
	CoreJob* record = GetCoreJob(JobOf(job));
	if (!record)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	return HandOver(tarvo::AddFinishedObserver(record->state, JobOf(observer), StoredQueueHandle(AsQueue(queue))));
}

ErrorMarker SetCancellationObserver(JobRecord* job, void* observer)
{
	CoreJob* record = GetCoreJob(JobOf(job));
	if (!record)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	return HandOver(tarvo::SetCancellationObserver(record->state, JobOf(static_cast<JobRecord*>(observer))));
}

// A job that has never been given a record cannot be running, so null simply answers false.
Bool IsRunning(const JobRecord* job)
{
	const CoreJob* record = JobOf(job)->coreJob.load();
	return record && tarvo::IsRunning(record->state);
}

Bool IsCancelled(const JobRecord* job)
{
	// Polling for cancellation is a read-phase point.
	PassReadPhase(GetCurrentCoreThread());
	const CoreJob* record = JobOf(job)->coreJob.load();
	return record && record->state->cancelled.load() != 0;
}

UInt AddReference(JobRecord* job)
{
	return tarvo::AddReference(JobOf(job));
}

void Release(JobRecord* job)
{
	ReleaseJobReference(JobOf(job));
}

// Takes a strong reference only while another one still exists, which a plain increment could not
// guarantee.
Bool AddReferenceIfAlive(JobRecord* job)
{
	// A word below 8 has no count left (flags only): the block is being freed.
	std::atomic_ref<UInt> count = CountedBlockHeader::Of(JobOf(job))->Count();
	UInt word = count.load();
	// A failed exchange reloads the word, so each round tests the current count. With a step of 8,
	// a word of 17 becomes 25 with its low flag bit kept, while a word of 5 ends the loop with
	// false.
	while (word >= CountedBlockHeader::COUNT_STEP)
		if (count.compare_exchange_weak(word, word + CountedBlockHeader::COUNT_STEP))
			return true;
	return false;
}

// Returns the slot itself on success. Null means that the weak reference services are not
// installed or that they refused the slot.
void* AddWeakReference(JobRecord* job, WeakRefSlot* slot, void*, void*)
{
	return weakRefServicesTable.Set && weakRefServicesTable.Set(slot, JobOf(job)) ? slot : nullptr;
}

// The group is returned as a plain pointer; no reference is added here for the caller.
JobGroupObject* GetJobGroup(const JobRecord* job)
{
	const CoreJob* record = JobOf(job)->coreJob.load();
	return record ? reinterpret_cast<JobGroupObject*>(record->state->group) : nullptr;
}

void* GetCurrentJob()
{
	return GetCurrentCoreThread()->currentJob.load();
}

// Answers only on threads outside the worker pools, recognised by index -1. Workers, and threads
// with no current job or only the idle marker, get null.
ThreadObject* GetCurrentThread()
{
	CoreThread* thread = GetCurrentCoreThread();
	if (thread->index != -1)
		return nullptr;
	CoreJob* job = thread->currentJob.load();
	if (!job || job == GetIdleMarker())
		return nullptr;
	return reinterpret_cast<ThreadObject*>(job->job);
}

// The order of the tests matters: the main context is answered first, whatever its index or alien
// flag. An alien thread counts as assimilated once its record belongs to the alien threads queue,
// which is the queue AssimilateThread gives it.
Int32 GetCurrentThreadType()
{
	CoreThread* thread = GetCurrentCoreThread();
	if (thread == GetMainThreadContext())
		return Int32(THREADTYPE::MAIN);
	if (thread->index != -1)
		return Int32(THREADTYPE::WORKER);
	if (thread->alien)
		return Int32(thread->queue == GetAlienThreadsQueue() ? THREADTYPE::ASSIMILATED : THREADTYPE::ALIEN);
	return Int32(THREADTYPE::OWN);
}

Int GetThreadCount()
{
	return GetWorkerCount();
}

UInt GetCurrentThreadData()
{
	return GetCurrentCoreThread()->threadData;
}

// Threads without a worker index hold -1 and are reported as 0, so they share that value with the
// first worker; it cannot serve to identify a thread.
Int GetCurrentThreadIndex()
{
	const Int16 index = GetCurrentCoreThread()->index;
	return index < 0 ? 0 : index;
}

Bool IsCurrentJobCancelled()
{
	// Polling for cancellation is a read-phase point.
	PassReadPhase(GetCurrentCoreThread());
	// Null when the calling thread is running no job, which then answers false.
	JobState* state = GetRunningState(GetCurrentCoreThread());
	return state && state->cancelled.load() != 0;
}

// The returned barrier carries one reference for the caller. Its counters stay 0 until
// EnqueueBarrier learns the thread count of the queue. The record is created here already, as
// EnqueueBarrier only loads it.
JobRecord* CreateJobBarrier(Int)
{
	void* block = systemMethodTable.Alloc(sizeof(JobBarrier), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* barrier = new (block) JobBarrier{{nullptr, &barrierOperations, {nullptr}}, {0}, 0};
	tarvo::AddReference(barrier);
	if (!GetCoreJob(&barrier->base))
	{
		// Dropping the only reference frees the block through the normal job path, including
		// whatever the job interface holds.
		ReleaseJobReference(&barrier->base);
		return nullptr;
	}
	return RecordOf(&barrier->base);
}

// Queues the barrier once to each thread of the resolved queue. With four threads that makes four
// runs, and RunBarrier adds three more, so seven runs take place in all.
Int EnqueueBarrier(JobRecord* job, JobQueueObject* queue)
{
	auto* barrier = reinterpret_cast<JobBarrier*>(JobOf(job));
	CoreJobQueue* target = ResolveQueue(AsQueue(queue));
	CoreJob* record = barrier->base.coreJob.load();
	if (!target || !record)
		return 0;
	// A queue without threads of its own still gets one run, which goes to index 0.
	const Int n = target->threads.count > 0 ? target->threads.count : 1;
	// Both counters must be in place before the first enqueue, because a worker may enter
	// RunBarrier while the loop below is still going.
	barrier->remaining.store(n);
	barrier->threadCount = n;
	JobState* state = record->state;
	state->flags = JOBSTATE_STAYS_WITH_THREAD;
	// The job already requires one run, so only the additional n - 1 are added; the second round
	// is added later by its last arrival.
	state->condition.requiredCount.fetch_add(Int32(n - 1));
	CoreThread* expected = nullptr;
	if (!state->enqueuingThread.compare_exchange_strong(expected, GetCurrentCoreThread()))
		return 0;
	// One reference for each queued run, all taken up front, so an early run that finishes cannot
	// free the barrier while others are still being queued.
	for (Int i = 0; i < n; ++i)
		tarvo::AddReference(&barrier->base);
	for (Int i = 0; i < n; ++i)
		EnqueueJobToThread(target, record, i);
	return 1;
}

// Gives a thread the system did not create a record of its own in the alien threads queue. It must
// be called on that thread itself, and only once: a thread that is not alien, or already has a
// queue, gets an illegal argument error.
ErrorMarker AssimilateThread()
{
	CoreThread* thread = GetCurrentCoreThread();
	if (!thread->alien)
		return IllegalArgument(TARVO_SOURCE_LOCATION, "Thread is not alien.");
	if (thread->queue)
		return IllegalArgument(TARVO_SOURCE_LOCATION, "Thread has already been assimilated.");
	// Index -1 marks the record as no worker, which is what the current-thread queries test.
	CoreThread* record = CreateCoreThread(GetAlienThreadsQueue(), GetDefaultQueue(), pthread_self(), 0, 0, -1, THREADPRIORITY_DEFAULT);
	if (!record)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	if (!BindForeignCoreThread(record))
	{
		DestroyForeignCoreThread(record);
		// Puts back what was current before the attempt. The shared placeholder is written as
		// null, since it stands for having no record and is not this thread's own.
		SetCurrentCoreThread(thread == GetPlaceholderThread() ? nullptr : thread);
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	// Comes after the binding has succeeded, so a failed attempt uses up no number.
	AssignThreadNumber(record);
	return nullptr;
}

} // namespace ThreadServicesImpl

} // namespace tarvo

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.ThreadServices#1";
// Must equal the number of entries below. Too many entries fail to compile, but too few would
// leave null slots at the end without any message.
constexpr Int SLOT_COUNT = 39;

// The function slots lie right before the implementation record.
using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

// Callers reach these functions by position, so the order must match the method hashes passed at
// registration. The casts erase the signatures, and the compiler will not notice a changed
// parameter list. The group functions sit in the middle, between GetCurrentThreadData and
// GetCurrentThreadIndex.
RegisteredImplementation threadServicesImplementation{
	{reinterpret_cast<MethodSlot>(&ThreadServicesImpl::StartThread),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::Enqueue),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::AddJobStateCount),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::Wait),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetResult),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::ResetJob),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::Cancel),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::AddFinishedObserver),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::SetCancellationObserver),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::IsRunning),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::IsCancelled),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::AddReference),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::Release),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::AddReferenceIfAlive),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::AddWeakReference),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetJobGroup),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetCurrentJob),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetCurrentThread),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetCurrentThreadType),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetThreadCount),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetCurrentThreadData),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::CreateJobGroup),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::AddGroupReference),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::ReleaseGroup),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::WaitGroup),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::GetGroupResult),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::AddJob),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::AddSubGroup),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::EnqueueGroup),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::GetGroupJobStorage),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::AddJobs),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::AddGroupFinishedObserver),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::CancelGroup),
		reinterpret_cast<MethodSlot>(&JobGroupImpl::EarlyFinishNotification),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::GetCurrentThreadIndex),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::IsCurrentJobCancelled),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::CreateJobBarrier),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::EnqueueBarrier),
		reinterpret_cast<MethodSlot>(&ThreadServicesImpl::AssimilateThread)},
	{}};

constinit DataType threadServicesType{};

// The variable exists only for its initialiser, which registers the table, the method hashes and
// the type builder before ordinary code uses the interface.
const bool threadServicesRegistered = [] {
	DefineStaticImplementation(threadServicesImplementation,
		{INTERFACE_ID, "tarvo.ThreadServices", "ThreadServicesImpl", 0, &BuildThreadServicesType, &threadServicesType, nullptr, nullptr},
		threadServicesMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

InterfaceImplementation& GetThreadServicesImplementationRecord()
{
	return threadServicesImplementation._record;
}

} // namespace tarvo
