// Observables ("tarvo.ObservableClass"): the observer list, notification in
// connection order (or reversed), connection and disconnection with the
// owner's notifications.
#include "implementation/observables/observable_impl.h"

#include <new>
#include <utility>

#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/observerobject.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation INIT_LOCATION{"observable_impl", 412, nullptr};
constexpr SourceLocation ADD_LOCATION{"observable_impl", 468, nullptr};
constexpr SourceLocation NOTIFY_LOCATION{"observable_impl", 590, nullptr};
constexpr SourceLocation REMOVE_LOCATION{"observable_impl", 655, nullptr};

// Up to this many observers are notified without an allocation.
constexpr Int SNAPSHOT_ROOM = 5;

ObservableComponent* ComponentOf(void* data)
{
	return static_cast<ObservableComponent*>(data);
}

void Release(FunctionBaseObject* function)
{
	if (function)
		ReleaseObjectRef(function);
}

void Release(ObserverObject* observer)
{
	if (observer)
		ReleaseObjectRef(observer);
}

// Notifies one of the owner's own observables with (owner, observable name,
// observer); its error, or the shared null-pointer error without observable.
ErrorMarker NotifyOwner(ObservableObject* target, ObserverObject* owner, const Id& name, ObserverObject* observer)
{
	if (!target)
		return PrivateGetNullReturnError(0);
	const DataType* reference = GetObserverReferenceType();
	const ConstDataPtr values[3] = {{reference, &owner}, {GetDeclaredType(idDataType), &name}, {reference, &observer}};
	DataResult result;
	target->Notify(result, {values, 3});
	ReleaseObjectRef(target);
	return result._error;
}

} // namespace

const DataType* GetObserverReferenceType()
{
	const DataType* interfaceType = observerObjectInterfaceDeclaration._interfaceType;
	return interfaceType ? GetStrongReferenceType(interfaceType) : nullptr;
}

namespace
{

void ConstructObservable(void* data)
{
	new (data) ObservableComponent();
}

void DestructObservable(void* data)
{
	ObservableComponent* self = ComponentOf(data);
	// Observer objects still connected must forget this observable now: they
	// would otherwise disconnect from freed memory when they die.
	for (const ObserverEntry& entry : self->_observers)
	{
		if (!entry._function || entry._removed)
			continue;
		if (ObserverObject* observer = entry._function->GetObserver())
		{
			observer->RemoveSenderSignal(self->_self);
			ReleaseObjectRef(observer);
		}
	}
	for (const ObserverEntry& entry : self->_observers)
		Release(entry._function);
	self->_observers.Free();
	self->~ObservableComponent();
}

ErrorMarker Init(void* data, ObserverObject* owner, const Id& name)
{
	ObservableComponent* self = ComponentOf(data);
	self->_name = name;
	if (!owner)
		return CreateErrorAtLocation(&INIT_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	self->_owner = owner;
	return nullptr;
}

Id GetObservableId(void* data)
{
	return ComponentOf(data)->_name;
}

// Whether the function object's weak reference to its observer was made.
Bool KeepsObserver(FunctionBaseObject* function)
{
	ObserverObject* kept = function->GetObserver();
	if (!kept)
		return false;
	ReleaseObjectRef(kept);
	return true;
}

ErrorMarker AddObserver(void* data, ObserverObject* observer, FunctionBaseObject* function)
{
	ObservableComponent* self = ComponentOf(data);
	ObserverObject* owner = self->_owner;
	if (!owner)
		return CreateErrorAtLocation(&ADD_LOCATION, ERRORKIND::ILLEGAL_STATE);
	AddReference(owner);
	self->_lock.Lock();
	if (!self->_observers.Append(ObserverEntry{function, false}))
	{
		self->_lock.Unlock();
		ReleaseObjectRef(owner);
		return CreateErrorAtLocation(&ADD_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	ErrorMarker error = nullptr;
	if (function)
	{
		AddReference(function);
		function->Set(owner, observer);
		// Set keeps the observer weakly; without that reference this
		// observable could not tell the observer that it is gone.
		if (observer && !KeepsObserver(function))
			error = CreateErrorAtLocation(&ADD_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	if (!error && observer)
		error = observer->AddSenderSignal(self->_self);
	if (error)
		// An entry its observer object does not know of could never be
		// disconnected when that object dies: it goes again (no snapshot
		// has seen it yet).
		// In range: cannot fail.
		static_cast<void>(self->_observers.Erase(self->_observers.GetCount() - 1));
	self->_lock.Unlock();
	if (error)
	{
		Release(function);
		ReleaseObjectRef(owner);
		return error;
	}
	error = NotifyOwner(owner->ObserverConnectNotify(), owner, self->_name, observer);
	ReleaseObjectRef(owner);
	return error;
}

using Snapshot = BaseArray<FunctionBaseObject*, SystemTableAllocator, SNAPSHOT_ROOM>;

// The function objects of the list in notification order, without references
// of their own: until EndNotification the list keeps every entry it holds now.
// False when the snapshot cannot be allocated.
Bool BeginNotification(ObservableComponent* self, Snapshot& snapshot)
{
	const Bool inverse = self->_inverse.load(std::memory_order_relaxed);
	self->_lock.Lock();
	const Int total = self->_observers.GetCount();
	if (!snapshot.Resize(total - self->_removedCount, RESIZEFLAGS::NO_RESERVE | RESIZEFLAGS::NO_CONSTRUCT))
	{
		self->_lock.Unlock();
		return false;
	}
	const ObserverEntry* entries = self->_observers.GetFirst();
	FunctionBaseObject** out = snapshot.GetFirst();
	if (inverse)
	{
		for (Int i = total - 1; i >= 0; --i)
			if (!entries[i]._removed)
				*out++ = entries[i]._function;
	}
	else
	{
		for (Int i = 0; i < total; ++i)
			if (!entries[i]._removed)
				*out++ = entries[i]._function;
	}
	++self->_notifying;
	self->_lock.Unlock();
	return true;
}

// Ends a notification; the last one running drops the removed entries. Their
// references go outside the lock (a callable's end may reach back into this
// observable), a few at a time; a notification that starts meanwhile takes
// over the rest.
void EndNotification(ObservableComponent* self)
{
	self->_lock.Lock();
	--self->_notifying;
	for (;;)
	{
		FunctionBaseObject* dropped[8];
		Int droppedCount = 0;
		const Bool purge = self->_notifying == 0 && self->_removedCount > 0;
		if (purge)
		{
			ObserverEntry* entries = self->_observers.GetFirst();
			const Int total = self->_observers.GetCount();
			Int kept = 0;
			for (Int i = 0; i < total; ++i)
			{
				if (entries[i]._removed && droppedCount < 8)
				{
					dropped[droppedCount++] = entries[i]._function;
					--self->_removedCount;
				}
				else
					entries[kept++] = entries[i];
			}
			// Shrinking cannot fail.
			static_cast<void>(self->_observers.Resize(kept));
		}
		const Bool done = !purge || self->_removedCount == 0;
		self->_lock.Unlock();
		for (Int i = 0; i < droppedCount; ++i)
			Release(dropped[i]);
		if (done)
			return;
		self->_lock.Lock();
	}
}

// The entries of one interface's methods on the object; null when its class
// does not implement the interface.
const MethodEntry* FindMethods(const void* object, const ObjectInterfaceDeclaration& interface)
{
	const UInt8* block = FindInterfaceBlock(object, interface);
	return block ? reinterpret_cast<const MethodEntry*>(block + sizeof(UInt)) : nullptr;
}

// The Execute entry of the last class met: the observers of one observable
// mostly share one class, so it is looked up once per run of them.
struct ExecuteLookup
{
	const MTable* _table = nullptr;
	const MethodEntry* _execute = nullptr;
};

// One observer's call; a function object that cannot execute gives the shared
// null-pointer error.
void ExecuteObserver(FunctionBaseObject* function, ExecuteLookup& lookup, DataResult& outcome, const NotifyArguments& arguments)
{
	if (function && GetMTable(function) != lookup._table)
	{
		lookup._table = GetMTable(function);
		const MethodEntry* methods = FindMethods(function, functionBaseInterfaceDeclaration);
		lookup._execute = methods ? &methods[FunctionBaseObject::EXECUTE] : nullptr;
	}
	const MethodEntry* execute = function ? lookup._execute : nullptr;
	if (!execute || !execute->_function)
	{
		outcome._error = PrivateGetNullReturnError(0);
		return;
	}
	reinterpret_cast<FunctionBaseObject::ExecuteMethod>(execute->_function)(reinterpret_cast<char*>(function) + execute->_offset, outcome,
		arguments);
}

void Notify(void* data, DataResult& result, const NotifyArguments& arguments)
{
	ObservableComponent* self = ComponentOf(data);
	result._value.Reset();
	result._error = nullptr;
	// The combiner is part of this very object: its entries are looked up
	// once, not per observer.
	const MethodEntry* combinerMethods = FindMethods(self->_self, combinerInterfaceDeclaration);
	const MethodEntry* initCombine = combinerMethods ? &combinerMethods[CombinerObject::INIT_COMBINE] : nullptr;
	const MethodEntry* combineResult = combinerMethods ? &combinerMethods[CombinerObject::COMBINE_RESULT] : nullptr;
	if (!initCombine || !initCombine->_function || !combineResult->_function)
	{
		result._error = CreateErrorAtLocation(&NOTIFY_LOCATION, ERRORKIND::NULLPTR);
		return;
	}
	char* const combinerSelf = reinterpret_cast<char*>(self->_self);
	const auto combine = reinterpret_cast<CombinerObject::CombineResultMethod>(combineResult->_function);
	DataResult combined;
	if (ErrorMarker error =
			reinterpret_cast<CombinerObject::InitCombineMethod>(initCombine->_function)(combinerSelf + initCombine->_offset, combined))
	{
		result._error = error;
		return;
	}
	Snapshot snapshot;
	if (!BeginNotification(self, snapshot))
	{
		result._error = CreateErrorAtLocation(&NOTIFY_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		return;
	}
	ErrorMarker failure = nullptr;
	ExecuteLookup lookup;
	for (FunctionBaseObject* function : snapshot)
	{
		DataResult outcome;
		ExecuteObserver(function, lookup, outcome, arguments);
		const Result<Bool> step = combine(combinerSelf + combineResult->_offset, combined, outcome);
		if (step._error)
		{
			failure = step._error;
			break;
		}
		if (!step._value)
			break;
	}
	EndNotification(self);
	if (failure)
	{
		result._error = failure;
		return;
	}
	result._error = combined._error;
	if (!combined._error)
		result._value = static_cast<Data&&>(combined._value);
}

// Under the lock: takes entry `index` out of the list. The list's reference
// is returned for release outside the lock; while notifications run it stays
// with the entry, which is only marked removed (null is returned).
FunctionBaseObject* RemoveEntry(ObservableComponent* self, Int index)
{
	ObserverEntry& entry = self->_observers[index];
	if (self->_notifying > 0)
	{
		entry._removed = true;
		++self->_removedCount;
		return nullptr;
	}
	FunctionBaseObject* function = entry._function;
	// In range: cannot fail.
	static_cast<void>(self->_observers.Erase(index));
	return function;
}

ErrorMarker RemoveObserver(void* data, FunctionBaseObject* function)
{
	ObservableComponent* self = ComponentOf(data);
	self->_lock.Lock();
	Int index = 0;
	const Int count = self->_observers.GetCount();
	while (index < count && (self->_observers[index]._removed || self->_observers[index]._function != function))
		++index;
	if (index == count)
	{
		self->_lock.Unlock();
		return CreateErrorAtLocation(&REMOVE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	}
	ObserverObject* owner = function ? function->GetOwner() : nullptr;
	ObserverObject* observer = function ? function->GetObserver() : nullptr;
	FunctionBaseObject* const released = RemoveEntry(self, index);
	if (observer)
		observer->RemoveSenderSignal(self->_self);
	self->_lock.Unlock();
	// The list's reference goes outside the lock: the callable's end may
	// reach back into this observable.
	Release(released);
	ErrorMarker error = nullptr;
	if (ObserverObject* current = self->_owner)
		error = NotifyOwner(current->ObserverDisconnectNotify(), owner, self->_name, observer);
	Release(owner);
	Release(observer);
	return error;
}

// One removed entry: the list's reference to its function object when the
// list let it go, and, for the disconnect notification, its owner and
// observer (strong or null).
struct RemovedEntry
{
	FunctionBaseObject* _function;
	ObserverObject* _owner;
	ObserverObject* _observer;
	Bool _notify;
};

Bool IsDisconnectNotifyObservable(const ObservableComponent* self)
{
	return self->_name == Id(OBSERVER_DISCONNECT_NOTIFY);
}

void DisconnectAll(void* data, ObserverObject* target, Bool disconnectNotifyPass)
{
	ObservableComponent* self = ComponentOf(data);
	if (disconnectNotifyPass != IsDisconnectNotifyObservable(self))
		return;
	BaseArray<RemovedEntry, SystemTableAllocator, 8> removed;
	self->_lock.Lock();
	const Bool hasOwner = self->_owner != nullptr;
	for (Int i = self->_observers.GetCount() - 1; i >= 0; --i)
	{
		if (self->_observers[i]._removed)
			continue;
		FunctionBaseObject* function = self->_observers[i]._function;
		ObserverObject* observer = function ? function->GetObserver() : nullptr;
		ObserverObject* address = observer ? observer : (function ? function->GetObserverPointer() : nullptr);
		if (target && target != address)
		{
			Release(observer);
			continue;
		}
		FunctionBaseObject* const released = RemoveEntry(self, i);
		if (ObserverObject* told = target ? target : observer)
			told->RemoveSenderSignal(self->_self);
		ObserverObject* owner = hasOwner && function ? function->GetOwner() : nullptr;
		if (!removed.Append(RemovedEntry{released, owner, observer, hasOwner}))
		{
			// Without room this entry is not announced; its references go now.
			Release(owner);
			Release(observer);
			Release(released);
		}
	}
	self->_lock.Unlock();
	for (RemovedEntry& entry : removed)
	{
		if (entry._notify)
			if (ObserverObject* current = self->_owner)
				NotifyOwner(current->ObserverDisconnectNotify(), entry._owner, self->_name, entry._observer);
		Release(entry._owner);
		Release(entry._observer);
		Release(entry._function);
	}
}

void SetInverseNotification(void* data, Bool inverse)
{
	ComponentOf(data)->_inverse.store(inverse, std::memory_order_relaxed);
}

Int GetObserverCount(void* data)
{
	ObservableComponent* self = ComponentOf(data);
	self->_lock.Lock();
	const Int count = self->_observers.GetCount() - self->_removedCount;
	self->_lock.Unlock();
	return count;
}

ObserverObject* GetOwner(void* data)
{
	return ComponentOf(data)->_owner;
}

const MethodSlot observableMethods[] = {
	reinterpret_cast<MethodSlot>(&Init),
	reinterpret_cast<MethodSlot>(&GetObservableId),
	reinterpret_cast<MethodSlot>(&DisconnectAll),
	reinterpret_cast<MethodSlot>(&AddObserver),
	reinterpret_cast<MethodSlot>(&Notify),
	reinterpret_cast<MethodSlot>(&RemoveObserver),
	reinterpret_cast<MethodSlot>(&SetInverseNotification),
	reinterpret_cast<MethodSlot>(&GetObserverCount),
	reinterpret_cast<MethodSlot>(&GetOwner),
};

const ComponentMethods observableBlock[] = {{&observableBaseInterfaceDeclaration, observableMethods, 9}};

const ObjectInterfaceDeclaration* const observableInterfaces[] = {&observableBaseInterfaceDeclaration};

} // namespace

ComponentDefinition observableComponent{};

namespace
{

ClassDefinition observableClassDefinition{};

const bool observableRegistered = [] {
	DefineKernelComponent(observableComponent, OBSERVABLE_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructObservable, &DestructObservable, nullptr, nullptr, &CopyNotImplemented<&observableComponent>},
		Int(sizeof(ObservableComponent)), Int(alignof(ObservableComponent)), observableInterfaces, observableBlock);
	DefineClass(observableClassDefinition, OBSERVABLE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0, &observableComponent, nullptr);
	return true;
}();

} // namespace

} // namespace tarvo
