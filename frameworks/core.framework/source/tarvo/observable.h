// Observables: objects that call attached callables with one argument list
// and fold their results with the combiner component of their class. What an
// observable stores per observer is a function object ("tarvo.FunctionBaseClass");
// the owner of an observable is an observer object (tarvo/observerobject.h).
//
// The classes here are views of objects: every call goes through the object's
// method table, and an object whose class lacks the interface answers the
// neutral value (no call is made).
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/delegatebase.h"
#include "tarvo/declaration.h"
#include "tarvo/errorlocation.h"
#include "tarvo/id.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

class ObserverObject;
class FunctionBaseObject;

// The argument list of a notification: each argument's type and address. The
// caller keeps the values alive until Notify returns.
struct NotifyArguments
{
	const ConstDataPtr* _values = nullptr;
	Int _count = 0;
};

// The outcome of one observer or of a whole notification: an error (a marker
// of the calling thread, null on success) or a value, which may be empty.
struct [[nodiscard]] DataResult
{
	ErrorMarker _error = nullptr;
	Data _value;
};

// Calls the callable with the arguments converted to its parameters and
// stores its outcome in the result: its error, its return value, or nothing.
// An argument whose type does not fit stores an IllegalStateErrorObject error
// and the callable is not called.
using FunctionInvoker = void (*)(DataResult& result, DelegateBase& callable, const NotifyArguments& arguments);

// For invokers: true when there are `count` arguments whose types match
// `types` in order; otherwise the result holds an IllegalStateErrorObject
// error and the callable must not be called.
Bool CheckInvokerArguments(DataResult& result, const NotifyArguments& arguments, const DataType* const* types, Int count);

// The names of the observables every observer object carries.
inline constexpr const char* OBSERVER_CONNECT_NOTIFY = "ObserverConnectNotify";
inline constexpr const char* OBSERVER_DESTROYED = "ObserverDestroyed";
inline constexpr const char* OBSERVER_DISCONNECT_NOTIFY = "ObserverDisconnectNotify";
// The class name and base class of every observable of the system.
inline constexpr const char* OBSERVABLE_CLASS_ID = "tarvo.ObservableClass";

// The classes and the six combiner components of observables.
extern ObjectDeclaration& functionBaseClass;
extern ObjectDeclaration& observableClass;
extern ObjectDeclaration& observableCombinerRunAllComponent;
extern ObjectDeclaration& observableCombinerRunAllBoolOrComponent;
extern ObjectDeclaration& observableCombinerRunAllBoolUntilFalse;
extern ObjectDeclaration& observableCombinerRunAllBoolUntilTrue;
extern ObjectDeclaration& observableCombinerRunAllEnumFlagsOrComponent;
extern ObjectDeclaration& observableCombinerRunAllAggregateErrorsComponent;

// The component a component declaration is bound to, or null.
inline const ComponentDescriptor* GetDeclaredComponent(ObjectDeclaration& declaration)
{
	return static_cast<const ComponentDescriptor*>(declaration.GetValue());
}

// The class an object declaration holds, or null.
inline ClassImpl* GetDeclaredClass(ObjectDeclaration& declaration)
{
	return static_cast<ClassImpl*>(declaration.GetObject());
}

// "tarvo.FunctionBaseInterface#1": one attached callable.
class FunctionBaseObject
{
public:
	enum METHOD : Int
	{
		INIT = 0,
		INIT_QUEUED = 1,
		SET = 2,
		GET_OWNER = 3,
		GET_OBSERVER = 4,
		GET_OBSERVER_POINTER = 5,
		EXECUTE = 6,
	};

	// The implementations' method types: the implementing component first.
	using InitMethod = ErrorMarker (*)(void* self, FunctionInvoker invoker, DelegateBase* callable);
	using InitQueuedMethod = ErrorMarker (*)(void* self, FunctionInvoker invoker, DelegateBase* callable, JobQueueObject* queue);
	using SetMethod = void (*)(void* self, ObserverObject* owner, ObserverObject* observer);
	using GetObserverMethod = ObserverObject* (*)(void* self);
	using ExecuteMethod = void (*)(void* self, DataResult& result, const NotifyArguments& arguments);

	FunctionBaseObject() = delete;
	FunctionBaseObject(const FunctionBaseObject&) = delete;
	FunctionBaseObject& operator=(const FunctionBaseObject&) = delete;

	// Moves the callable in (the old one is destroyed) and drops any queue.
	[[nodiscard]] ErrorMarker Init(FunctionInvoker invoker, DelegateBase& callable)
	{
		return CallObjectFunction<InitMethod, ErrorMarker>(this, functionBaseInterfaceDeclaration, INIT, PrivateGetNullReturnError(0), invoker,
			&callable);
	}
	// As Init; Execute then runs the callable as a "ClosureJob" on the queue.
	[[nodiscard]] ErrorMarker Init(FunctionInvoker invoker, DelegateBase& callable, JobQueueObject* queue)
	{
		return CallObjectFunction<InitQueuedMethod, ErrorMarker>(this, functionBaseInterfaceDeclaration, INIT_QUEUED,
			PrivateGetNullReturnError(0), invoker, &callable, queue);
	}
	void Set(ObserverObject* owner, ObserverObject* observer)
	{
		CallObjectMethod<SetMethod>(this, functionBaseInterfaceDeclaration, SET, owner, observer);
	}
	// New strong references (the caller releases them), or null.
	ObserverObject* GetOwner() { return Get(GET_OWNER); }
	ObserverObject* GetObserver() { return Get(GET_OBSERVER); }
	// The observer object's address as Set stored it; it may have died.
	ObserverObject* GetObserverPointer() { return Get(GET_OBSERVER_POINTER); }
	void Execute(DataResult& result, const NotifyArguments& arguments);

private:
	ObserverObject* Get(METHOD method)
	{
		return CallObjectFunction<GetObserverMethod, ObserverObject*>(this, functionBaseInterfaceDeclaration, method, nullptr);
	}
};

// "tarvo.CombinerInterface#1", implemented by the combiner component of every
// observable's class.
class CombinerObject
{
public:
	enum METHOD : Int
	{
		INIT_COMBINE = 0,
		COMBINE_RESULT = 1,
	};

	using InitCombineMethod = ErrorMarker (*)(void* self, DataResult& combined);
	// An error, or whether to call the next observer.
	using CombineResultMethod = Result<Bool> (*)(void* self, DataResult& combined, DataResult& result);

	CombinerObject() = delete;
	CombinerObject(const CombinerObject&) = delete;
	CombinerObject& operator=(const CombinerObject&) = delete;

	[[nodiscard]] ErrorMarker InitCombine(DataResult& combined)
	{
		return CallObjectFunction<InitCombineMethod, ErrorMarker>(this, combinerInterfaceDeclaration, INIT_COMBINE, PrivateGetNullReturnError(0),
			combined);
	}
	Result<Bool> CombineResult(DataResult& combined, DataResult& result)
	{
		return CallObjectFunction<CombineResultMethod, Result<Bool>>(this, combinerInterfaceDeclaration, COMBINE_RESULT,
			Result<Bool>{PrivateGetNullReturnError(0), false}, combined, result);
	}
};

// "tarvo.ObservableBaseInterface#1".
class ObservableObject
{
public:
	enum METHOD : Int
	{
		INIT = 0,
		GET_OBSERVABLE_ID = 1,
		INT_DISCONNECT_ALL = 2,
		ADD_OBSERVER = 3,
		NOTIFY = 4,
		REMOVE_OBSERVER = 5,
		SET_INVERSE_NOTIFICATION = 6,
		GET_OBSERVER_COUNT = 7,
		GET_OWNER = 8,
	};

	using InitMethod = ErrorMarker (*)(void* self, ObserverObject* owner, const Id& name);
	using GetObservableIdMethod = Id (*)(void* self);
	using DisconnectAllMethod = void (*)(void* self, ObserverObject* observer, Bool disconnectNotifyPass);
	using AddObserverMethod = ErrorMarker (*)(void* self, ObserverObject* observer, FunctionBaseObject* function);
	using NotifyMethod = void (*)(void* self, DataResult& result, const NotifyArguments& arguments);
	using RemoveObserverMethod = ErrorMarker (*)(void* self, FunctionBaseObject* function);
	using SetInverseNotificationMethod = void (*)(void* self, Bool inverse);
	using GetObserverCountMethod = Int (*)(void* self);
	using GetOwnerMethod = ObserverObject* (*)(void* self);

	ObservableObject() = delete;
	ObservableObject(const ObservableObject&) = delete;
	ObservableObject& operator=(const ObservableObject&) = delete;

	[[nodiscard]] ErrorMarker Init(ObserverObject* owner, const Id& name)
	{
		return CallObjectFunction<InitMethod, ErrorMarker>(this, observableBaseInterfaceDeclaration, INIT, PrivateGetNullReturnError(0), owner,
			name);
	}
	Id GetObservableId() { return CallObjectFunction<GetObservableIdMethod, Id>(this, observableBaseInterfaceDeclaration, GET_OBSERVABLE_ID, Id()); }
	// Removes the function objects of the observer object (all with null).
	// Disconnecting callers run the pass false first, then true.
	void _intDisconnectAll(ObserverObject* observer, Bool disconnectNotifyPass)
	{
		CallObjectMethod<DisconnectAllMethod>(this, observableBaseInterfaceDeclaration, INT_DISCONNECT_ALL, observer, disconnectNotifyPass);
	}
	[[nodiscard]] ErrorMarker AddObserver(ObserverObject* observer, FunctionBaseObject* function)
	{
		return CallObjectFunction<AddObserverMethod, ErrorMarker>(this, observableBaseInterfaceDeclaration, ADD_OBSERVER,
			PrivateGetNullReturnError(0), observer, function);
	}
	void Notify(DataResult& result, const NotifyArguments& arguments);
	[[nodiscard]] ErrorMarker RemoveObserver(FunctionBaseObject* function)
	{
		return CallObjectFunction<RemoveObserverMethod, ErrorMarker>(this, observableBaseInterfaceDeclaration, REMOVE_OBSERVER,
			PrivateGetNullReturnError(0), function);
	}
	void SetInverseNotification(Bool inverse)
	{
		CallObjectMethod<SetInverseNotificationMethod>(this, observableBaseInterfaceDeclaration, SET_INVERSE_NOTIFICATION, inverse);
	}
	Int GetObserverCount() { return CallObjectFunction<GetObserverCountMethod, Int>(this, observableBaseInterfaceDeclaration, GET_OBSERVER_COUNT, 0); }
	// The owner, without a reference.
	ObserverObject* GetOwner() { return CallObjectFunction<GetOwnerMethod, ObserverObject*>(this, observableBaseInterfaceDeclaration, GET_OWNER, nullptr); }
};

// The observable class of the name, base class and combiner from the
// process-wide cache (composed on first use); borrowed, null on failure.
inline ClassImpl* CreateObservableClass(const Id& name, ClassImpl* baseClass, const ComponentDescriptor* combiner)
{
	return observableStaticInterfaceTable.CreateObservable(name, baseClass, combiner);
}

// A new observable of "tarvo.ObservableClass" with the combiner, with one
// reference for the caller; a missing class is a null-pointer error.
Result<ObservableObject*> CreateObservable(ObjectDeclaration& combiner);

} // namespace tarvo
