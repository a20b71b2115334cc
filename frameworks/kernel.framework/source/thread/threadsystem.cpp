/*
 * Brings the thread system up and tears it down around the main thread's record and two shared
 * ones. InitCoreThreads makes the key, worker count and attributes first, then the main record,
 * and starts the queue's workers last. StopCoreThreads cancels jobs, EndCoreThreads ends the
 * queue's threads, and FreeCoreThreadGlobals then frees what they used, so it has to come last.
 * Records from CreateCoreThread start with an own job as their current job; the shared ones are
 * made without one.
 */
#include "thread/threadsystem.h"

#include <atomic>
#include <new>

#include "implementation/host/cpusettings.h"
#include "memory/memoryglobals.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "sys_linux/nicevalue.h"
#include "thread/corearwlock.h"
#include "thread/corejob.h"
#include "thread/corethread_pthread.h"
#include "thread/corethreadcontext.h"
#include "thread/foreignthread.h"
#include "thread/queuethreads.h"
#include "thread/runloopwake.h"
#include "thread/threadnotifications.h"

namespace tarvo
{

namespace
{

CoreThread* timerThreadRecord = nullptr;
std::atomic<Bool> threadSystemStarted{false};
// The own job of the main thread's record.
CoreJob* mainOwnJob = nullptr;

const JobOperations ownJobOperations{
	[](JobInterface* job) -> void* { return job; },
	[](JobInterface*, Int) -> ErrorInterface* { return nullptr; },
	[](JobInterface*, JOBINFORMATION) -> UInt { return 0; },
};

// Makes the job object and its record together and links them both ways. If the second allocation
// fails the first is freed, so the caller gets a complete pair or null.
CoreJob* NewOwnJob()
{
	void* object = systemMethodTable.Alloc(sizeof(JobInterface), TARVO_SOURCE_LOCATION);
	void* block = object ? systemMethodTable.Alloc(sizeof(CoreJob), TARVO_SOURCE_LOCATION) : nullptr;
	if (!block)
	{
		if (object)
			systemMethodTable.Free(object);
		return nullptr;
	}
	auto* job = new (object) JobInterface{nullptr, &ownJobOperations, {nullptr}};
	auto* record = new (block) CoreJob();
	record->ownState.flags = JOBSTATE_OWN_ALLOCATION | JOBSTATE_THREAD_OWN_JOB;
	record->job = job;
	job->coreJob.store(record);
	return record;
}

} // namespace

void FreeOwnJob(CoreJob* record)
{
	// Read first, because the record that holds the pointer is freed before the job object.
	JobInterface* job = record->job;
	record->ReleaseHeld();
	record->~CoreJob();
	systemMethodTable.Free(record);
	systemMethodTable.Free(job);
}

namespace
{

// The placeholder and the timer-thread record: shared by many OS threads, so
// their request slots are unusable.
CoreThread* NewSharedRecord(CoreJobQueue* currentQueue)
{
	CoreThread* record = NewCoreThread(nullptr, currentQueue, -1, THREADPRIORITY_DEFAULT);
	if (!record)
	{
		TARVO_STOP("Stop");
		return nullptr;
	}
	record->alien = 1;
	for (RequestSlot& slot : record->requests)
		slot.next.store(UNUSABLE_REQUEST_SLOT);
	return record;
}

} // namespace

CoreThread* GetTimerThreadRecord()
{
	return timerThreadRecord;
}

Bool IsCoreThreadSystemStarted()
{
	return threadSystemStarted.load();
}

// Binds the new record to the calling thread, so it must run on the thread it describes. A
// threadNumber of -1 marks the record as alien. The own job is made first and freed again if the
// record cannot be had.
CoreThread* CreateCoreThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, pthread_t osThread, UInt stackTop, Int stackSize,
	Int threadNumber, THREADPRIORITY priority)
{
	ThreadAllocator* allocator = IsMemoryStarted() ? CurrentThreadAllocator() : nullptr;
	CoreJob* ownJob = NewOwnJob();
	if (!ownJob)
		return nullptr;
	CoreThread* thread = NewCoreThread(queue, currentQueue, -1, priority);
	if (!thread)
	{
		FreeOwnJob(ownJob);
		return nullptr;
	}
	thread->currentJob.store(ownJob);
	thread->osThread.store(osThread);
	thread->alien = threadNumber == -1;
	thread->stackTop = stackTop;
	// The stack grows downwards, so the limit is the lowest address: top minus size.
	thread->stackLimit = stackTop - UInt(stackSize);
	thread->threadNumber = threadNumber;
	thread->allocator.store(allocator);
	SetCurrentCoreThread(thread);
	return thread;
}

CoreThread* CreateMainCoreThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, pthread_t osThread)
{
	char here = 0;
	// The top is estimated from a local's address, rounded up to 1024 bytes: 0x7010 becomes
	// 0x7400.
	const UInt top = (reinterpret_cast<UInt>(&here) + 1023) & ~UInt(1023);
	CoreThread* main = CreateCoreThread(queue, currentQueue, osThread, top, GetThreadStackSize(), 0, THREADPRIORITY_DEFAULT);
	if (!main)
		TARVO_STOP("Stop");
	else
	{
		mainOwnJob = main->currentJob.load();
		CoreNotification& wake = GetMainWakeNotification();
		wake.callbackData = reinterpret_cast<UInt>(main);
		// A notification that is already set on the record is kept.
		if (!main->wakeState.notification.load())
			main->wakeState.notification.store(&wake);
	}
	SetMainThreadContext(main);
	SetPlaceholderThread(NewSharedRecord(currentQueue));
	timerThreadRecord = NewSharedRecord(currentQueue);
	return main;
}

// Releases the shared records first, then the main one. It can run when no main record was made,
// and then only the shared part and the thread-ended list are dealt with.
void FreeMainCoreThread()
{
	for (CoreThread* shared : {timerThreadRecord, GetPlaceholderThread()})
		if (shared)
			ReleaseCoreThread(shared);
	timerThreadRecord = nullptr;
	SetPlaceholderThread(nullptr);
	FinishJobState(&GetThreadEndedList(), 1);
	CoreThread* main = GetMainThreadContext();
	if (!main)
		return;
	// The main thread must be back on its own job. With another job still current, the function
	// stops here and frees neither the record nor that job.
	if (main->currentJob.load() != mainOwnJob)
	{
		TARVO_STOP("Stop: Illegal state of main thread: It must have a job.");
		return;
	}
	mainOwnJob->state->condition.Trigger();
	// Cleared before the release, so the current-thread entry does not point to a freed record.
	SetCurrentCoreThread(nullptr);
	ReleaseCoreThread(main);
	SetMainThreadContext(nullptr);
	FreeOwnJob(mainOwnJob);
	mainOwnJob = nullptr;
}

// Changes only queue and leaves currentQueue as it was; null comes back when there is no main
// record.
CoreThread* SetMainThreadQueue(CoreJobQueue* queue)
{
	CoreThread* main = GetMainThreadContext();
	if (main)
		main->queue = queue;
	return main;
}

Bool InitCoreThreads(Int threadCount)
{
	InstallThreadSignals();
	if (!CreateCurrentThreadKey())
		return false;
	SetFlushDenormalsToZero(true);
	SetWorkerCount(ComputeWorkerCount(threadCount));
	if (!InitThreadAttributes())
		return false;
	DetectNiceValuesPermitted();
	InitIdleMarker();
	ResetRunLoopWake();
	CoreJobQueue* queue = GetDefaultQueue();
	// The main record serves the default queue both as its queue and as its current one, and
	// exists before any worker starts.
	CoreThread* main = CreateMainCoreThread(queue, queue, pthread_self());
	if (!main)
		return false;
	RegisterThreadContext(main, false);
	// A queue that could not get all its workers is not usable.
	if (!InitQueueThreads(queue, THREADPRIORITY_LOW, GetWorkerCount(), nullptr))
		return false;
	// Set last, so code that asks IsCoreThreadSystemStarted sees true only once the workers exist.
	threadSystemStarted.store(true);
	return true;
}

void StopCoreThreads()
{
	DisableRunLoopWake();
	CancelAllJobs(GetDefaultQueue(), false);
}

void EndCoreThreads()
{
	EndQueueThreads(GetDefaultQueue());
}

void FreeCoreThreadGlobals()
{
	// Cleared before anything is torn down, so the memory tick's hooks pass over the thread
	// contexts from here on.
	threadSystemStarted.store(false);
	ShutDownThreadContexts(GetDefaultQueue());
	if (IsMemoryStarted())
		ReleaseThreadAllocator(nullptr);
	// No job runs any more, so no reader is inside: every pending call runs,
	// also those the main record hands on when it is released.
	RunAllDeferredCallbacks();
	FreeMainCoreThread();
	// Runs the calls that releasing the main record handed on, before their outside list is freed.
	RunAllDeferredCallbacks();
	GetOutsideDeferredCalls().Free();
	CheckCoreJobPool(coreJobPool);
	DeleteCurrentThreadKey();
	DeleteForeignThreadKey();
	EmptyNotificationLists();
	DestroyThreadAttributes();
	ResetReaderIndexRegistry();
}

} // namespace tarvo
