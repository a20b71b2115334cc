// Timer objects: a job run again and again, or once, on a queue or from the
// run loop's own timers, with started, finished and overload observables.
// Registered as "TimerImpl" of "tarvo.TimerInterface#1".
#pragma once

#include <atomic>

#include "tarvo/coreclienttables.h"
#include "tarvo/spinlock.h"
#include "thread/corejob.h"
#include "thread/coretimer.h"

namespace tarvo
{

struct CoreJobQueue;
struct TimerState;
struct TimerRecord;
struct RunWaiter;

// The tick job of a job object, shared by every timer that runs that job.
// The job system frees it as a plain CoreJob of its own allocation.
struct TickJob : CoreJob
{
	// Taken while a tick hands a run on and while a stop cancels one.
	Spinlock lock;
	// The record whose run is on its way, from its tick until the end of the
	// run's finish: no other run may reset the job's state before that.
	std::atomic<TimerRecord*> runBy{nullptr};
	// The threads waiting for the end of that run (changed under the lock).
	std::atomic<RunWaiter*> waiters{nullptr};
};

inline TickJob* TickOf(CoreJob* job)
{
	return static_cast<TickJob*>(job);
}

// A timer's run: known to the core timer or to the run loop while it runs.
// The handle comes first, so the core timer's callback finds the record.
struct TimerRecord
{
	CoreTimerHandle handle;
	CoreJobQueue* queue;
	// Null while not running; only exchanged and compared.
	std::atomic<CoreJob*> tickJob;
	// A timer that fires once: 1 when its tick has handed the job on, 2 when
	// a stop came first. Whoever sets it ends the run.
	std::atomic<UInt8> finished;
	std::atomic<UInt8> runLoop;
	Float64 interval;
	std::atomic<void*> runLoopTimer;
	// The timer object while the timer runs (a strong reference).
	std::atomic<TimerState*> owner;
	// The tick job for the record's life: the end of a one-shot releases its job.
	CoreJob* job;
};

// The timer object.
struct TimerState
{
	ObservableObject* started;
	ObservableObject* finished;
	ObservableObject* overload;
	void* ownerObject;
	std::atomic<TimerRecord*> record;
	// Orders starts and the stops' claims of the tick job; never held while
	// waiting for a tick or a job.
	Spinlock lock;
};

// The observable operations of timers; tests replace them.
struct TimerObservableCalls
{
	// A new observable of "tarvo.ObservableClass" (one reference), or null.
	ObservableObject* (*createObservable)();
	// A new observer object (one reference), or null.
	void* (*createOwner)();
	ErrorMarker (*init)(ObservableObject* observable, void* owner, const Id& name);
	// Notifies with `count` Float64 arguments; the combined error or null.
	ErrorMarker (*notify)(ObservableObject* observable, const Float64* values, Int count);
	void (*disconnectAll)(ObservableObject* observable, Bool notifyPass);
	void (*release)(void* object);
};
extern TimerObservableCalls timerObservableCalls;

namespace TimerImpl
{

void Free(TimerObject* timer);
TimerObject* Alloc(const SourceLocation* location, Int allocationWords);
void CancelAndWait(TimerObject* timer);
void Cancel(TimerObject* timer);
ObservableObject*& ObservableTimerStarted(ObservableObject*& out, TimerObject* timer);
ObservableObject*& ObservableTimerFinished(ObservableObject*& out, TimerObject* timer);
ObservableObject*& ObservableTimerOverload(ObservableObject*& out, TimerObject* timer);
Int StopAllTimers();
ErrorMarker Start(TimerObject* timer, JobRecord* job, JobQueueObject* queue, Float64 interval, Float64 delay, Float64 tolerance);

} // namespace TimerImpl

// The record's part of the timer (timerrecord.cpp).
// A fresh record with one reference; null when out of memory.
TimerRecord* NewTimerRecord();
// Drops one reference; the last one releases the owner and stops the core timer.
void ReleaseTimerRecord(TimerRecord* record);
// Runs the job on every tick of the core timer or the run loop; the error of
// the start (the record is then left without a run).
ErrorMarker StartTimerRecord(TimerRecord* record, TimerState* owner, JobRecord* job, CoreJob* tickJob, CoreJobQueue* queue,
	Float64 interval, Float64 delay, Float64 tolerance);
// Stops the run whose tick job the caller has taken out of the record; true
// when the caller then notifies finished. A one-shot's end (`ending`) only
// stops the timer and the job.
Bool StopTimerRecord(TimerRecord* record, CoreJob* job, Bool wait, Bool ending);
// The last strong reference to the timer object goes.
void ReleaseTimerState(TimerState* timer);
// Notifies the observable; null (nothing to notify) answers the shared null-return error.
ErrorMarker NotifyTimerObservable(ObservableObject* observable, const Float64* values, Int count);

} // namespace tarvo
