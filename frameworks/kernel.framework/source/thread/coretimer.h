// The core timers: every timer of the process is served by the one
// "CoreTimerThread", which runs each timer's callback when it fires. A user
// holds a two-word handle; the timer itself is an entry of a pool that takes
// its memory from the C library, so timers work before the kernel's
// allocators and the thread system are up.
#pragma once

#include <pthread.h>

#include <atomic>

#include "sys_linux/timerqueue.h"
#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"
#include "thread/segmentedqueue.h"

namespace tarvo
{

struct CoreTimerEntry;

// Entry null and id -1 while the timer is not started. While a start is under
// way, the entry carries flags in its low bits (read it with GetCoreTimerEntry).
struct CoreTimerHandle
{
	std::atomic<CoreTimerEntry*> entry{nullptr};
	std::atomic<Int> id{-1};
};

static_assert(sizeof(CoreTimerHandle) == 2 * sizeof(Int));

using CoreTimerCallback = void (*)(CoreTimerHandle* handle);

struct CoreTimerEntry
{
	// Held while the callback runs and while the entry is stopped or filled.
	Spinlock lock;
	Float64 interval = 0;
	Float64 delay = 0;
	Float64 tolerance = 0;
	std::atomic<CoreTimerHandle*> handle{nullptr};
	// Null while the entry is not active.
	std::atomic<CoreTimerCallback> callback{nullptr};
	// The active list; the low two bits of `previous` are flags kept by linking.
	CoreTimerEntry* next = nullptr;
	UInt previous = 0;
	// The timer facility's record of this timer.
	TimerNode node;
};

// Registers a timer that calls `callback` with the handle: first after
// `delay`, then every `interval` seconds (0: once), up to `tolerance` late.
// Errors: out of memory when the handle already has an entry or no entry can
// be had; "Timers are disabled" after StopAllCoreTimers; an errno error when
// the timer thread cannot run or the timer cannot be registered (the entry
// then stays with the handle until StopCoreTimer).
ErrorMarker StartCoreTimer(CoreTimerHandle* handle, CoreTimerCallback callback, Float64 interval, Float64 delay, Float64 tolerance);
// Stops the timer and returns its entry to the pool. Unless `withoutLock`,
// a core thread waits for a running callback; other threads (among them the
// timer thread itself) go on without waiting. A stop that meets a start of
// the handle on another thread is carried out by that start as it ends.
void StopCoreTimer(CoreTimerHandle* handle, Bool withoutLock);
// The handle's entry, null when it has none.
CoreTimerEntry* GetCoreTimerEntry(const CoreTimerHandle* handle);
// Disables the timers for good and stops every active one, the most recently
// started first; the entries stay with their handles. Answers 0.
Int StopAllCoreTimers();

// True on the timer thread, whose callbacks must neither wait for themselves
// nor for what they started.
Bool IsCoreTimerThread();

namespace internal
{
// Seams: how the timer thread is created, and the memory of the entry pool
// and its free queue (the C library).
extern int (*createTimerThread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*main)(void*), void* argument);
extern BlockMemory timerPoolMemory;

// For tests: the pool's records so far and its free entries, the active
// entries, the timers queued in the facility, and the timer thread's OS
// handle (0 while none runs).
Int GetCoreTimerRecordCount();
Int GetFreeCoreTimerCount();
Int GetActiveCoreTimerCount();
Int GetQueuedCoreTimerCount();
pthread_t GetCoreTimerThread();
// Makes the timers usable again after StopAllCoreTimers.
void EnableCoreTimers();
} // namespace internal

} // namespace tarvo
