#include "thread/corenotification.h"

#include <new>

#include "tarvo/basearray.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "tarvo/errorcreators.h"
#include "tarvo/objectbase.h"
#include "thread/corejob.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "thread/jobinterface.h"

namespace tarvo
{

namespace
{

// Observers run outside the notification's lock, so that an observer may
// itself add to the list; a short list needs no allocation.
constexpr Int INLINE_OBSERVERS = 8;

} // namespace

void CoreNotification::Init(Int32 pending, UInt8 notificationFlags)
{
	items = nullptr;
	count = 0;
	capacity = 0;
	new (&lock) Spinlock();
	finishCallback = nullptr;
	callbackData = 0;
	waitingThread.store(nullptr);
	pendingCount.store(pending);
	result.store(0);
	flags = notificationFlags;
}

void CoreNotification::Destroy()
{
	DestructNotificationRefRange(items, count);
	if (items)
		systemMethodTable.Free(items);
	items = nullptr;
	count = 0;
	capacity = 0;
}

Bool CoreNotification::AddDirectObserver(JobInterface* observer)
{
	ScopedLock<Spinlock> guard(lock);
	return AppendLocked(observer, nullptr);
}

Bool CoreNotification::AppendLocked(JobInterface* observer, CoreJobQueue* queue)
{
	if (count == capacity)
	{
		const Int grown = GrowArrayCapacity(capacity, 1, 16);
		auto* moved = static_cast<NotificationRef*>(systemMethodTable.Realloc(items, grown * Int(sizeof(NotificationRef)), TARVO_SOURCE_LOCATION));
		if (!moved)
			return false;
		items = moved;
		capacity = grown;
	}
	InitNotificationRef(&items[count++], observer, queue);
	return true;
}

QueueHandles queueHandles;

CoreJobQueue* ResolveQueue(CoreJobQueue* handle)
{
	if (handle == JOBQUEUE_CURRENT_HANDLE)
		return GetCurrentCoreThread()->currentQueue;
	if (!handle)
		return queueHandles.none.load();
	if (handle == queueHandles.defaultWorker.load())
		return GetDefaultQueue();
	return handle;
}

CoreJobQueue* QueueHandleOf(CoreJobQueue* record)
{
	if (record == GetDefaultQueue())
		if (CoreJobQueue* handle = queueHandles.defaultWorker.load())
			return handle;
	return record;
}

CoreJobQueue* StoredQueueHandle(CoreJobQueue* handle)
{
	if (handle == JOBQUEUE_CURRENT_HANDLE)
		return QueueHandleOf(GetCurrentCoreThread()->currentQueue);
	if (!handle)
		return GetNullNotificationOwner();
	return handle;
}

CoreJobQueue* GetNullNotificationOwner()
{
	return queueHandles.none.load();
}

void InitNotificationRef(NotificationRef* reference, JobInterface* observer, CoreJobQueue* queue)
{
	AddReference(observer);
	reference->observer = observer;
	reference->queue = queue == GetNullNotificationOwner() ? nullptr : queue;
}

void InitNotificationRefNoQueue(NotificationRef* reference, JobInterface* observer)
{
	AddReference(observer);
	reference->observer = observer;
	reference->queue = nullptr;
}

void ReleaseNotificationRef(NotificationRef* reference)
{
	JobInterface* observer = reference->observer;
	reference->observer = nullptr;
	if (observer)
		ReleaseJobReference(observer);
}

void DestructNotificationRefRange(NotificationRef* first, Int n)
{
	for (Int i = n; i-- > 0;)
	{
		NotificationRef taken = first[i];
		first[i] = {nullptr, nullptr};
		ReleaseNotificationRef(&taken);
	}
}

ErrorInterface* NotifyRef(const NotificationRef* reference)
{
	JobInterface* observer = reference->observer;
	if (!reference->queue)
		return observer->operations->run(observer, 1);
	CoreJob* job = GetCoreJob(observer);
	if (!job)
	{
		ErrorInterface* error = nullptr;
		return CreateOutOfMemoryError(error, TARVO_SOURCE_LOCATION);
	}
	CoreThread* current = GetCurrentCoreThread();
	CoreJobQueue* queue = reference->queue == JOBQUEUE_CURRENT_HANDLE ? current->currentQueue : ResolveQueue(reference->queue);
	EnqueueJob(queue, current, job);
	return nullptr;
}

void NotifyOnce(JobInterface* observer, CoreJobQueue* queue)
{
	NotificationRef reference;
	InitNotificationRef(&reference, observer, queue);
	DropRunResult(NotifyRef(&reference));
	ReleaseNotificationRef(&reference);
}

void DropRunResult(ErrorInterface* result)
{
	if (result && result != EARLY_CANCELLATION)
		ReleaseObjectRef(result);
}

void AssignThreadRef(std::atomic<CoreThread*>& slot, CoreThread* thread)
{
	CoreThread* old = slot.load(std::memory_order_relaxed);
	if (old == thread)
		return;
	if (thread)
		AddReference(thread);
	slot.store(thread, std::memory_order_relaxed);
	if (old)
		ReleaseCoreThread(old);
}

void FinishJobState(CoreNotification* notification, Int32 value)
{
	if ((notification->flags & NOTIFICATION_COUNT_DOWN) && notification->pendingCount.fetch_sub(1) != 1)
		return;

	NotificationRef inlineRefs[INLINE_OBSERVERS];
	NotificationRef* refs = inlineRefs;
	Int count = 0;
	notification->lock.Lock();
	const Bool clear = (notification->flags & NOTIFICATION_CLEAR_AFTER) != 0;
	if (notification->count > INLINE_OBSERVERS)
	{
		refs = static_cast<NotificationRef*>(systemMethodTable.Alloc(notification->count * Int(sizeof(NotificationRef)), TARVO_SOURCE_LOCATION));
		if (!refs)
		{
			TARVO_STOP("Stop");
			refs = inlineRefs;
		}
	}
	// The references the run takes: moved out when the list is cleared,
	// otherwise copied with a strong reference of their own.
	const Int taken = refs == inlineRefs && notification->count > INLINE_OBSERVERS ? INLINE_OBSERVERS : notification->count;
	for (Int i = 0; i < taken; ++i)
	{
		refs[i] = notification->items[i];
		if (!clear)
			AddReference(refs[i].observer);
	}
	count = taken;
	void (*callback)(UInt) = notification->finishCallback;
	// Only holders of the lock write the slot: no exchange is needed, and
	// none at all when nobody waits, as for most jobs.
	CoreThread* waiting = notification->waitingThread.load(std::memory_order_relaxed);
	if (waiting)
		notification->waitingThread.store(nullptr, std::memory_order_relaxed);
	if (clear)
	{
		DestructNotificationRefRange(notification->items + taken, notification->count - taken);
		notification->count = 0;
		notification->finishCallback = nullptr;
	}
	notification->lock.Unlock();
	// Read only once the finish is known: a release store lets the finishing
	// thread go on while the line, often another thread's, is fetched.
	notification->result.store(value, std::memory_order_release);

	for (Int i = 0; i < count; ++i)
		DropRunResult(NotifyRef(&refs[i]));
	DestructNotificationRefRange(refs, count);
	if (refs != inlineRefs)
		systemMethodTable.Free(refs);

	if (callback)
		callback(notification->callbackData);
	if (waiting)
	{
		// A thread that finishes the job it waits for checks the job when
		// its run returns: a wake would only make its next wait for work
		// end at once.
		if (waiting != GetCurrentCoreThread())
			SignalCoreThread(&waiting->wakeState);
		ReleaseCoreThread(waiting);
	}
}

} // namespace tarvo
