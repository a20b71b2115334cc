#include <algorithm>
#include <new>

#include "implementation/joberrors.h"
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

// The end of a timer that fired once: its tick job has finished.
void EndOneShot(TimerRecord* record)
{
	if (CoreJob* job = record->tickJob.exchange(nullptr))
	{
		TimerState* owner = record->owner.load();
		if (StopTimerRecord(record, job, false) && owner)
			NotifyTimerObservable(owner->finished, nullptr, 0);
	}
	ReleaseOwner(record);
	ReleaseTimerRecord(record);
}

void OneShotFinished(UInt data)
{
	EndOneShot(reinterpret_cast<TimerRecord*>(data));
}

// The record whose one-shot end the job's finish calls; null for none. A
// tick job may be taken over by a later timer, which must not find an old end.
void SetOneShotEnd(CoreJob* job, TimerRecord* record)
{
	job->notification.lock.Lock();
	job->notification.finishCallback = record ? &OneShotFinished : nullptr;
	job->notification.callbackData = reinterpret_cast<UInt>(record);
	job->notification.lock.Unlock();
}

void RunDirectly(CoreJob* job)
{
	ErrorInterface* result = job->job->operations->run(job->job, 1);
	DropRunResult(result);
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
		const Float64 start = systemMethodTable.GetHostTime();
		RunDirectly(job);
		if (interval == 0)
		{
			record->finished.store(1);
			EndOneShot(record);
		}
		else
			CheckOverload(owner, start, interval);
	}
	else if (IsRunning(job->state))
		NotifyOverload(owner, 0, 0);
	else
	{
		CoreThread* current = GetCurrentCoreThreadOr(GetTimerThreadRecord());
		const Bool inThisThread = IsDefaultHandle(record->queue);
		Float64 start = inThisThread ? systemMethodTable.GetHostTime() : 0;
		if (interval == 0)
		{
			record->finished.store(1);
			start = 0;
		}
		JobState* state = job->state;
		state->enqueuingThread.store(nullptr);
		state->cancelled.store(0);
		state->condition.requiredCount.store(state->condition.triggerCount.load() + 1);
		if (ErrorInterface* result = state->result.exchange(nullptr))
			DropRunResult(result);
		// A one-shot may end (and its record go) inside the enqueue.
		EnqueueJob(ResolveQueue(record->queue), current, job);
		if (inThisThread && interval != 0)
			CheckOverload(owner, start, interval);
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
	auto* record = new (block) TimerRecord{{}, nullptr, {nullptr}, {0}, {0}, 0, nullptr, {nullptr}};
	AddReference(record);
	return record;
}

void ReleaseTimerRecord(TimerRecord* record)
{
	if (!record || !DropReference(record))
		return;
	// A record replaced while it runs: no tick may come, and what it holds goes.
	StopCoreTimer(&record->handle, false);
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
	record->tickJob.store(tickJob);
	record->interval = interval;
	record->queue = queue;
	AddReference(owner);
	record->owner.store(owner);
	record->runLoop.store(queue == queueHandles.mainThread.load() ? 1 : 0);
	if (interval == 0)
		AddReference(record);
	SetOneShotEnd(tickJob, interval == 0 ? record : nullptr);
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
	if (interval == 0)
	{
		SetOneShotEnd(tickJob, nullptr);
		ReleaseTimerRecord(record);
	}
	record->tickJob.store(nullptr);
	// The owner goes too, or the record and the timer would keep each other.
	ReleaseOwner(record);
	ReleaseJobReference(jobObject);
	return error;
}

Bool StopTimerRecord(TimerRecord* record, CoreJob* job, Bool wait)
{
	Bool withoutLock = job != nullptr;
	if (!job)
	{
		job = record->tickJob.exchange(nullptr);
		if (!job)
			return false;
		withoutLock = RunsInsideTimer(job);
	}
	JobInterface* jobObject = job->job;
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
		StopCoreTimer(&record->handle, withoutLock);
		const Bool runsHere = IsDefaultHandle(record->queue) || (record->queue == queueHandles.mainThread.load() && IsMainCoreThread());
		if (!runsHere)
		{
			Cancel(job->state);
			// Only a job that a tick has handed to the queue can be waited for.
			if (wait && !withoutLock && job->state->enqueuingThread.load())
				Wait(job->state, job, WAITMODE_ANY_WORKER, NO_TIMEOUT);
		}
	}
	ReleaseJobReference(jobObject);
	if (record->interval != 0)
		ReleaseOwner(record);
	else if (!record->finished.load())
	{
		// No tick has handed the job on, so no finish will end the one-shot.
		SetOneShotEnd(job, nullptr);
		ReleaseOwner(record);
		ReleaseTimerRecord(record);
	}
	return true;
}

} // namespace tarvo
