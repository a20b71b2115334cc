/*
 * Fills the table of calls through which the timer code creates, initialises, fires, disconnects
 * and releases its observables and their owner objects. A failed creation comes back as null with
 * its error dropped, while Init and Notify hand their error to the caller.
 */
#include "implementation/jobs/timer_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/observable.h"
#include "tarvo/observerobject.h"

namespace tarvo
{

namespace
{

constexpr Int MAX_ARGUMENTS = 2;

ObservableObject* CreatePlainObservable()
{
	const Result<ObservableObject*> created = CreateObservable(observableCombinerRunAllComponent);
	return created._error ? nullptr : created._value;
}

void* CreateOwner()
{
	Result<void*> created{nullptr, nullptr};
	CreateObserverObject(created);
	return created._error ? nullptr : created._value;
}

ErrorMarker Init(ObservableObject* observable, void* owner, const Id& name)
{
	return observable->Init(static_cast<ObserverObject*>(owner), name);
}

ErrorMarker Notify(ObservableObject* observable, const Float64* values, Int count)
{
	ConstDataPtr arguments[MAX_ARGUMENTS];
	const DataType* type = GetDeclaredType(declaredFloat64Type);
	// The arguments point into the caller's values instead of copying them: an overload notice of
	// {elapsed, threshold} becomes two Float64 pointers, a finished notice with count 0 passes
	// none.
	for (Int i = 0; i < count && i < MAX_ARGUMENTS; ++i)
		arguments[i] = {type, &values[i]};
	DataResult result;
	observable->Notify(result, {arguments, count});
	return result._error;
}

void DisconnectAll(ObservableObject* observable, Bool notifyPass)
{
	observable->_intDisconnectAll(nullptr, notifyPass);
}

void Release(void* object)
{
	ReleaseObjectRef(object);
}

} // namespace

TimerObservableCalls timerObservableCalls{&CreatePlainObservable, &CreateOwner, &Init, &Notify, &DisconnectAll, &Release};

} // namespace tarvo
