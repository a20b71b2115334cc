/*
 * Counts triggers against a required number and wakes waiters once it is reached. A trigger raises
 * triggerCount first and doneCount last, so the gap between them is the triggers still at work;
 * Destroy waits for it to close. Waiters register in waiterCount, sleep in the OS condition and,
 * with autoClear set, move requiredCount past the triggers they consume.
 */
#include "thread/coreconditionvariable.h"

#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "thread/corenotification.h"

namespace tarvo
{

void CoreConditionVariable::Construct(Int32 autoClearAmount)
{
	triggerCount.store(0);
	doneCount.store(0);
	notification.store(nullptr);
	requiredCount.store(1);
	waiterCount.store(0);
	autoClear.store(autoClearAmount);
	os.Construct();
}

namespace
{

// The work of a trigger that reached the required count: wake the waiters,
// count the trigger as done and finish the notification.
Bool CompleteTrigger(CoreConditionVariable& variable, Int32 triggers)
{
	// While the first waiter is creating the OS condition the word is -32768, and masked with
	// 32767 it gives 0, so Notify is not called then.
	const Int32 waiters = variable.GetWaiters();
	CoreNotification* notification = variable.notification.load();
	const Bool woken = waiters == 0 || variable.os.Notify(waiters);
	// Destroy may finish once this count catches up, so the notification was loaded before it and
	// the variable is not touched after it.
	variable.doneCount.fetch_add(1);
	if (notification)
		FinishJobState(notification, triggers);
	return woken;
}

} // namespace

Bool CoreConditionVariable::Trigger()
{
	const Int32 triggers = triggerCount.fetch_add(1) + 1;
	if (triggers < requiredCount.load())
	{
		doneCount.fetch_add(1);
		return true;
	}
	return CompleteTrigger(*this, triggers);
}

Bool CoreConditionVariable::RegisterWaiter()
{
	CpuYield backOff;
	for (;;)
	{
		if (os.IsCreated())
		{
			// A negative word means the creating thread has not yet settled its count, even if the
			// condition already reads as created.
			Int32 waiters = waiterCount.load();
			if (waiters >= 0 && waiterCount.compare_exchange_weak(waiters, waiters + 1))
				return true;
		}
		else
		{
			Int32 expected = 0;
			if (waiterCount.compare_exchange_strong(expected, CREATING))
			{
				const Bool created = os.Create();
				// Success adds 32769 and leaves 1, the caller; failure adds 32768 and leaves 0, so
				// another thread can try.
				waiterCount.fetch_add(created ? -CREATING + 1 : -CREATING);
				return created;
			}
		}
		backOff.Step();
	}
}

Bool CoreConditionVariable::Wait(Float64 timeout, JobState* watched, std::atomic<Int>* published)
{
	const Bool timed = timeout < NO_TIMEOUT;
	const Float64 start = timed && timeout > 0 ? systemMethodTable.GetHostTime() : 0;
	Float64 remaining = timeout;
	for (;;)
	{
		if (!IsSet())
		{
			if (!RegisterWaiter())
				return false;
			const Bool reached = os.Wait(triggerCount, requiredCount, published, watched, remaining);
			waiterCount.fetch_sub(1);
			if (!reached)
				return false;
		}
		const Int32 amount = autoClear.load();
		if (amount == 0)
			return true;
		// Re-arming consumes the trigger: of several woken waiters only the one
		// that moves the required count passes, the others sleep again.
		Int32 required = requiredCount.load();
		const Int32 triggers = triggerCount.load();
		// With 3 triggers, required 1 and amount 1 the new target is 4: all three are consumed at
		// once.
		if (triggers >= required && requiredCount.compare_exchange_strong(required, triggers + amount))
			return true;
		if (timed)
		{
			// Measured from the first start, so repeated wake-ups do not lengthen the wait.
			remaining = timeout > 0 ? timeout - (systemMethodTable.GetHostTime() - start) : 0;
			if (remaining < 0)
				remaining = 0;
		}
	}
}

void CoreConditionVariable::Destroy()
{
	CpuYield backOff;
	if (IsSet())
		while (doneCount.load() < requiredCount.load())
			backOff.Step();
	backOff.Reset();
	while (doneCount.load() != triggerCount.load())
		backOff.Step();
	if (GetWaiters() != 0)
	{
		TARVO_STOP("Stop: The CoreConditionVariable you are waiting for is already being deleted");
		backOff.Reset();
		while (GetWaiters() != 0)
			backOff.Step();
	}
	os.Destroy();
}

Bool SignalCoreThread(CoreConditionVariable* wakeState)
{
	Int32 wakes = wakeState->triggerCount.load();
	Int32 target = wakeState->requiredCount.load();
	for (Bool retried = false;;)
	{
		if (wakes >= target)
		{
			const Int32 newTarget = wakeState->requiredCount.load();
			if (newTarget == target || retried)
				return true;
			// The thread re-armed meanwhile: one more try with the new values.
			retried = true;
			target = newTarget;
			wakes = wakeState->triggerCount.load();
			continue;
		}
		// A failed exchange reloads wakes, and the loop tests it against the target again.
		if (wakeState->triggerCount.compare_exchange_weak(wakes, wakes + 1))
			break;
	}
	if (wakes + 1 < target)
	{
		wakeState->doneCount.fetch_add(1);
		return true;
	}
	return CompleteTrigger(*wakeState, wakes + 1);
}

} // namespace tarvo
