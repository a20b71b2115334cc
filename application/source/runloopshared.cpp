/*
 * Keeps the observables, conditions, exit flag and platform handler that run loops use from
 * several threads. The observables, their owners and the wake-up condition are made together on
 * first demand and published as one set under objectsLock. Readers take a reference under that
 * lock and do the notifying or the long waiting after releasing it. Teardown moves the pointers
 * out under the lock and frees them afterwards, and the platform handler has a lock of its own.
 */
#include "runloopshared.h"

#include <atomic>
#include <limits>

#include "observablecalls.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/errorlocation.h"
#include "tarvo/spinlock.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

constexpr Float64 NO_TIME_LIMIT = std::numeric_limits<Float64>::max();

// One reference in a heap cell of its own.
template <typename T>
struct Cell
{
	T* _object;
};

// Either wholly empty or filled by one successful CreateLocked, except that
// ReleaseRunLoopConditions may take the wake-up condition out alone.
struct SharedObjects
{
	Cell<void>* _exitOwner;
	Cell<void>* _filterOwner;
	Cell<ObservableObject>* _exitObservable;
	Cell<ObservableObject>* _filterObservable;
	ConditionVariableObject* _wakeUp;
};

// Guards the shared objects, the created flag and both conditions.
Spinlock objectsLock;
SharedObjects objects{};
Bool created = false;
// Separate from the shared set: MakeLoopCondition replaces it whether or not the observables
// exist.
ConditionVariableObject* loopStarted = nullptr;

std::atomic<Bool> exitRequested{false};

Spinlock handlerLock;
void* platformHandler = nullptr;
UInt32 platformWord = 0;

// The memory comes cleared, so a new cell holds a null object until one is stored.
template <typename T>
Cell<T>* AllocCell()
{
	return static_cast<Cell<T>*>(systemMethodTable.AllocClear(Int(sizeof(Cell<T>)), TARVO_SOURCE_LOCATION));
}

void ReleaseObject(void* object)
{
	if (object && observableCalls.releaseObject)
		observableCalls.releaseObject(object);
}

void FreeOwnerCell(Cell<void>*& cell)
{
	if (!cell)
		return;
	ReleaseObject(cell->_object);
	systemMethodTable.Free(cell);
	cell = nullptr;
}

// Disconnects the observers in two passes, with notifyPass false and then true, before the
// reference is dropped. The cell pointer is cleared, so a second call does nothing.
void FreeObservableCell(Cell<ObservableObject>*& cell)
{
	if (!cell)
		return;
	if (ObservableObject* observable = cell->_object)
	{
		if (observableCalls.disconnectAll)
		{
			observableCalls.disconnectAll(observable, false);
			observableCalls.disconnectAll(observable, true);
		}
		ReleaseObject(observable);
	}
	systemMethodTable.Free(cell);
	cell = nullptr;
}

// Frees what a teardown or a failed creation leaves; outside the lock.
void FreeObjects(SharedObjects& taken)
{
	// Each observable goes before the owner it was initialized with. Null members are skipped, so
	// a partly built set can be passed.
	FreeObservableCell(taken._exitObservable);
	FreeOwnerCell(taken._exitOwner);
	FreeObservableCell(taken._filterObservable);
	FreeOwnerCell(taken._filterOwner);
	if (taken._wakeUp)
		ReleaseConditionVariableRef(taken._wakeUp);
	taken._wakeUp = nullptr;
}

Cell<void>* MakeOwner()
{
	Cell<void>* cell = AllocCell<void>();
	if (cell && observableCalls.createObserverObject)
		cell->_object = observableCalls.createObserverObject();
	return cell;
}

Cell<ObservableObject>* MakeObservable(const char* combiner, const Cell<void>* owner, const char* name)
{
	Cell<ObservableObject>* cell = AllocCell<ObservableObject>();
	if (!cell)
		return nullptr;
	if (observableCalls.createObservable && observableCalls.init)
		cell->_object = observableCalls.createObservable(combiner);
	// Skips init when there is no object; an error from init counts as failure too, and both ways
	// release what was made and free the cell.
	if (!cell->_object || observableCalls.init(cell->_object, owner ? owner->_object : nullptr, Id(name)))
	{
		ReleaseObject(cell->_object);
		systemMethodTable.Free(cell);
		return nullptr;
	}
	return cell;
}

// The steps of EnsureRunLoopObjects; the lock is held.
Bool CreateLocked()
{
	// Built in a local set in which each step runs only if the one before gave a result. A
	// non-null wake-up condition therefore proves the whole chain: if the filter observable fails,
	// for instance, _wakeUp stays null and the earlier objects are freed.
	SharedObjects made{};
	made._exitOwner = MakeOwner();
	made._filterOwner = made._exitOwner ? MakeOwner() : nullptr;
	if (made._filterOwner)
		made._exitObservable = MakeObservable("tarvo.ObservableCombinerRunAllAggregateErrorsComponent", made._exitOwner, "ObservableExitLoop");
	if (made._exitObservable)
		made._filterObservable =
			MakeObservable("tarvo.ObservableCombinerRunAllBoolUntilTrue", made._filterOwner, "ObservableFilterSystemMessage");
	if (made._filterObservable)
	{
		observableCalls.setInverseNotification(made._exitObservable->_object, true);
		made._wakeUp = conditionVariableInterfaceTable.AllocWithAutoClear(true, 0);
	}
	if (!made._wakeUp)
	{
		FreeObjects(made);
		return false;
	}
	// The set is published whole, so the lock's next holder sees all the objects or none.
	objects = made;
	created = true;
	return true;
}

// Called with objectsLock held; otherwise a teardown could release the object between reading the
// pointer and adding the reference.
ObservableObject* NewReference(const Cell<ObservableObject>* cell)
{
	ObservableObject* observable = cell ? cell->_object : nullptr;
	if (observable)
		AddReference(observable);
	return observable;
}

ObservableObject*& GetObservable(ObservableObject*& out, Cell<ObservableObject>* SharedObjects::*which)
{
	objectsLock.Lock();
	// A failed creation leaves objects empty, so the caller gets null, and the next call tries
	// again.
	if (!created)
		CreateLocked();
	out = NewReference(objects.*which);
	objectsLock.Unlock();
	return out;
}

} // namespace

Bool EnsureRunLoopObjects()
{
	objectsLock.Lock();
	const Bool ready = created || CreateLocked();
	objectsLock.Unlock();
	return ready;
}

Bool AreRunLoopObjectsCreated()
{
	objectsLock.Lock();
	const Bool made = created;
	objectsLock.Unlock();
	return made;
}

ObservableObject*& GetExitLoopObservable(ObservableObject*& out)
{
	return GetObservable(out, &SharedObjects::_exitObservable);
}

ObservableObject*& GetFilterSystemMessageObservable(ObservableObject*& out)
{
	return GetObservable(out, &SharedObjects::_filterObservable);
}

// Unlike the getters, this does not create the observable. The notification runs on its own
// reference with the lock released, so observers may call functions here that take the lock, and a
// teardown meanwhile cannot free the observable.
Result<Bool> NotifyFilterSystemMessage(void* message)
{
	objectsLock.Lock();
	ObservableObject* observable = NewReference(objects._filterObservable);
	objectsLock.Unlock();
	if (!observable || !observableCalls.notify)
	{
		ReleaseObject(observable);
		return {PrivateGetNullReturnError(0), false};
	}
	const NotifyResult result = observableCalls.notify(observable, message);
	ReleaseObject(observable);
	if (result._error)
		return {result._error, false};
	if (!result._hasBool)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), false};
	return {nullptr, result._value};
}

ErrorInterface* NotifyExitLoop()
{
	objectsLock.Lock();
	ObservableObject* observable = NewReference(objects._exitObservable);
	objectsLock.Unlock();
	if (!observable || !observableCalls.notify)
	{
		ReleaseObject(observable);
		return nullptr;
	}
	const NotifyResult result = observableCalls.notify(observable, nullptr);
	ReleaseObject(observable);
	ErrorInterface* error = result._error ? *result._error : nullptr;
	// The caller receives a counted reference and has to release it.
	if (error)
		AddReference(error);
	return error;
}

void ServeMainThreadQueue()
{
	JobQueueObject* queue = jobQueueInterfaceTable.GetMainThreadQueue();
	if (!queue)
		return;
	// The queue is held while its jobs run, since a job may cause other references to be dropped.
	AddReference(queue);
	jobQueueInterfaceTable.ExecuteMainThreadJobs(queue, &NO_TIME_LIMIT);
	ReleaseJobQueueRef(queue);
}

Bool StartLoopCondition()
{
	return MakeLoopCondition(true);
}

Bool MakeLoopCondition(Bool set)
{
	// Allocated before the lock is taken, which keeps the spinlock's hold short. If allocation
	// fails, the previous condition is still replaced, by null, and later waits return false.
	ConditionVariableObject* made = conditionVariableInterfaceTable.Alloc(TARVO_SOURCE_LOCATION, 0);
	objectsLock.Lock();
	ConditionVariableObject* previous = loopStarted;
	loopStarted = made;
	if (made && set)
		conditionVariableInterfaceTable.Set(made);
	objectsLock.Unlock();
	if (previous)
		ReleaseConditionVariableRef(previous);
	return made != nullptr;
}

void SignalLoopStarted()
{
	objectsLock.Lock();
	if (loopStarted)
		conditionVariableInterfaceTable.Set(loopStarted);
	objectsLock.Unlock();
}

Bool WaitForLoopStarted()
{
	objectsLock.Lock();
	ConditionVariableObject* condition = loopStarted;
	// The extra reference keeps the condition alive during the wait, even if a teardown or a
	// replacement drops the shared one.
	if (condition)
		AddReference(condition);
	objectsLock.Unlock();
	if (!condition)
		return false;
	conditionVariableInterfaceTable.Wait(condition, &NO_TIME_LIMIT, 0);
	ReleaseConditionVariableRef(condition);
	return true;
}

// Without ensure, a missing set is left alone and the call does nothing, so a late wake-up does
// not rebuild objects after their teardown.
void SetWakeUpCondition(Bool ensure)
{
	objectsLock.Lock();
	if (ensure && !created)
		CreateLocked();
	if (objects._wakeUp)
		conditionVariableInterfaceTable.Set(objects._wakeUp);
	objectsLock.Unlock();
}

Bool WaitForWakeUp(Float64 seconds)
{
	// Only the loop's own thread frees the condition, so it may wait unlocked.
	objectsLock.Lock();
	ConditionVariableObject* condition = objects._wakeUp;
	objectsLock.Unlock();
	if (!condition)
		condition = static_cast<ConditionVariableObject*>(conditionVariableInterfaceBinding._defaultObject);
	// False covers a time-out as well as having neither a shared nor a default condition.
	return condition && conditionVariableInterfaceTable.Wait(condition, &seconds, 0);
}

// The release store pairs with the acquire load in IsExitRequested: a thread that sees true also
// sees what was written before the request. Nothing here sets the flag back.
void SetExitRequested()
{
	exitRequested.store(true, std::memory_order_release);
}

Bool IsExitRequested()
{
	return exitRequested.load(std::memory_order_acquire);
}

void FreeRunLoopObjects(Bool skipQueueService)
{
	// Makes a repeated teardown harmless. It also means that a loop-started condition without the
	// shared objects is left for ReleaseRunLoopConditions.
	if (!AreRunLoopObjectsCreated())
		return;
	// Jobs run while the shared objects still exist and with the lock free, because they may use
	// the observables or wake the loop.
	if (!skipQueueService)
		ServeMainThreadQueue();
	objectsLock.Lock();
	SharedObjects taken = objects;
	objects = {};
	created = false;
	ConditionVariableObject* started = loopStarted;
	loopStarted = nullptr;
	objectsLock.Unlock();
	FreeObjects(taken);
	if (started)
		ReleaseConditionVariableRef(started);
}

// Takes only the conditions and leaves the observables and the created flag. While that flag stays
// true, SetWakeUpCondition does not make a new condition, and WaitForWakeUp falls back to the
// default one.
void ReleaseRunLoopConditions()
{
	objectsLock.Lock();
	ConditionVariableObject* started = loopStarted;
	ConditionVariableObject* wakeUp = objects._wakeUp;
	loopStarted = nullptr;
	objects._wakeUp = nullptr;
	objectsLock.Unlock();
	if (started)
		ReleaseConditionVariableRef(started);
	if (wakeUp)
		ReleaseConditionVariableRef(wakeUp);
}

// Handler and word are copied under one lock, so a reader gets a pair from the same
// SetPlatformHandler call.
void GetPlatformHandler(void** handler, UInt32* word)
{
	handlerLock.Lock();
	*handler = platformHandler;
	*word = platformWord;
	handlerLock.Unlock();
}

void SetPlatformHandler(void* handler, UInt32 word)
{
	handlerLock.Lock();
	platformHandler = handler;
	platformWord = word;
	handlerLock.Unlock();
}

} // namespace tarvo
