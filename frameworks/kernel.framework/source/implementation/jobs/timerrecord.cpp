#include <algorithm>
#include <new>

#include "implementation/kernelmodule.h"
#include "implementation/jobs/threadservices_impl.h"
#include "implementation/jobs/timer_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/entity.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"
#include "thread/corenotification.h"
#include "thread/corethread.h"
#include "thread/coreworker.h"
#include "thread/threadsystem.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

// A thread waiting for the end of a run on its way.
struct RunWaiter
{
	CoreConditionVariable ended;
	// A worker waits by running other jobs, so the end wakes it; it is held
	// until then.
	CoreThread* worker;
	RunWaiter* next;
};

namespace
{

constexpr SourceLocation RECORD_LOCATION{"frameworks/core.framework/source/tarvo/baseref", UInt(__LINE__), nullptr};
// A tick job that runs in the tick's thread is reported from this share of the interval on, at most this long.
constexpr Float64 OVERLOAD_SHARE = 0.5;
constexpr Float64 OVERLOAD_LIMIT = 0.015;

constexpr UInt8 ONE_SHOT_TICKED = 1;
constexpr UInt8 ONE_SHOT_STOPPED = 2;

Bool IsDefaultHandle(const CoreJobQueue* queue)
{
	return queue == queueHandles.none.load();
}

void NotifyOverload(TimerState* timer, Float64 elapsed, Float64 threshold)
{
	const Float64 values[2] = {elapsed, threshold};
	NotifyTimerObservable(timer->overload, values, 2);
}

// Reports a run of the job in the tick's own thread that took too long for the interval.
void CheckOverload(TimerState* timer, Float64 start, Float64 interval)
{
	const Float64 elapsed = systemMethodTable.GetHostTime() - start;
	const Float64 threshold = std::min(OVERLOAD_SHARE * interval, OVERLOAD_LIMIT);
	if (elapsed >= threshold)
		NotifyOverload(timer, elapsed, threshold);
}

void ReleaseOwner(TimerRecord* record)
{
	if (TimerState* owner = record->owner.exchange(nullptr))
		ReleaseTimerState(owner);
}

// What a one-shot holds while it runs: the job, the owner and the record's extra reference.
void ReleaseOneShot(TimerRecord* record)
{
	ReleaseJobReference(record->job->job);
	ReleaseOwner(record);
	ReleaseTimerRecord(record);
}

// The end of a timer that fired once: its tick job has finished.
void EndOneShot(TimerRecord* record)
{
	if (CoreJob* job = record->tickJob.exchange(nullptr))
	{
		TimerState* owner = record->owner.load();
		if (StopTimerRecord(record, job, false, true) && owner)
			NotifyTimerObservable(owner->finished, nullptr, 0);
	}
	ReleaseOneShot(record);
}

// Wakes the threads waiting for a run that has ended. A waiter may go once
// its trigger is done, so its fields are read first.
void WakeRunWaiters(RunWaiter* waiter)
{
	while (waiter)
	{
		RunWaiter* next = waiter->next;
		CoreThread* worker = waiter->worker;
		waiter->ended.Trigger();
		if (worker)
		{
			SignalCoreThread(&worker->wakeState);
			ReleaseCoreThread(worker);
		}
		waiter = next;
	}
}

// The last step of a run's finish: from here the job may run again.
void EndRun(TickJob* tick)
{
	tick->lock.Lock();
	tick->runBy.store(nullptr);
	RunWaiter* waiters = tick->waiters.exchange(nullptr);
	tick->lock.Unlock();
	WakeRunWaiters(waiters);
}

void RunFinished(UInt data)
{
	EndRun(reinterpret_cast<TickJob*>(data));
}

void OneShotFinished(UInt data)
{
	auto* record = reinterpret_cast<TimerRecord*>(data);
	// The job's enqueue reference keeps the tick job until this returns.
	TickJob* tick = TickOf(record->job);
	EndOneShot(record);
	EndRun(tick);
}

// The one tick of a one-shot claims its end, unless a stop came first.
Bool ClaimOneShot(TimerRecord* record)
{
	UInt8 expected = 0;
	return record->finished.compare_exchange_strong(expected, ONE_SHOT_TICKED);
}

enum class CLAIM
{
	BUSY,
	STOPPED,
	CLAIMED,
};

// Makes the job's state ready for the record's run; the finish of that run
// ends it (and a one-shot). Answers the previous run's result to release.
ErrorInterface* PrepareQueuedRun(TimerRecord* record, CoreJob* job, Float64 interval)
{
	JobState* state = job->state;
	state->enqueuingThread.store(nullptr);
	state->cancelled.store(0);
	state->condition.requiredCount.store(state->condition.triggerCount.load() + 1);
	job->notification.lock.Lock();
	job->notification.finishCallback = interval == 0 ? &OneShotFinished : &RunFinished;
	job->notification.callbackData = interval == 0 ? reinterpret_cast<UInt>(record) : reinterpret_cast<UInt>(TickOf(job));
	job->notification.lock.Unlock();
	return state->result.exchange(nullptr);
}

// A run of the job for this record, unless another run (of any timer that
// shares the job) has not finished to its end or the record has stopped. A
// queued run's state is prepared under the same lock as a stop's cancel, so
// that the cancel is never undone.
CLAIM ClaimRun(TimerRecord* record, CoreJob* job, Float64 interval)
{
	TickJob* tick = TickOf(job);
	ErrorInterface* previous = nullptr;
	tick->lock.Lock();
	CLAIM claim = CLAIM::STOPPED;
	if (tick->runBy.load() || IsRunning(job->state))
		claim = CLAIM::BUSY;
	else if (record->tickJob.load() == job && (interval != 0 || ClaimOneShot(record)))
	{
		tick->runBy.store(record);
		if (!record->runLoop.load())
			previous = PrepareQueuedRun(record, job, interval);
		claim = CLAIM::CLAIMED;
	}
	tick->lock.Unlock();
	DropRunResult(previous);
	return claim;
}

void RunDirectly(CoreJob* job)
{
	ErrorInterface* result = job->job->operations->run(job->job, 1);
	DropRunResult(result);
}

// A run the queue refused (the job was enqueued elsewhere meanwhile): ended
// here, unless that other run's finish has taken the callback along.
void EndRefusedRun(TimerRecord* record, CoreJob* job, Float64 interval)
{
	job->notification.lock.Lock();
	const Bool ours = job->notification.finishCallback != nullptr;
	job->notification.finishCallback = nullptr;
	job->notification.lock.Unlock();
	if (!ours)
		return;
	if (interval == 0)
		OneShotFinished(reinterpret_cast<UInt>(record));
	else
		EndRun(TickOf(job));
}

// Hands the claimed run to the queue.
void EnqueueTick(TimerRecord* record, CoreJob* job, TimerState* owner, Float64 interval)
{
	CoreThread* current = GetCurrentCoreThreadOr(GetTimerThreadRecord());
	const Bool inThisThread = IsDefaultHandle(record->queue);
	const Float64 start = inThisThread && interval != 0 ? systemMethodTable.GetHostTime() : 0;
	// A one-shot may end (and its record go) inside the enqueue.
	if (!EnqueueJob(ResolveQueue(record->queue), current, job))
		EndRefusedRun(record, job, interval);
	else if (inThisThread && interval != 0)
		CheckOverload(owner, start, interval);
}

// The run loop's tick on the main thread runs the job itself, holding it: a
// cancel inside the run may drop the record's reference.
void RunLoopRun(TimerRecord* record, CoreJob* job, TimerState* owner, Float64 interval)
{
	JobInterface* object = job->job;
	AddReference(object);
	const Float64 start = systemMethodTable.GetHostTime();
	RunDirectly(job);
	EndRun(TickOf(job));
	if (interval != 0)
		CheckOverload(owner, start, interval);
	else
		EndOneShot(record);
	ReleaseJobReference(object);
}

void Tick(TimerRecord* record)
{
	CoreJob* job = record->tickJob.load();
	if (!job)
		return;
	TimerState* owner = record->owner.load();
	if (!owner)
		return;
	AddReference(owner);
	const Float64 interval = record->interval;
	switch (ClaimRun(record, job, interval))
	{
	case CLAIM::BUSY:
		NotifyOverload(owner, 0, 0);
		// A one-shot gets no later tick: it ends without its run rather than
		// keep its timer and job for ever.
		if (interval == 0 && ClaimOneShot(record))
			EndOneShot(record);
		break;
	case CLAIM::CLAIMED:
		if (record->runLoop.load())
			RunLoopRun(record, job, owner, interval);
		else
			EnqueueTick(record, job, owner, interval);
		break;
	case CLAIM::STOPPED:
		break;
	}
	ReleaseTimerState(owner);
}

void CoreTick(CoreTimerHandle* handle)
{
	Tick(reinterpret_cast<TimerRecord*>(handle));
}

void RunLoopTick(void* data)
{
	Tick(static_cast<TimerRecord*>(data));
}

void RemoveRunLoopTimer(TimerRecord* record)
{
	if (void* handle = record->runLoopTimer.exchange(nullptr); handle && runLoopTable.RemoveTimer)
		runLoopTable.RemoveTimer(handle);
}

// Stops the record's core timer. Unless `withoutLock`, the stop waits for a
// running tick from any thread, not only from core threads: what the stop
// releases next (the job, the record) is what the tick uses.
void StopRecordTimer(TimerRecord* record, Bool withoutLock)
{
	CoreTimerEntry* entry = GetCoreTimerEntry(&record->handle);
	if (withoutLock || !entry)
	{
		StopCoreTimer(&record->handle, true);
		return;
	}
	entry->lock.Lock();
	StopCoreTimer(&record->handle, true);
	entry->lock.Unlock();
}

// Cancels the job's run when it is this record's.
void CancelOwnRun(TimerRecord* record, CoreJob* job)
{
	TickJob* tick = TickOf(job);
	tick->lock.Lock();
	if (tick->runBy.load() == record)
		Cancel(job->state);
	tick->lock.Unlock();
}

// Waits for the end of the record's run on its way, if there is one. Only
// that run is waited for: a run of another timer sharing the job may follow.
void WaitForOwnRun(TimerRecord* record, CoreJob* job)
{
	TickJob* tick = TickOf(job);
	CoreThread* thread = GetCurrentCoreThread();
	const Bool worker = thread->index != -1;
	RunWaiter waiter{{}, worker ? thread : nullptr, nullptr};
	waiter.ended.Construct();
	tick->lock.Lock();
	const Bool running = tick->runBy.load() == record;
	if (running)
	{
		if (worker)
			AddReference(thread);
		waiter.next = tick->waiters.load();
		tick->waiters.store(&waiter);
	}
	tick->lock.Unlock();
	if (running &&
		!(worker ? WaitWhileWorking(thread, &waiter.ended, false, NO_TIMEOUT)
				 : waiter.ended.Wait(NO_TIMEOUT, nullptr, &thread->publishedEpoch)))
	{
		// Without an OS condition the end is awaited by backing off.
		CpuYield backOff;
		while (!waiter.ended.IsSet())
			backOff.Step();
	}
	waiter.ended.Destroy();
}

} // namespace

TimerRecord* NewTimerRecord()
{
	void* block = systemMethodTable.Alloc(sizeof(TimerRecord), &RECORD_LOCATION);
	if (!block)
		return nullptr;
	auto* record = new (block) TimerRecord{{}, nullptr, {nullptr}, {0}, {0}, 0, {nullptr}, {nullptr}, nullptr};
	AddReference(record);
	return record;
}

void ReleaseTimerRecord(TimerRecord* record)
{
	if (!record || !DropReference(record))
		return;
	// A record replaced while it runs: no tick may come, and what it holds goes.
	StopRecordTimer(record, IsCoreTimerThread());
	RemoveRunLoopTimer(record);
	ReleaseOwner(record);
	if (CoreJob* job = record->tickJob.exchange(nullptr))
		ReleaseJobReference(job->job);
	record->~TimerRecord();
	systemMethodTable.Free(record);
}

ErrorMarker StartTimerRecord(TimerRecord* record, TimerState* owner, JobRecord* job, CoreJob* tickJob, CoreJobQueue* queue,
	Float64 interval, Float64 delay, Float64 tolerance)
{
	JobInterface* jobObject = JobOf(job);
	AddReference(jobObject);
	record->job = tickJob;
	record->tickJob.store(tickJob);
	record->interval = interval;
	record->queue = queue;
	AddReference(owner);
	record->owner.store(owner);
	record->runLoop.store(queue == queueHandles.mainThread.load() ? 1 : 0);
	if (interval == 0)
		AddReference(record);
	ErrorMarker error = nullptr;
	if (record->runLoop.load())
	{
		const Result<void*> added =
			runLoopTable.AddTimer ? runLoopTable.AddTimer(&interval, &delay, &tolerance, &RunLoopTick, record) : Result<void*>{nullptr, nullptr};
		error = added._error;
		record->runLoopTimer.store(added._value);
		// The command-line loop keeps no timers: the core timer serves the ticks.
		if (!error && !added._value)
			record->runLoop.store(0);
	}
	if (!error && !record->runLoop.load())
		error = StartCoreTimer(&record->handle, &CoreTick, interval, delay, tolerance);
	if (!error)
		return nullptr;
	record->tickJob.store(nullptr);
	// The owner goes too, or the record and the timer would keep each other.
	ReleaseOwner(record);
	ReleaseJobReference(jobObject);
	if (interval == 0)
		ReleaseTimerRecord(record);
	return error;
}

Bool StopTimerRecord(TimerRecord* record, CoreJob* job, Bool wait, Bool ending)
{
	// The timer thread never waits for its own callback; a thread that runs
	// the job never waits for it.
	const Bool onTimerThread = IsCoreTimerThread();
	const Bool insideJob = ending || onTimerThread || GetCurrentCoreThread()->currentJob.load() == job;
	const Float64 interval = record->interval;
	UInt8 unclaimed = 0;
	// A one-shot whose tick has handed the job on is ended by the job's finish.
	const Bool endHere = !ending && (interval != 0 || record->finished.compare_exchange_strong(unclaimed, ONE_SHOT_STOPPED));
	// The main thread runs the run loop's ticks and the main queue's jobs.
	const Bool mainRuns = record->queue == queueHandles.mainThread.load() && IsMainCoreThread();
	if (record->runLoop.load())
		RemoveRunLoopTimer(record);
	else
	{
		StopRecordTimer(record, ending || onTimerThread);
		// A run the main thread has yet to take from its queue is cancelled
		// too: it would otherwise start after the stop.
		if (!IsDefaultHandle(record->queue))
			CancelOwnRun(record, job);
	}
	// No run of this record goes on once the stop returns, unless the caller
	// is the thread of that run.
	if (wait && !insideJob && !mainRuns)
		WaitForOwnRun(record, job);
	if (!endHere)
		return true;
	if (interval == 0)
		ReleaseOneShot(record);
	else
	{
		ReleaseJobReference(job->job);
		ReleaseOwner(record);
	}
	return true;
}

} // namespace tarvo
