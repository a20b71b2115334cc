/*
 * Takes a job's state from the end of a run to its finish, repeat or cancellation, and lets
 * threads wait for it. FinishJob stores the result, then either queues the job again or triggers
 * the state's condition, which ends the waits. Wait hands grouped states to the group; otherwise
 * threads that are not workers block, while workers normally run other jobs in WaitWhileWorking
 * until the condition is set. A repeat passes through the thread's reenqueueSlot, so RequestRepeat
 * and the FinishJob that acts on it must run on the same thread.
 */
#include "thread/corejobstate.h"

#include <limits>
#include <new>

#include "implementation/strings/xstring_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorcreators.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "tarvo/threadservices.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corethread.h"
#include "thread/coreworker.h"
#include "thread/setaside.h"

namespace tarvo
{

namespace
{

// The closure a worker registers on a job it did not enqueue: its run wakes
// the waiting thread.
struct WakeClosure
{
	JobInterface base;
	CoreThread* thread;
};

const JobOperations wakeClosureOperations{
	[](JobInterface* job) -> void* { return job; },
	[](JobInterface* job, Int) -> ErrorInterface* {
		SignalCoreThread(&reinterpret_cast<WakeClosure*>(job)->thread->wakeState);
		return nullptr;
	},
	[](JobInterface*, JOBINFORMATION what) -> UInt {
		return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("WrapFunctionAsJob") : 0;
	},
};

WakeClosure* NewWakeClosure(CoreThread* thread)
{
	void* block = systemMethodTable.Alloc(sizeof(WakeClosure), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* closure = new (block) WakeClosure{{nullptr, &wakeClosureOperations, {nullptr}}, thread};
	AddReference(closure);
	return closure;
}

Bool IsWorker(const CoreThread* thread)
{
	return thread->index != -1;
}

// Step 4 of the wait: the enqueuing worker leaves itself in the notification's
// waiting-thread slot and runs other jobs until the finish wakes it.
Bool WaitAsEnqueuer(CoreThread* thread, JobState* state, Bool cancellable, Float64 timeout)
{
	CoreNotification* notification = state->condition.notification.load();
	CpuYield backOff;
	// Trying the lock instead of blocking on it lets the thread leave as soon as the job finishes,
	// even while another thread holds the lock.
	while (!notification->lock.TryLock())
	{
		if (state->IsFinished())
			return true;
		backOff.Step();
	}
	// The job may have finished between the last failed try and the successful one, so the state
	// is tested again before the thread enters the slot.
	if (state->IsFinished())
	{
		notification->lock.Unlock();
		return true;
	}
	AssignThreadRef(notification->waitingThread, thread);
	notification->lock.Unlock();
	return WaitWhileWorking(thread, &state->condition, cancellable, timeout);
}

// Step 6 of the wait: any worker registers a closure that wakes it.
Bool WaitThroughClosure(CoreThread* thread, JobState* state, Bool cancellable, Float64 timeout)
{
	CoreNotification* notification = state->condition.notification.load();
	// Without a notification or memory nothing is appended, and the wait falls back to blocking on
	// the condition at the end.
	WakeClosure* closure = notification ? NewWakeClosure(thread) : nullptr;
	Bool appended = false;
	if (closure)
	{
		notification->lock.Lock();
		const Bool finished = state->IsFinished();
		if (!finished)
			appended = notification->AppendLocked(&closure->base, nullptr);
		notification->lock.Unlock();
		if (finished)
		{
			ReleaseJobReference(&closure->base);
			return true;
		}
		ReleaseJobReference(&closure->base);
	}
	if (appended)
		return WaitWhileWorking(thread, &state->condition, cancellable, timeout);
	return state->condition.Wait(timeout, nullptr, &thread->publishedEpoch);
}

} // namespace

ErrorInterface* MakeJobError(const SourceLocation* location, const char* message)
{
	return xstring::MakeMessageErrorObject(jobErrorClass, location, message);
}

JobState* GetRunningState(CoreThread* thread)
{
	CoreJob* running = thread->currentJob.load();
	if (!running || running == GetIdleMarker())
		return nullptr;
	return running->state;
}

void Cancel(JobState* state)
{
	CpuYield backOff;
	for (;;)
	{
		// Bit 0 of the word is a lock, and the other bits are the address of a condition variable
		// to notify, or 0. The expected value has the bit clear, so the exchange fails while
		// another thread holds it: 0x1000 becomes 0x1001, and masking gives 0x1000 back.
		UInt word = state->waiterWord.load() & ~UInt(1);
		if (state->waiterWord.compare_exchange_weak(word, word | 1))
			break;
		backOff.Step();
	}
	state->cancelled.store(1);
	const UInt word = state->waiterWord.load() & ~UInt(1);
	if (word != 0)
		reinterpret_cast<OsConditionVariable*>(word)->Notify(0);
	state->waiterWord.fetch_and(~UInt(1));
	if (state->cancellationObserver.observer)
		DropRunResult(NotifyRef(&state->cancellationObserver));
}

void SetJobResult(JobState* state, CoreJob* job, ErrorInterface* result)
{
	if (result == EARLY_CANCELLATION)
	{
		JobInterface* object = job->job;
		if (!(object->operations->information(object, JOBINFORMATION::FLAGS) & JOBFLAG_REPORT_EARLY_CANCELLATION))
			return;
		result = MakeJobError(TARVO_SOURCE_LOCATION, "Early job cancellation.");
	}
	// A group takes over the error; a lone state keeps just the newest result and releases the one
	// it replaces.
	if (state->group)
		AddGroupError(state->group, result);
	else if (ErrorInterface* old = state->result.exchange(result))
		ReleaseObjectRef(old);
	CoreThread* thread = GetCurrentCoreThread();
	// A stored result withdraws a repeat requested on this thread and takes back its count, so
	// FinishJob goes on to the trigger.
	if (thread->reenqueueSlot.exchange(nullptr))
		state->reenqueueCount.fetch_sub(1);
}

// Only notes the request: RepeatJob queues the job again once its run is over. The return value is
// the count before this call, so 0 when no request was pending.
UInt8 RequestRepeat(JobState* state)
{
	CoreThread* thread = GetCurrentCoreThread();
	thread->reenqueueSlot.store(thread->currentJob.load());
	return state->reenqueueCount.fetch_add(1);
}

Bool RepeatJob(JobState* state)
{
	CoreThread* thread = GetCurrentCoreThread();
	CoreJob* job = thread->reenqueueSlot.exchange(nullptr);
	if (!job)
		return false;
	state->reenqueueCount.fetch_sub(1);
	EnqueueToThread(thread, job, true);
	return true;
}

void FinishJob(CoreJob* job, ErrorInterface* runResult)
{
	JobState* state = job->state;
	if (runResult)
		SetJobResult(state, job, runResult);
	// A repeated job leaves here with its condition untriggered and its reference kept, so waiters
	// go on waiting for the later run.
	if (state->reenqueueCount.load() != 0 && RepeatJob(state))
		return;
	// The last trigger of a group's runner may free the group with its jobs.
	const Bool grouped = state->group != nullptr;
	JobInterface* object = job->job;
	state->condition.Trigger();
	if (!grouped)
		ReleaseJobReference(object);
}

Bool WaitBlocking(JobState* state, JobState* running, Bool cancellable, std::atomic<Int>* published, Float64 timeout)
{
	// A job may wait for itself only when the wait is both cancellable and timed, since its own
	// finish cannot end it.
	if (running == state && (timeout >= NO_TIMEOUT || !cancellable))
	{
		TARVO_STOP("Stop: Wait: Waiting for yourself to finish would cause a deadlock");
		return false;
	}
	return state->condition.Wait(timeout, cancellable ? running : nullptr, published);
}

Bool Wait(JobState* state, CoreJob* job, Int32 mode, Float64 timeout)
{
	if (state->group)
		return WaitCoreJobGroup(state->group, mode, timeout);
	CoreThread* thread = GetCurrentCoreThread();
	CoreThread* expected = nullptr;
	// A job cancelled before it was enqueued would not finish by running. The exchange from null
	// claims it for one thread, which completes it here so that the wait below can end.
	if (state->cancelled.load() && state->enqueuingThread.compare_exchange_strong(expected, thread))
	{
		SetJobResult(state, job, EARLY_CANCELLATION);
		state->condition.Trigger();
	}
	const Bool cancellable = (mode & WAITMODE_CANCELLABLE) != 0;
	if (!IsWorker(thread) || (mode & WAITMODE_BLOCK))
		return WaitBlocking(state, GetRunningState(thread), cancellable, &thread->publishedEpoch, timeout);
	// Only a wait in exactly the cancellable mode ends early on cancellation.
	const Bool endsOnCancel = mode == WAITMODE_CANCELLABLE;
	if (state->enqueuingThread.load() == thread)
		return WaitAsEnqueuer(thread, state, endsOnCancel, timeout);
	if (!(mode & WAITMODE_ANY_WORKER))
	{
		TARVO_STOP("Only the enqueuing job is allowed to wait.");
		return false;
	}
	return WaitThroughClosure(thread, state, endsOnCancel, timeout);
}

Bool WaitWhileWorking(CoreThread* thread, CoreConditionVariable* condition, Bool cancellable, Float64 timeout)
{
	const Bool timed = timeout < NO_TIMEOUT;
	const Float64 start = timed ? systemMethodTable.GetHostTime() : 0;
	CoreJob* running = thread->currentJob.load();
	JobState* runningState = GetRunningState(thread);
	// Only jobs of the waiting job's group are set aside: setting aside every
	// job of its type would park the children of a fork-join wait for ever.
	const void* key = runningState ? runningState->group : nullptr;
	// Read before waitDepth is raised, so this wait does not count itself. A thread that was
	// already deep runs only its own jobs in the loop.
	const Bool deep = IsDeepInWaits(thread);
	thread->waitDepth.fetch_add(1);
	thread->sleepTimeout = timeout;
	if (cancellable)
		thread->sleepJobState = runningState;
	const Bool registered = key && RegisterSetAsideKey(thread, key);
	Bool result = false;
	for (;;)
	{
		if (deep)
			RunOwnJob(thread);
		else
			RunNextJob(thread, 1);
		// Cancellation is tested first, so the wait returns false even if the condition is set in
		// the same round.
		if (cancellable && runningState && runningState->cancelled.load())
			break;
		if (condition->IsSet())
		{
			result = true;
			break;
		}
		if (timed)
		{
			const Float64 elapsed = systemMethodTable.GetHostTime() - start;
			if (elapsed >= timeout)
			{
				result = condition->IsSet();
				break;
			}
			// The next sleep gets only what is left: with a timeout of 5 and 2 elapsed, 3 remain.
			thread->sleepTimeout = timeout - elapsed;
		}
	}
	if (registered)
		HandBackSetAsideKey(thread, key);
	// Jobs run in the loop use the current-job slot, so the waiting job is put back before control
	// returns to it.
	SetCurrentJobSlot(thread, running);
	thread->sleepTimeout = std::numeric_limits<Float64>::max();
	thread->sleepJobState = nullptr;
	thread->waitDepth.fetch_sub(1);
	return result;
}

ErrorInterface* AddFinishedObserver(JobState* state, JobInterface* observer, CoreJobQueue* queue)
{
	if (state->flags & JOBSTATE_TIMER)
		return MakeJobError(TARVO_SOURCE_LOCATION, "AddFinishedObserver: You cannot observe a timer job");
	if (CoreJob* observerJob = observer->coreJob.load(); observerJob && observerJob->state->enqueuingThread.load())
		return MakeJobError(TARVO_SOURCE_LOCATION, "AddFinishedObserver: An observer job can only be registered once.");
	CoreNotification* notification = state->condition.notification.load();
	notification->lock.Lock();
	// The test and the append share one hold of the lock. An observer that comes too late for the
	// list is notified at once below, after the unlock.
	if (!state->IsFinished())
	{
		const Bool appended = notification->AppendLocked(observer, queue);
		notification->lock.Unlock();
		if (appended)
			return nullptr;
		ErrorInterface* error = nullptr;
		return CreateOutOfMemoryError(error, TARVO_SOURCE_LOCATION);
	}
	notification->lock.Unlock();
	NotifyOnce(observer, queue);
	return nullptr;
}

ErrorInterface* SetCancellationObserver(JobState* state, JobInterface* observer)
{
	if (state->flags & JOBSTATE_TIMER)
		return MakeJobError(TARVO_SOURCE_LOCATION, "AddFinishedObserver: You cannot observe a timer job");
	if (CoreJob* observerJob = observer->coreJob.load(); observerJob && observerJob->state->enqueuingThread.load())
		return MakeJobError(TARVO_SOURCE_LOCATION, "AddFinishedObserver: An observer job can only be registered once.");
	// There is room for one cancellation observer; a second is refused and the first stays.
	if (state->cancellationObserver.observer)
	{
		ErrorInterface* error = nullptr;
		return CreateIllegalStateError(error, TARVO_SOURCE_LOCATION);
	}
	InitNotificationRefNoQueue(&state->cancellationObserver, observer);
	return nullptr;
}

} // namespace tarvo
