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
};

// Fills a reference without a queue and takes a strong reference to the observer.
void InitNotificationRefNoQueue(NotificationRef* reference, JobInterface* observer);
// Drops the reference; a null reference does nothing.
void ReleaseNotificationRef(NotificationRef* reference);
// Runs a reference without a queue and answers the run's error.
ErrorInterface* NotifyRef(const NotificationRef* reference);
// Finishes the notification with `value`.
void FinishJobState(CoreNotification* notification, Int32 value);

} // namespace tarvo
