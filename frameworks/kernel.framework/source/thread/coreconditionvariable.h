// The counting event of the job system: set once the required number of
// triggers has arrived. Job states, groups, condition-variable objects and
// every thread's wake state are one.
#pragma once

#include <atomic>
#include <limits>

#include "tarvo/apibase.h"
#include "thread/osconditionvariable.h"

namespace tarvo
{

struct CoreNotification;
struct JobState;

inline constexpr Float64 NO_TIMEOUT = std::numeric_limits<Float64>::max();

struct CoreConditionVariable
{
	// The waiter word while the first waiter creates the OS condition.
	static constexpr Int32 CREATING = -32768;
	static constexpr Int32 WAITER_MASK = 32767;

	std::atomic<Int32> triggerCount;
	std::atomic<Int32> doneCount;
	std::atomic<CoreNotification*> notification;
	std::atomic<Int32> requiredCount;
	std::atomic<Int32> waiterCount;
	std::atomic<Int32> autoClear;
	OsConditionVariable os;

	// Counts 0, required count 1, no waiters, no notification, not created.
	void Construct(Int32 autoClearAmount = 0);
	Bool IsSet() const { return triggerCount.load() >= requiredCount.load(); }
	Int32 GetWaiters() const { return waiterCount.load() & WAITER_MASK; }

	// One trigger; false only when waking the waiters failed.
	Bool Trigger();
	// Counts the caller as a waiter, creating the OS condition first; false when that fails.
	Bool RegisterWaiter();
	// True when the variable is set; false on time-out or when `watched` is cancelled.
	Bool Wait(Float64 timeout, JobState* watched, std::atomic<Int>* published);
	// Waits for running triggers and (with a stop) for waiters, then destroys the OS condition.
	void Destroy();
};

// The saturating wake of a thread: counts a wake only while the wake counter
// is below its target. False only when the waiters could not be woken.
Bool SignalCoreThread(CoreConditionVariable* wakeState);

} // namespace tarvo
