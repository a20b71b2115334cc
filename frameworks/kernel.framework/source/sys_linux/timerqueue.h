// The timer facility of the core timer thread on Linux: timers ordered by due
// time on the monotonic clock in a heap, and one thread that sleeps on a
// condition variable until the next firing, a change or the shut-down.
// A timer fires first after its delay and then every period, on the schedule
// of its first due time (a late firing does not move the later ones); it may
// fire up to its leeway late so that close firings share one wake-up, never
// early. The heap array comes from the C library.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

// Kept by the caller, one per timer; the queue's bookkeeping of it.
struct TimerNode
{
	Float64 due = 0;
	Float64 period = 0;
	Float64 leeway = 0;
	Int id = -1;
	// Position in the heap, -1 while the node is not queued.
	Int heapIndex = -1;
};

// One firing: the timer's id at the time it became due, and its node.
struct TimerFiring
{
	Int id;
	TimerNode* node;
};

enum class TIMERWAIT : Int32
{
	FIRED = 0,
	SHUT_DOWN = 1,
	FAILED = 2,
};

// Seconds on the monotonic clock.
Float64 MonotonicSeconds();

class TimerQueue
{
public:
	TimerQueue() = default;
	~TimerQueue();
	TimerQueue(const TimerQueue&) = delete;
	TimerQueue& operator=(const TimerQueue&) = delete;

	// Queues the node (or moves it when queued): first firing after `delay`,
	// then every `period` seconds; a period of 0 fires once. 0 or an errno
	// value (EINVAL for a negative or non-finite time, ENOMEM).
	int Add(TimerNode* node, Int id, Float64 delay, Float64 period, Float64 leeway);
	// Takes the node out when it is queued.
	void Remove(TimerNode* node);
	// The waiting thread returns SHUT_DOWN until the queue is opened again.
	void TriggerShutDown();
	void ClearShutDown();
	// Blocks until a firing is due (FIRED, in due order), the shut-down is
	// triggered, or the wait fails (FAILED, the errno value in `failure`).
	TIMERWAIT Wait(TimerFiring* firing, int* failure);

	Int GetQueuedCount();

	// Around a fork: held by the forking thread, so the child finds it free.
	void LockForFork() { pthread_mutex_lock(&_mutex); }
	void UnlockAfterFork() { pthread_mutex_unlock(&_mutex); }

private:
	Bool EnsureCondition(int* failure);
	Bool Grow();
	void Place(Int index, TimerNode* node);
	void SiftUp(Int index);
	void SiftDown(Int index);
	void RemoveAt(Int index);
	// The moment to wake for the earliest firing: the latest due time that
	// keeps every firing within its leeway.
	Float64 WakeTime() const;
	Float64 EarliestWindowEnd(Int index, Float64 end) const;
	Float64 LatestDueBefore(Int index, Float64 end, Float64 latest) const;

	pthread_mutex_t _mutex = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t _condition;
	Bool _conditionMade = false;
	Bool _shutDown = false;
	TimerNode** _heap = nullptr;
	Int _count = 0;
	Int _capacity = 0;
};

namespace internal
{
// Seam: the timed wait of the timer thread (pthread_cond_timedwait; null
// deadline: pthread_cond_wait). Tests change it while the thread waits.
using TimerConditionWait = int (*)(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline);
extern std::atomic<TimerConditionWait> timerConditionWait;
} // namespace internal

} // namespace tarvo
