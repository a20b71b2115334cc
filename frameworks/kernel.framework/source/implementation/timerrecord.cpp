#include <algorithm>
#include <new>

#include "implementation/kernelmodule.h"
#include "implementation/threadservices_impl.h"
#include "implementation/timer_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"
#include "thread/corenotification.h"
#include "thread/coreworker.h"
#include "thread/threadsystem.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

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
		if (StopTimerRecord(record, job, false) && owner)
			NotifyTimerObservable(owner->finished, nullptr, 0);
	}
	ReleaseOneShot(record);
}

void OneShotFinished(UInt data)
{
	EndOneShot(reinterpret_cast<TimerRecord*>(data));
}

// The one tick of a one-shot claims its end, unless a stop came first.
Bool ClaimOneShot(TimerRecord* record)
{
	UInt8 expected = 0;
	return record->finished.compare_exchange_strong(expected, ONE_SHOT_TICKED);
}

// A finished run whose notification has not yet called a one-shot's end:
// the job counts as running until then, so that no tick takes that end over.
Bool IsEndPending(CoreJob* job)
{
	job->notification.lock.Lock();
	const Bool pending = job->notification.finishCallback != nullptr;
	job->notification.lock.Unlock();
	return pending;
}

void RunDirectly(CoreJob* job)
{
	ErrorInterface* result = job->job->operations->run(job->job, 1);
	DropRunResult(result);
}

void EnqueueTick(TimerRecord* record, CoreJob* job, TimerState* owner, Float64 interval)
{
	CoreThread* current = GetCurrentCoreThreadOr(GetTimerThreadRecord());
	const Bool inThisThread = IsDefaultHandle(record->queue);
	const Float64 start = inThisThread && interval != 0 ? systemMethodTable.GetHostTime() : 0;
	JobState* state = job->state;
	state->enqueuingThread.store(nullptr);
	state->cancelled.store(0);
	state->condition.requiredCount.store(state->condition.triggerCount.load() + 1);
	if (ErrorInterface* result = state->result.exchange(nullptr))
		DropRunResult(result);
	if (interval == 0)
	{
		job->notification.lock.Lock();
		job->notification.finishCallback = &OneShotFinished;
		job->notification.callbackData = reinterpret_cast<UInt>(record);
		job->notification.lock.Unlock();
	}
	// A one-shot may end (and its record go) inside the enqueue.
	EnqueueJob(ResolveQueue(record->queue), current, job);
	if (inThisThread && interval != 0)
		CheckOverload(owner, start, interval);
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
	if (record->runLoop.load())
	{
		if (interval != 0)
		{
			const Float64 start = systemMethodTable.GetHostTime();
			RunDirectly(job);
			CheckOverload(owner, start, interval);
		}
		else if (ClaimOneShot(record))
		{
			RunDirectly(job);
			EndOneShot(record);
		}
	}
	else if (IsRunning(job->state) || IsEndPending(job))
		NotifyOverload(owner, 0, 0);
	else if (interval != 0 || ClaimOneShot(record))
		EnqueueTick(record, job, owner, interval);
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

// Stops the record's core timer. Unless `withoutLock`, the stop waits for a
// running tick from any thread, not only from core threads: what the stop
// releases next (the job, the record) is what the tick uses.
void StopRecordTimer(TimerRecord* record, Bool withoutLock)
{
	CoreTimerEntry* entry = record->handle.entry.load();
	if (withoutLock || !entry)
	{
		StopCoreTimer(&record->handle, true);
		return;
	}
	entry->lock.Lock();
	StopCoreTimer(&record->handle, true);
	entry->lock.Unlock();
}

// True when the calling thread is the timer thread or runs the job: it must
// neither wait for the core timer's callback nor for the job.
Bool RunsInsideTimer(CoreJob* job)
{
	return IsCoreTimerThread() || GetCurrentCoreThread()->currentJob.load() == job;
}

} // namespace

TimerRecord* NewTimerRecord()
{
	void* block = systemMethodTable.Alloc(sizeof(TimerRecord), &RECORD_LOCATION);
	if (!block)
		return nullptr;
	auto* record = new (block) TimerRecord{{}, nullptr, {nullptr}, {0}, {0}, 0, nullptr, {nullptr}, nullptr};
	AddReference(record);
	return record;
}

void ReleaseTimerRecord(TimerRecord* record)
{
	if (!record || !DropReference(record))
		return;
	// A record replaced while it runs: no tick may come, and what it holds goes.
	StopRecordTimer(record, IsCoreTimerThread());
	if (record->runLoop.load() && record->runLoopTimer && runLoopTable.RemoveTimer)
		runLoopTable.RemoveTimer(record->runLoopTimer);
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
		record->runLoopTimer = added._value;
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

Bool StopTimerRecord(TimerRecord* record, CoreJob* job, Bool wait)
{
	const Bool ending = job != nullptr;
	Bool withoutLock = ending;
	if (!ending)
	{
		job = record->tickJob.exchange(nullptr);
		if (!job)
			return false;
		withoutLock = RunsInsideTimer(job);
	}
	const Float64 interval = record->interval;
	UInt8 unclaimed = 0;
	// A one-shot whose tick has handed the job on is ended by the job's finish.
	const Bool endHere = !ending && (interval != 0 || record->finished.compare_exchange_strong(unclaimed, ONE_SHOT_STOPPED));
	if (record->runLoop.load())
	{
		if (record->runLoopTimer)
		{
			if (runLoopTable.RemoveTimer)
				runLoopTable.RemoveTimer(record->runLoopTimer);
			record->runLoopTimer = nullptr;
		}
	}
	else
	{
		StopRecordTimer(record, withoutLock);
		const Bool runsHere = IsDefaultHandle(record->queue) || (record->queue == queueHandles.mainThread.load() && IsMainCoreThread());
		if (!runsHere)
		{
			Cancel(job->state);
			// Only a job that a tick has handed to the queue can be waited for;
			// a one-shot's end may take the record with it.
			if (wait && !withoutLock && endHere && job->state->enqueuingThread.load())
				Wait(job->state, job, WAITMODE_ANY_WORKER, NO_TIMEOUT);
		}
	}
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
