/*
 * Binds a replaceable table of plain functions to the observable layer, so callers handle
 * observables without its result and delegate types. Creation failures become null, while
 * initialization, notification and adding observers pass their errors on. A plain function with a
 * data pointer becomes an observer by being stored in a delegate that InvokePlainCall later
 * unpacks.
 */
#include "observablecalls.h"

#include <cstring>

#include "tarvo/datatypedeclarations.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/observerobject.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{

namespace
{

void* CreateOwner()
{
	Result<void*> created{nullptr, nullptr};
	CreateObserverObject(created);
	return created._error ? nullptr : created._value;
}

// Only the first name is compared; every other name selects the combiner that aggregates errors.
ObservableObject* CreateWithCombiner(const char* combinerId)
{
	ObjectDeclaration& combiner = strcmp(combinerId, "tarvo.ObservableCombinerRunAllBoolUntilTrue") == 0
									  ? observableCombinerRunAllBoolUntilTrue
									  : observableCombinerRunAllAggregateErrorsComponent;
	const Result<ObservableObject*> created = CreateObservable(combiner);
	return created._error ? nullptr : created._value;
}

ErrorMarker Init(ObservableObject* observable, void* owner, const Id& name)
{
	return observable->Init(static_cast<ObserverObject*>(owner), name);
}

void SetInverse(ObservableObject* observable, Bool inverse)
{
	observable->SetInverseNotification(inverse);
}

NotifyResult Notify(ObservableObject* observable, void* message)
{
	// The argument refers to the local parameter message, so it is valid only during this call.
	// With a null message the argument list stays empty.
	DataResult result;
	ConstDataPtr argument{nullptr, &message};
	NotifyArguments arguments;
	if (message)
	{
		argument._type = GetPointerType(dataTypeLibTable.GetVoidType());
		arguments = {&argument, 1};
	}
	observable->Notify(result, arguments);
	if (result._error)
		return {result._error, false, false};
	// The typed pointer is null when the result does not hold a Bool, which lets callers tell a
	// missing value from false.
	const Bool* value = static_cast<const Bool*>(result._value.GetTypedPtr(GetDeclaredType(boolDataType)));
	return {nullptr, value != nullptr, value ? *value : false};
}

void DisconnectAll(ObservableObject* observable, Bool notifyPass)
{
	observable->_intDisconnectAll(nullptr, notifyPass);
}

// The callable of a function observer: a plain function and its data.
struct PlainCall
{
	ErrorMarker (*_function)(void* data);
	void* _data;
};

// The value is cleared so that the outcome is the function's error alone; notification arguments
// are dropped.
void InvokePlainCall(DataResult& result, DelegateBase& callable, const NotifyArguments& /*arguments*/)
{
	const PlainCall& call = callable.GetCallable<PlainCall>();
	result._value.Reset();
	result._error = call._function(call._data);
}

ErrorMarker AddFunctionObserver(ObservableObject* observable, ErrorMarker (*function)(void* data), void* data)
{
	Result<void*> created{nullptr, nullptr};
	CreateFunctionBase(created);
	if (created._error)
		return created._error;
	auto* observer = static_cast<FunctionBaseObject*>(created._value);
	DelegateBase callable;
	callable.EmplaceCallable(PlainCall{function, data});
	// The delegate is set before the observer is added, so a notification cannot reach an observer
	// without a function. If this fails, adding is skipped and its error is returned.
	ErrorMarker error = observer->Init(&InvokePlainCall, callable);
	if (!error)
		error = observable->AddObserver(nullptr, observer);
	// Gives back the reference from creation on success and on failure alike.
	ReleaseObjectRef(observer);
	return error;
}

void Release(void* object)
{
	ReleaseObjectRef(object);
}

} // namespace

ObservableCalls observableCalls{&CreateOwner, &CreateWithCombiner, &Init, &SetInverse, &Notify, &DisconnectAll, &AddFunctionObserver, &Release};

} // namespace tarvo
