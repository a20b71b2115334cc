/*
 * Builds, measures, names and tears down the record the job system keeps for one thread. A record
 * comes from NewCoreThread with one reference and ends in ReleaseCoreThread, whose last drop runs
 * Destruct before the memory goes. In between, RebindCoreThread may move it to another queue or
 * priority; a changed priority is only flagged there and takes effect when the thread itself calls
 * ApplyPendingQualityOfService. Deferred calls collect in a locked list of the record and outlive
 * it by moving to a shared list.
 */
#include "thread/corethread.h"

#include <algorithm>
#include <limits>
#include <new>

#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/debugger.h"
#include "tarvo/debugoutput.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "implementation/errors/systemerrors.h"
#include "sys_linux/nicevalue.h"
#include "sys_linux/threadname.h"
#include "thread/corejob.h"
#include "thread/corejobqueue.h"
#include "thread/corethreadcontext.h"

namespace tarvo
{

// SetCoreThreadName indexes its table of sleeping names with this result, so the order here and
// there must agree.
Int PriorityIndex(THREADPRIORITY priority)
{
	switch (priority)
	{
		case THREADPRIORITY_LOWEST:
			return 0;
		case THREADPRIORITY_LOW:
			return 1;
		case THREADPRIORITY_DEFAULT:
			return 2;
		case THREADPRIORITY_HIGH:
			return 3;
		default:
			// Should the stop return, 2 still keeps a caller's table index in range.
			TARVO_STOP("Stop: invalid priority");
			return 2;
	}
}

Bool DeferredCallbackList::Grow()
{
	constexpr Int STEP = INLINE_CAPACITY;
	// Grows by half, rounded up to whole steps of 128: a full 128 asks for 192 and gets 256, 256
	// gets exactly 384, and 384 asks for 576 and gets 640.
	const Int grown = (std::max(count + 1, capacity + capacity / 2) + STEP - 1) / STEP * STEP;
	const Int bytes = grown * Int(sizeof(DeferredCallback));
	DeferredCallback* moved;
	// The inline entries lie inside the record and cannot be reallocated, so the first growth
	// allocates and copies; later ones reallocate.
	if (items == inlineItems)
	{
		moved = static_cast<DeferredCallback*>(systemMethodTable.Alloc(bytes, TARVO_SOURCE_LOCATION));
		if (moved)
			std::copy(inlineItems, inlineItems + count, moved);
	}
	else
		moved = static_cast<DeferredCallback*>(systemMethodTable.Realloc(items, bytes, TARVO_SOURCE_LOCATION));
	// A failed reallocation leaves the old block valid, and items and capacity are still
	// unchanged, so the list stays usable at its old size.
	if (!moved)
		return false;
	items = moved;
	capacity = grown;
	return true;
}

Bool DeferredCallbackList::Append(Int epoch, void (*function)(void* data), void* data)
{
	ScopedLock<Spinlock> guard(lock);
	if (count == capacity && !Grow())
		return false;
	items[count++] = {epoch, function, data};
	return true;
}

Bool DeferredCallbackList::MoveTo(DeferredCallbackList& target)
{
	// This list's lock is held while Append takes the target's for each call, so the target must
	// be a different list, and two lists must not be moved into each other at the same time.
	ScopedLock<Spinlock> guard(lock);
	Int moved = 0;
	while (moved < count && target.Append(items[moved].epoch, items[moved].function, items[moved].data))
		++moved;
	// Closes the gap left by the moved calls: with 5 entries and 3 moved, entries 3 and 4 become 0
	// and 1 and count drops to 2.
	std::copy(items + moved, items + count, items);
	count -= moved;
	return count == 0;
}

void DeferredCallbackList::Free()
{
	// Free takes no lock itself, so nobody else may still be using the list.
	TARVO_ASSERT_MESSAGE(!lock.IsLocked(), "The Spinlock is still set while being destructed.");
	if (items != inlineItems)
		systemMethodTable.Free(items);
	items = inlineItems;
	count = 0;
	capacity = INLINE_CAPACITY;
}

void ReportDroppedDeferredCall(void (*function)(void* data), void* data, Int line, const char* file)
{
	// On the stack, because the report is made just when an allocation has failed.
	char text[160];
	FormatToBuffer(text, sizeof(text), "Deferred call dropped: no room to defer function %p with data %p",
		reinterpret_cast<void*>(function), data);
	DebugOutput(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, text, line, file);
}

Bool CoreThread::Init(CoreJobQueue* threadQueue, CoreJobQueue* threadCurrentQueue, Int16 threadIndex, THREADPRIORITY threadPriority)
{
	next = nullptr;
	previous = 0;
	queue = threadQueue;
	currentQueue = threadCurrentQueue;
	priority = threadPriority;
	index = threadIndex;
	alien = 0;
	dedicated = 0;
	stackTop = 0;
	stackLimit = 0;
	threadNumber = -1;
	allocator.store(nullptr);
	handOverState.store(HANDOVER::RUNNING);
	handOverTarget = nullptr;
	osThread.store(0);
	endingReason.store(0);
	qualityOfServicePending.store(0);
	wakeState.Construct();
	blockState.store(BLOCKSTATE::FREE);
	currentJob.store(nullptr);
	reenqueueSlot.store(nullptr);
	threadData = 0;
	waitDepth.store(0);
	sleepTimeout = std::numeric_limits<Float64>::max();
	sleepJobState = nullptr;
	epochSnapshot.store(0);
	publishedEpoch.store(0);
	name[0] = 0;
	// Done before the first early return: NewCoreThread calls Destruct after a failed Init too,
	// and that waits until each slot reads as executed or unusable.
	for (RequestSlot& slot : requests)
		slot.next.store(QueuedRequest::EXECUTED);
	if (!deque.Init())
		return false;
	// All 16 records are acquired before any is released, since a release in between could hand
	// the same record out again. A shortage thus shows up here and not in the middle of a wait.
	GroupStack* made[GROUP_STACK_RECORDS];
	Int count = 0;
	for (; count < GROUP_STACK_RECORDS; ++count)
		if (!(made[count] = groupStackPool.Acquire()))
			break;
	for (Int i = 0; i < count; ++i)
		groupStackPool.Release(made[i]);
	if (count < GROUP_STACK_RECORDS)
		return false;
	// Last: each satisfied sleep consumes one wake.
	wakeState.autoClear.store(1);
	return true;
}

void CoreThread::EmptyErrorRing()
{
	ReleaseRingErrors(&errorRing);
}

void CoreThread::Destruct()
{
	blockState.store(BLOCKSTATE::FREE);
	// The main thread's record and the placeholder are exempt from the handle check and are not
	// unregistered here.
	if (this != GetMainThreadContext() && this != GetPlaceholderThread())
	{
		if (osThread.load() != 0)
			TARVO_STOP("Stop: The thread handle must have been set to nullptr at the end of CoreThread::operator ()");
		UnregisterThreadContext(this, threadNumber);
	}
	for (RequestSlot& slot : requests)
	{
		CpuYield backOff;
		// The slots lie inside this record, and a queued lock may still be following a link into
		// one; freeing the record earlier would leave it reading released memory.
		for (UInt link = slot.next.load(); link != QueuedRequest::EXECUTED && link != UNUSABLE_REQUEST_SLOT; link = slot.next.load())
			backOff.Step();
	}
	crashContexts.Free();
	EmptyErrorRing();
	// Pending calls still free what readers have left: they run from the shared list.
	if (!deferred.MoveTo(GetOutsideDeferredCalls()))
		for (Int i = 0; i < deferred.count; ++i)
			ReportDroppedDeferredCall(deferred.items[i].function, deferred.items[i].data, __LINE__, __FILE__);
	deferred.Free();
	for (GroupStackList* list : {&setAsideGroups, &registeredGroups})
	{
		// Only the pointer arrays are freed here; the stacks they point to belong to the pool
		// below.
		if (list->items)
			systemMethodTable.Free(list->items);
		*list = {};
	}
	// Each stack's job array is a separate allocation, so it has to go before the pool gives up
	// the records that point to it.
	groupStackPool.ForEachRecord([](GroupStack* stack) {
		if (stack->jobs)
			systemMethodTable.Free(stack->jobs);
	});
	groupStackPool.Destroy();
	deque.Destroy();
	inbox.Destroy();
	wakeState.Destroy();
	TARVO_ASSERT_MESSAGE(!recordLock.IsLocked(), "The Spinlock is still set while being destructed.");
}

Int CoreThread::GetLoad(Int bound) const
{
	Int load = currentJob.load(std::memory_order_relaxed) ? 1 : 0;
	// With a bound of 1, a current job already settles the answer and neither queue is read. A
	// result that reaches the bound means "at least this much", not the exact load.
	if (load >= bound)
		return load;
	load += deque.GetCount();
	if (load >= bound)
		return load;
	// The remainder is at least 1 here: with bound 3, a current job and one job in the deque, the
	// inbox is counted only up to 1.
	load += inbox.CountUpTo(bound - load);
	if (load != 0)
		return load;
	// A thread sets its slot before it takes a job: a take seen in the queue
	// after the slot was read empty finds the slot set now, and the job is
	// counted where an enqueuer would otherwise queue a second one behind it.
	std::atomic_thread_fence(std::memory_order_acquire);
	return currentJob.load(std::memory_order_relaxed) ? 1 : 0;
}

// The slot is found but not reserved: until the caller puts it to use, another call can answer the
// same one.
QueuedRequest* TakeRequestSlot(CoreThread* thread)
{
	for (RequestSlot& slot : thread->requests)
		if (slot.IsFree())
			return &slot;
	return nullptr;
}

CoreThread* NewCoreThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, Int16 index, THREADPRIORITY priority)
{
	void* block = systemMethodTable.Alloc(sizeof(CoreThread), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* thread = new (block) CoreThread();
	if (!thread->Init(queue, currentQueue, index, priority))
	{
		// No reference has been taken yet, so the half-built record is torn down directly and not
		// through ReleaseCoreThread.
		thread->Destruct();
		thread->~CoreThread();
		systemMethodTable.Free(block);
		return nullptr;
	}
	AddReference(thread);
	return thread;
}

// The block goes back to the system allocator, so only a record made by NewCoreThread may lose its
// last reference here.
void ReleaseCoreThread(CoreThread* thread)
{
	if (!DropReference(thread))
		return;
	thread->Destruct();
	thread->~CoreThread();
	systemMethodTable.Free(thread);
}

Bool SetCoreThreadName(CoreThread* thread, CoreJob* job)
{
	const void* handle = reinterpret_cast<const void*>(thread->osThread.load());
	// An index of -1 or a missing queue means the record is not a numbered worker. Workers are
	// named whether or not a debugger is attached, and their job is ignored.
	if (thread->index != -1 && thread->queue)
	{
		FormatToBuffer(thread->name, sizeof(thread->name), "%s #%d: %p (Q %p, Id %p)", thread->queue->name, int(thread->index),
			static_cast<void*>(thread), static_cast<void*>(thread->queue), handle);
		char shortName[OS_THREAD_NAME_SIZE];
		MakeShortWorkerName(shortName, thread->queue->name, thread->index);
		return SetOsThreadName(shortName);
	}
	if (!Debugger::IsPresent())
		return false;
	if (job)
	{
		// A job without an interface, or one that answers no name, is shown as "unknown".
		const char* jobName = job->job ? reinterpret_cast<const char*>(job->job->operations->information(job->job, JOBINFORMATION::NAME)) : nullptr;
		FormatToBuffer(thread->name, sizeof(thread->name), "%s: %p (Id %p)", jobName ? jobName : "unknown", static_cast<void*>(thread), handle);
	}
	else
	{
		static constexpr const char* SLEEPING[4] = {"sleeping (lowest priority)", "sleeping (low priority)", "sleeping (default priority)",
			"sleeping (high priority)"};
		FormatToBuffer(thread->name, sizeof(thread->name), "%s", SLEEPING[PriorityIndex(thread->priority)]);
	}
	return SetOsThreadName(thread->name);
}

void ApplyPendingQualityOfService(CoreThread* thread)
{
	if (!thread->qualityOfServicePending.load())
		return;
	// Called only for its stop on an invalid priority; the index is not used.
	PriorityIndex(thread->priority);
	ApplyNiceValue(thread->priority);
	thread->qualityOfServicePending.store(0);
}

void RebindCoreThread(CoreThread* thread, CoreJobQueue* queue, CoreJobQueue* currentQueue, Int16 index, THREADPRIORITY priority)
{
	const THREADPRIORITY old = thread->priority;
	thread->queue = queue;
	thread->currentQueue = currentQueue;
	thread->index = index;
	thread->priority = priority;
	// Going from DEFAULT to HIGH on a served record sets the flag; rebinding at the same priority,
	// or without an OS thread, leaves it as it was.
	if (thread->osThread.load() != 0 && old != priority)
		thread->qualityOfServicePending.store(1);
}

} // namespace tarvo
