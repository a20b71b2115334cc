// The record through which the job system announces that something has
// finished: its observers are notified, its finish callback called and a
// waiting thread woken. Keep the field order: the memory layer lays out static
// records of its own the same way.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

struct CoreJobQueue;
struct CoreThread;
struct JobInterface;

// Owns one strong reference to its observer job; a null queue runs the
// observer directly in the notifying thread.
struct NotificationRef
{
	JobInterface* observer;
	CoreJobQueue* queue;
};

inline constexpr UInt8 NOTIFICATION_COUNT_DOWN = 1;
inline constexpr UInt8 NOTIFICATION_CLEAR_AFTER = 2;

struct CoreNotification
{
	NotificationRef* items;
	Int count;
	Int capacity;
	Spinlock lock;
	void (*finishCallback)(UInt data);
	UInt callbackData;
	std::atomic<CoreThread*> waitingThread;
	std::atomic<Int32> pendingCount;
	std::atomic<Int32> result;
	UInt8 flags;

	// Empty list, no callback, the given pending count and flags.
	void Init(Int32 pending, UInt8 notificationFlags);
	// Releases every reference and frees the list.
	void Destroy();
	// Appends a reference to `observer` without a queue; false when the list cannot grow.
	Bool AddDirectObserver(JobInterface* observer);
	// Under the lock: appends a reference {observer, queue}; false when the list cannot grow.
	Bool AppendLocked(JobInterface* observer, CoreJobQueue* queue);
};

// The queue handles the notifications resolve when they enqueue an observer;
// set while the job queue interface runs.
struct QueueHandles
{
	// The handle standing for the static "Default Queue" record.
	std::atomic<CoreJobQueue*> defaultWorker{nullptr};
	// The thread-less queue that null means.
	std::atomic<CoreJobQueue*> none{nullptr};
	std::atomic<CoreJobQueue*> mainThread{nullptr};
	std::atomic<CoreJobQueue*> serviceIo{nullptr};
};
extern QueueHandles queueHandles;

// The handle -1: the calling thread's current queue.
inline CoreJobQueue* const JOBQUEUE_CURRENT_HANDLE = reinterpret_cast<CoreJobQueue*>(-1);

// The record a handle stands for: -1 the current thread's current queue, null
// the no-queue handle, the default worker handle the static "Default Queue".
CoreJobQueue* ResolveQueue(CoreJobQueue* handle);
// A record as handed out: the static "Default Queue" as the default worker handle.
CoreJobQueue* QueueHandleOf(CoreJobQueue* record);
// The handle stored with an observer: -1 as the current queue's handle, null
// as the no-queue handle.
CoreJobQueue* StoredQueueHandle(CoreJobQueue* handle);
// The handle of the queue that stands for no queue at all.
CoreJobQueue* GetNullNotificationOwner();

// Fills a reference and takes a strong reference to the observer; the
// no-queue handle is stored as null (the observer then runs directly).
void InitNotificationRef(NotificationRef* reference, JobInterface* observer, CoreJobQueue* queue);
// Fills a reference without a queue and takes a strong reference to the observer.
void InitNotificationRefNoQueue(NotificationRef* reference, JobInterface* observer);
// Drops the reference; a null reference does nothing.
void ReleaseNotificationRef(NotificationRef* reference);
// Drops n references from the last to the first; each slot is cleared before
// its observer goes, so an observer's end never finds its own reference.
void DestructNotificationRefRange(NotificationRef* first, Int n);
// Runs a reference without a queue and answers the run's error; with a queue
// enqueues the observer there and answers null.
ErrorInterface* NotifyRef(const NotificationRef* reference);
// Notifies a reference {observer, queue} once, as a finished owner does for a
// late registration.
void NotifyOnce(JobInterface* observer, CoreJobQueue* queue);
// Releases the error a direct observer's run answered.
void DropRunResult(ErrorInterface* result);
// Finishes the notification with `value`.
void FinishJobState(CoreNotification* notification, Int32 value);
// Under the notification's lock, the only place the slot is written: stores
// a strong reference to the thread in the slot (the new one taken before the
// old one goes); the same pointer does nothing.
void AssignThreadRef(std::atomic<CoreThread*>& slot, CoreThread* thread);

} // namespace tarvo
