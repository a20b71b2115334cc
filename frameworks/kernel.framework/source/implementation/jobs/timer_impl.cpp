#include "implementation/jobs/timer_impl.h"

#include <new>

#include "implementation/jobs/joberrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/jobs/threadservices_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"
#include "thread/corenotification.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using joberrors::HandOver;
using joberrors::OutOfMemory;

constexpr SourceLocation TICK_JOB_LOCATION{"frameworks/kernel.framework/source/implementation/jobs/timer_impl", UInt(__LINE__), nullptr};

TimerState* StateOf(TimerObject* timer)
{
	return reinterpret_cast<TimerState*>(timer);
}

ObservableObject* MakeObservable(void* owner, const char* name)
{
	ObservableObject* observable = timerObservableCalls.createObservable();
	if (!observable || timerObservableCalls.init(observable, owner, Id(name)))
		TARVO_STOP("Stop");
	return observable;
}

ObservableObject*& NewReference(ObservableObject*& out, ObservableObject* observable)
{
	if (observable)
		AddReference(observable);
	out = observable;
	return out;
}

// A tick job allocated on its own, marked as a timer's.
CoreJob* NewTickJob()
{
	void* block = systemMethodTable.Alloc(sizeof(TickJob), &TICK_JOB_LOCATION);
	if (!block)
		return nullptr;
	auto* tick = new (block) TickJob();
	tick->ownState.flags = JOBSTATE_TIMER | JOBSTATE_OWN_ALLOCATION;
	return tick;
}

void FreeTickJob(CoreJob* tick)
{
	tick->ReleaseHeld();
	TickOf(tick)->~TickJob();
	systemMethodTable.Free(tick);
}

// The tick job becomes the job's record, which goes with the job object; a
// record of an earlier timer is taken over. Null for a job that has run
// outside timers: its record is recycled by the job system, not by the timer.
CoreJob* AttachTickJob(JobInterface* job, CoreJob* tick)
{
	CoreJob* present = nullptr;
	tick->job = job;
	if (job->coreJob.compare_exchange_strong(present, tick))
		return tick;
	FreeTickJob(tick);
	return (present->ownState.flags & JOBSTATE_TIMER) ? present : nullptr;
}

// Stops the timer's current run; finished is notified when there was one.
// The record is held meanwhile: a start on another thread may replace it.
void StopTimer(TimerState* timer, Bool wait)
{
	timer->lock.Lock();
	TimerRecord* record = timer->record.load();
	CoreJob* job = nullptr;
	if (record)
	{
		AddReference(record);
		job = record->tickJob.exchange(nullptr);
	}
	timer->lock.Unlock();
	if (job && StopTimerRecord(record, job, wait, false))
		NotifyTimerObservable(timer->finished, nullptr, 0);
	ReleaseTimerRecord(record);
}

} // namespace

void ReleaseTimerState(TimerState* timer)
{
	if (DropReference(timer))
		TimerImpl::Free(reinterpret_cast<TimerObject*>(timer));
}

ErrorMarker NotifyTimerObservable(ObservableObject* observable, const Float64* values, Int count)
{
	if (!observable)
		return PrivateGetNullReturnError(0);
	return timerObservableCalls.notify(observable, values, count);
}

namespace TimerImpl
{

void Free(TimerObject* timer)
{
	TimerState* state = StateOf(timer);
	ObservableObject* observables[] = {state->started, state->finished, state->overload};
	for (ObservableObject* observable : observables)
		if (observable)
		{
			timerObservableCalls.disconnectAll(observable, false);
			timerObservableCalls.disconnectAll(observable, true);
		}
	ReleaseTimerRecord(state->record.exchange(nullptr));
	if (state->ownerObject)
		timerObservableCalls.release(state->ownerObject);
	for (ObservableObject* observable : observables)
		if (observable)
			timerObservableCalls.release(observable);
	state->~TimerState();
	systemMethodTable.Free(state);
}

TimerObject* Alloc(const SourceLocation* location, Int)
{
	void* block = systemMethodTable.Alloc(sizeof(TimerState), location);
	if (!block)
		return nullptr;
	auto* state = new (block) TimerState{nullptr, nullptr, nullptr, nullptr, {nullptr}, {}};
	AddReference(state);
	state->ownerObject = timerObservableCalls.createOwner();
	state->started = MakeObservable(state->ownerObject, "ObservableTimerStarted");
	state->finished = MakeObservable(state->ownerObject, "ObservableTimerFinished");
	state->overload = MakeObservable(state->ownerObject, "ObservableTimerOverload");
	return reinterpret_cast<TimerObject*>(state);
}

void CancelAndWait(TimerObject* timer)
{
	StopTimer(StateOf(timer), true);
}

void Cancel(TimerObject* timer)
{
	StopTimer(StateOf(timer), false);
}

ObservableObject*& ObservableTimerStarted(ObservableObject*& out, TimerObject* timer)
{
	return NewReference(out, StateOf(timer)->started);
}

ObservableObject*& ObservableTimerFinished(ObservableObject*& out, TimerObject* timer)
{
	return NewReference(out, StateOf(timer)->finished);
}

ObservableObject*& ObservableTimerOverload(ObservableObject*& out, TimerObject* timer)
{
	return NewReference(out, StateOf(timer)->overload);
}

Int StopAllTimers()
{
	return StopAllCoreTimers();
}

ErrorMarker Start(TimerObject* timer, JobRecord* job, JobQueueObject* queue, Float64 interval, Float64 delay, Float64 tolerance)
{
	TimerState* state = StateOf(timer);
	CoreJob* tick = NewTickJob();
	if (!tick)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	TimerRecord* record = NewTimerRecord();
	if (!record)
		FreeTickJob(tick);
	// One start or stop claim at a time; the replaced record is released
	// after the lock, as its release may wait for a running tick.
	state->lock.Lock();
	TimerRecord* previous = state->record.exchange(record);
	ErrorMarker error = nullptr;
	if (record)
	{
		tick = AttachTickJob(JobOf(job), tick);
		if (!tick)
			error = HandOver(MakeJobError(TARVO_SOURCE_LOCATION, "A job that has run outside timers cannot be a timer's job."));
		else
			error = StartTimerRecord(record, state, job, tick, StoredQueueHandle(reinterpret_cast<CoreJobQueue*>(queue)), interval, delay, tolerance);
	}
	state->lock.Unlock();
	// The previous record stops its core timer when its last reference goes.
	ReleaseTimerRecord(previous);
	if (!record)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	if (!tick)
		return error;
	if (error)
	{
		CancelAndWait(timer);
		return error;
	}
	return NotifyTimerObservable(state->started, nullptr, 0);
}

} // namespace TimerImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.TimerInterface#1";
constexpr Int SLOT_COUNT = 9;

// The function slots lie right before the implementation record.
using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

RegisteredImplementation timerImplementation{
	{reinterpret_cast<MethodSlot>(&TimerImpl::Free), reinterpret_cast<MethodSlot>(&TimerImpl::Alloc),
		reinterpret_cast<MethodSlot>(&TimerImpl::CancelAndWait), reinterpret_cast<MethodSlot>(&TimerImpl::Cancel),
		reinterpret_cast<MethodSlot>(&TimerImpl::ObservableTimerStarted), reinterpret_cast<MethodSlot>(&TimerImpl::ObservableTimerFinished),
		reinterpret_cast<MethodSlot>(&TimerImpl::ObservableTimerOverload), reinterpret_cast<MethodSlot>(&TimerImpl::StopAllTimers),
		reinterpret_cast<MethodSlot>(&TimerImpl::Start)},
	{}};

const bool timerRegistered = [] {
	DefineStaticImplementation(timerImplementation,
		{INTERFACE_ID, "tarvo.TimerInterface", "TimerImpl", 0, nullptr, nullptr, nullptr, nullptr},
		timerInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
