/*
 * Creates, sets up, cancels and frees job queues, and registers these functions as an interface
 * implementation. Callers pass handles, which are resolved to records before the queue's threads
 * or jobs are touched. A queue is allocated first and given its threads by a separate Init;
 * freeing it drains its jobs before the record is destroyed. The start callback makes the four
 * kernel queues and publishes them in the shared queueHandles, which the handle checks, the main
 * thread calls and the draining code read; the stop callback takes them out again.
 */
#include "implementation/jobs/jobqueue_impl.h"

#include <cstring>
#include <new>

#include "implementation/jobs/joberrors.h"
#include "implementation/jobs/jobinterfacetypes.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectbase.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corejobqueue.h"
#include "thread/corejobstate.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "thread/runloopwake.h"
#include "thread/threadsystem.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using joberrors::HandOver;
using joberrors::OutOfMemory;

constexpr const char* NOT_YOUR_QUEUE = "Stop: You are not allowed to cancel a queue you haven't created.";

// Only the pointer type changes here. A handle may stand for another queue or be a special value,
// so pass it through ResolveQueue before reading the record.
CoreJobQueue* AsQueue(JobQueueObject* queue)
{
	return reinterpret_cast<CoreJobQueue*>(queue);
}

JobQueueObject* AsObject(CoreJobQueue* queue)
{
	return reinterpret_cast<JobQueueObject*>(queue);
}

// The stop and the job error of a refused call.
ErrorMarker Refuse(const char* stop, const char* message)
{
	TARVO_STOP(stop);
	return HandOver(MakeJobError(TARVO_SOURCE_LOCATION, message));
}

// The name as UTF-8, cut at 127 bytes on a character boundary.
void NameToText(const String* name, char (&text)[CoreJobQueue::NAME_SIZE])
{
	Int used = 0;
	const Int length = stringInterfaceTable.GetLength(name);
	for (Int i = 0; i < length; ++i)
	{
		const Utf32Char c = stringInterfaceTable.GetChar(name, i);
		char bytes[4];
		Int count = 0;
		if (c < 0x80)
			bytes[count++] = char(c);
		else if (c < 0x800)
		{
			// The lead byte carries the high bits and each following byte six more: 0xE9 becomes
			// 0xC3 0xA9.
			bytes[count++] = char(0xC0 | (c >> 6));
			bytes[count++] = char(0x80 | (c & 0x3F));
		}
		else if (c < 0x10000)
		{
			bytes[count++] = char(0xE0 | (c >> 12));
			bytes[count++] = char(0x80 | ((c >> 6) & 0x3F));
			bytes[count++] = char(0x80 | (c & 0x3F));
		}
		else
		{
			bytes[count++] = char(0xF0 | (c >> 18));
			bytes[count++] = char(0x80 | ((c >> 12) & 0x3F));
			bytes[count++] = char(0x80 | ((c >> 6) & 0x3F));
			bytes[count++] = char(0x80 | (c & 0x3F));
		}
		// A character is copied whole or not at all, leaving room for the final zero. With 126
		// bytes used, a two-byte character would make 128, above 127, so the name ends there.
		if (used + count > CoreJobQueue::NAME_SIZE - 1)
			break;
		for (Int b = 0; b < count; ++b)
			text[used++] = bytes[b];
	}
	text[used] = 0;
}

CoreJobQueue* NewQueue()
{
	void* block = systemMethodTable.Alloc(sizeof(CoreJobQueue), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* queue = new (block) CoreJobQueue();
	queue->Init("Job Queue");
	// The caller receives the queue with this reference already taken.
	tarvo::AddReference(queue);
	return queue;
}

// Runs the jobs still queued on the queue's threads (or waits until their
// threads ran them), then closes the balancer; done twice.
void DrainQueue(CoreJobQueue* queue)
{
	queue->noSpin = 1;
	queue->retire = 1;
	// The threads must not go on naming a queue that is about to be destroyed as their current
	// one. When the main queue itself is freed by FreeKernelQueues its handle is already null, so
	// the threads keep their value.
	CoreJobQueue* main = queueHandles.mainThread.load();
	for (Int i = 0; i < queue->threads.count; ++i)
		if (main)
			queue->threads.items[i]->currentQueue = main;
	CoreThread* self = GetCurrentCoreThread();
	for (Int pass = 0; pass < 2; ++pass)
	{
		for (Int i = 0; i < queue->threads.count; ++i)
		{
			CoreThread* thread = queue->threads.items[i];
			while (CoreJob* job = StealJob(thread))
			{
				// The calling thread runs its own jobs directly, because waiting for itself to run
				// them would block. Jobs of other threads go back to the thread they came from and
				// are awaited.
				if (thread == self)
				{
					RunOrDeferJob(self, job, false);
					continue;
				}
				// A group member lives as long as its group: the group is held and awaited.
				if (JobGroup* group = job->state->group)
				{
					tarvo::AddReference(group);
					EnqueueToThread(thread, job, true);
					WaitCoreJobGroup(group, WAITMODE_ANY_WORKER, NO_TIMEOUT);
					ReleaseCoreJobGroup(group);
					continue;
				}
				// The reference is taken before the job is queued again: the thread may finish and
				// release it before Wait has read its state.
				JobInterface* object = job->job;
				tarvo::AddReference(object);
				EnqueueToThread(thread, job, true);
				Wait(job->state, job, WAITMODE_ANY_WORKER, NO_TIMEOUT);
				ReleaseJobReference(object);
			}
		}
		CloseBalancer(queue);
	}
}

void FreeQueueRecord(CoreJobQueue* queue)
{
	// Draining comes first because it still needs the queue's threads. The destructor is called by
	// hand since the record was built with placement new in a block from systemMethodTable.
	DrainQueue(queue);
	DestroyQueueRecord(queue);
	queue->~CoreJobQueue();
	systemMethodTable.Free(queue);
}

Bool IsMainQueueOrDefaultHandle(CoreJobQueue* queue)
{
	return queue == queueHandles.mainThread.load() || queue == queueHandles.defaultWorker.load();
}

} // namespace

namespace JobQueueImpl
{

void Free(JobQueueObject* queue)
{
	if (queue)
		FreeQueueRecord(AsQueue(queue));
}

JobQueueObject* Alloc(const SourceLocation*, Int)
{
	return AsObject(NewQueue());
}

ErrorMarker Init(JobQueueObject* object, Int32 type, Int threadCount, Int32 kind, const String* name)
{
	char text[CoreJobQueue::NAME_SIZE];
	if (name)
		NameToText(name, text);
	// The text buffer is filled only when a name was given, so null is passed on otherwise and
	// InitQueue picks the default name.
	return InitQueue(ResolveQueue(AsQueue(object)), type, threadCount, kind, name ? text : nullptr);
}

ErrorMarker InitQueue(CoreJobQueue* queue, Int32 type, Int threadCount, Int32 kind, const char* name)
{
	// A queue counts as initialized once it has threads.
	if (queue->threads.count != 0)
		return HandOver(MakeJobError(TARVO_SOURCE_LOCATION, "Queue is already initialized."));
	std::strncpy(queue->name, name ? name : "Job Queue", CoreJobQueue::NAME_SIZE - 1);
	// strncpy writes no final zero when the name fills the whole length.
	queue->name[CoreJobQueue::NAME_SIZE - 1] = 0;
	// Type 0 adopts the existing main thread as its single thread; threadCount and kind are
	// ignored.
	if (type == 0)
	{
		CoreThread* main = SetMainThreadQueue(queue);
		if (!main || !InitQueueThreads(queue, THREADPRIORITY_DEFAULT, 1, &main))
			return OutOfMemory(TARVO_SOURCE_LOCATION);
		return nullptr;
	}
	// Type 1 gets a name but no threads.
	if (type == 1)
		return nullptr;
	if (type == 6)
	{
		ErrorInterface* error = nullptr;
		return HandOver(CreateIllegalArgumentError(error, TARVO_SOURCE_LOCATION));
	}
	// A count of 0 asks for as many threads as there are workers.
	const Int count = threadCount == 0 ? GetWorkerCount() : threadCount;
	THREADPRIORITY priority = THREADPRIORITY_DEFAULT;
	CoreThread* dedicated = nullptr;
	// Type 5 keeps the default priority and skips the kind switch altogether.
	if (type == 5)
		queue->noSpin = 1;
	else
	{
		priority = type == 2 ? THREADPRIORITY_LOWEST : type == 3 ? THREADPRIORITY_LOW : THREADPRIORITY_DEFAULT;
		switch (kind)
		{
			case 1:
				break;
			case 2:
				queue->noSpin = 1;
				break;
			case 3:
				queue->noSpin = 1;
				queue->retire = 1;
				break;
			case 4:
				// The test sees the count after 0 was replaced, so a threadCount of 0 passes only
				// when there is exactly one worker.
				if (count != 1)
					return HandOver(xstring::MakeMessageErrorObject(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Only one thread is supported."));
				queue->noSpin = 1;
				dedicated = AcquireIdleThread(GetDefaultQueue(), GetDefaultQueue(), -1, priority);
				if (!dedicated)
					return OutOfMemory(TARVO_SOURCE_LOCATION);
				dedicated->dedicated = 1;
				break;
			default:
				// Kind 1 leaves noSpin clear even for type 2; kinds not listed here set it for
				// type 2 alone.
				if (type == 2)
					queue->noSpin = 1;
				break;
		}
	}
	const Bool filled = InitQueueThreads(queue, priority, count, dedicated ? &dedicated : nullptr);
	// The local hold on the acquired thread ends here, whether or not InitQueueThreads succeeded.
	if (dedicated)
		ReleaseCoreThread(dedicated);
	return filled ? nullptr : OutOfMemory(TARVO_SOURCE_LOCATION);
}

Int GetThreadCount(JobQueueObject* queue)
{
	CoreJobQueue* record = ResolveQueue(AsQueue(queue));
	return record ? record->threads.count : 0;
}

Int GetParallelThreadCount(JobQueueObject* queue, Int depthLimit)
{
	// Limits nested parallel work: with a depthLimit of 2, a thread already at wait depth 2 is
	// told 1. The result is at least 1, even for a queue without threads.
	if (GetCurrentCoreThread()->waitDepth.load() >= depthLimit)
		return 1;
	const Int count = GetThreadCount(queue);
	return count > 1 ? count : 1;
}

Int Cancel(JobQueueObject* queue, const void* owner)
{
	// The caller proves ownership by passing the queue handle itself as owner; the raw handles are
	// compared, before resolving.
	if (owner != queue)
	{
		TARVO_STOP(NOT_YOUR_QUEUE);
		return 0;
	}
	CancelQueueJobs(ResolveQueue(AsQueue(queue)), false);
	return 1;
}

Int CancelAndWait(JobQueueObject* queue, const void* owner)
{
	CoreJobQueue* handle = AsQueue(queue);
	// Tested before the ownership check, which would refuse this token. It acts on the default
	// queue and returns without going through CancelQueueJobs.
	if (owner != queue && IsMainQueueOrDefaultHandle(handle) && owner == JOBQUEUE_DRAIN_TOKEN)
	{
		CancelAllJobs(GetDefaultQueue(), false);
		return 1;
	}
	// The main queue and the default handle also accept the cancel-and-wait token in place of
	// ownership; for other queues the owner must be the handle.
	if (owner != queue && !(IsMainQueueOrDefaultHandle(handle) && owner == JOBQUEUE_CANCEL_AND_WAIT_TOKEN))
	{
		TARVO_STOP(NOT_YOUR_QUEUE);
		return 0;
	}
	CancelQueueJobs(ResolveQueue(handle), true);
	return 1;
}

JobQueueObject* GetCurrentQueue()
{
	return AsObject(QueueHandleOf(GetCurrentCoreThread()->currentQueue));
}

ErrorMarker SetDestinationQueue(JobQueueObject* queue)
{
	CoreThread* thread = GetCurrentCoreThread();
	// Threads with index -1 and the main thread may choose a destination; other threads are
	// refused.
	if (thread->index != -1 && thread != GetMainThreadContext())
		return Refuse("Stop: You are not allowed to call SetDestinationQueue() from a worker thread",
			"You are not allowed to call SetDestinationQueue() from a worker thread");
	if (thread->alien)
		return Refuse("Stop: You are not allowed to call SetDestinationQueue() from an alien thread",
			"You are not allowed to call SetDestinationQueue() from an alien thread");
	if (AsQueue(queue) == JOBQUEUE_CURRENT_HANDLE)
		return Refuse("Stop: JOBQUEUE_CURRENT is an invalid queue for SetDestinationQueue()",
			"JOBQUEUE_CURRENT is an invalid queue for SetDestinationQueue()");
	if (!queue)
		return Refuse("Stop: JOBQUEUE_NONE is an invalid queue for SetDestinationQueue()",
			"JOBQUEUE_NONE is an invalid queue for SetDestinationQueue()");
	thread->currentQueue = ResolveQueue(AsQueue(queue));
	return nullptr;
}

JobQueueObject* GetMainThreadQueue()
{
	return AsObject(queueHandles.mainThread.load());
}

JobQueueObject* GetServiceIoQueue()
{
	return AsObject(queueHandles.serviceIo.load());
}

Int ExecuteMainThreadJobs(JobQueueObject* queue, const Float64* timeout)
{
	// The null test is needed because the main thread handle is itself null before the start and
	// after the stop, so a null queue would match it.
	if (!queue || AsQueue(queue) != queueHandles.mainThread.load())
	{
		TARVO_STOP("Stop: You are not allowed to call this, only the main thread run loop may");
		return 0;
	}
	ServiceMainThread(*timeout);
	return 1;
}

ErrorMarker StartKernelQueues()
{
	struct KernelQueue
	{
		std::atomic<CoreJobQueue*>* handle;
		Int32 type;
		Int threads;
		Int32 kind;
		const char* name;
	};
	// Order matters: the default worker handle comes first and, with type -1, is never initialized
	// here. FreeKernelQueues goes through the handles in reverse.
	const KernelQueue queues[] = {
		{&queueHandles.defaultWorker, -1, 0, 0, nullptr},
		{&queueHandles.none, 1, 1, 0, "Default Queue"},
		{&queueHandles.mainThread, 0, 1, 0, "Main Thread Queue"},
		{&queueHandles.serviceIo, 4, 0, 2, "ServiceIO Queue"},
	};
	for (const KernelQueue& made : queues)
	{
		CoreJobQueue* queue = NewQueue();
		if (!queue)
		{
			FreeKernelQueues();
			return OutOfMemory(TARVO_SOURCE_LOCATION);
		}
		if (made.type >= 0)
		{
			if (ErrorMarker error = InitQueue(queue, made.type, made.threads, made.kind, made.name))
			{
				// This queue is not yet in its handle, so FreeKernelQueues would not find it; it
				// is freed separately.
				FreeQueueRecord(queue);
				FreeKernelQueues();
				return error;
			}
		}
		// Published only after its set-up succeeded, so readers of the handle do not meet a
		// half-built queue.
		made.handle->store(queue);
	}
	return nullptr;
}

void FreeKernelQueues()
{
	// The exchange empties each handle before its queue is freed, which also makes a second call,
	// or one after a partial start, harmless for the empty handles.
	for (std::atomic<CoreJobQueue*>* handle : {&queueHandles.serviceIo, &queueHandles.mainThread, &queueHandles.none, &queueHandles.defaultWorker})
		if (CoreJobQueue* queue = handle->exchange(nullptr))
		{
			// The main thread's record still points at this queue, so it is moved to the default
			// queue before the memory goes.
			if (CoreThread* main = GetMainThreadContext(); main && main->queue == queue)
				SetMainThreadQueue(GetDefaultQueue());
			FreeQueueRecord(queue);
		}
}

} // namespace JobQueueImpl

} // namespace tarvo

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.JobQueueInterface#1";
constexpr Int SLOT_COUNT = 12;

// The function slots lie right before the implementation record.
using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

// The position is the slot number, from Free at 0 to ExecuteMainThreadJobs at 11, so entries must
// keep the order of the method hashes.
RegisteredImplementation jobQueueImplementation{
	{reinterpret_cast<MethodSlot>(&JobQueueImpl::Free), reinterpret_cast<MethodSlot>(&JobQueueImpl::Alloc),
		reinterpret_cast<MethodSlot>(&JobQueueImpl::Init), reinterpret_cast<MethodSlot>(&JobQueueImpl::GetThreadCount),
		reinterpret_cast<MethodSlot>(&JobQueueImpl::GetParallelThreadCount), reinterpret_cast<MethodSlot>(&JobQueueImpl::Cancel),
		reinterpret_cast<MethodSlot>(&JobQueueImpl::CancelAndWait), reinterpret_cast<MethodSlot>(&JobQueueImpl::GetCurrentQueue),
		reinterpret_cast<MethodSlot>(&JobQueueImpl::SetDestinationQueue), reinterpret_cast<MethodSlot>(&JobQueueImpl::GetMainThreadQueue),
		reinterpret_cast<MethodSlot>(&JobQueueImpl::GetServiceIoQueue), reinterpret_cast<MethodSlot>(&JobQueueImpl::ExecuteMainThreadJobs)},
	{}};

InterfaceStart StartJobQueues(InterfaceImplementation*)
{
	return {JobQueueImpl::StartKernelQueues(), nullptr};
}

void StopJobQueues(InterfaceImplementation*)
{
	JobQueueImpl::FreeKernelQueues();
}

constinit DataType jobQueueType{};

// Registration happens as a side effect of initializing this constant when the module's static
// objects are set up.
const bool jobQueueRegistered = [] {
	DefineStaticImplementation(jobQueueImplementation,
		{INTERFACE_ID, "tarvo.JobQueueInterface", "JobQueueImpl", 0, &BuildJobQueueType, &jobQueueType, &StartJobQueues, &StopJobQueues},
		jobQueueInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

InterfaceImplementation& GetJobQueueImplementationRecord()
{
	return jobQueueImplementation._record;
}

} // namespace tarvo
