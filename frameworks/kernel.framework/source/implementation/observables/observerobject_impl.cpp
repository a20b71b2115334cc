// Observer objects ("tarvo.ObserverObjectClass"): the table of observables an
// object is connected to, its three own observables, and the clean-up that
// disconnects it everywhere when it dies.
#include <new>
#include <utility>

#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/observables/observable_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/observerobject.h"
#include "tarvo/parametrictype.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"

// Counts, for each observer object, its connections per observable, and uses that table to
// disconnect it everywhere at its death. Construction makes the object's three own observables,
// initialisation binds them to it, the free step notifies and empties them, and destruction drops
// their references. The signal methods keep the counts while the object lives; a flag shared with
// the free step stops removals from touching the table during the final walk. A static initialiser
// registers the methods and lifecycle functions as a component and its class.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation SENDER_LOCATION{"observerobject_impl", 96, nullptr};

ObserverObjectComponent* ComponentOf(void* data)
{
	return static_cast<ObserverObjectComponent*>(data);
}

} // namespace

const DataType* GetObserverPointerType()
{
	const DataType* interfaceType = observerObjectInterfaceDeclaration._interfaceType;
	return interfaceType ? GetPointerType(interfaceType) : nullptr;
}

ObservableObject* NewRunAllObservable()
{
	// Only the value is taken; the error is dropped, and a null pointer carries the failure on to
	// InitOwnedObservable.
	return CreateObservable(observableCombinerRunAllComponent)._value;
}

ErrorMarker InitOwnedObservable(ObservableObject* observable, ObserverObject* owner, const char* name)
{
	if (!observable)
		return PrivateGetNullReturnError(0);
	return observable->Init(owner, Id(name));
}

void EmptyOwnObservable(ObservableObject* observable)
{
	if (!observable)
		return;
	// The same two passes, in the same order, as DisconnectFromSenders, with null in place of one
	// particular observer.
	observable->_intDisconnectAll(nullptr, false);
	observable->_intDisconnectAll(nullptr, true);
}

namespace
{

void ConstructObserverObject(void* data)
{
	ObserverObjectComponent* self = new (data) ObserverObjectComponent();
	// A missing observable makes the initialisation fail.
	self->_connectNotify = NewRunAllObservable();
	self->_disconnectNotify = NewRunAllObservable();
	self->_destroyed = NewRunAllObservable();
}

ErrorMarker InitObserverObject(void* data)
{
	// Construction leaves _self null, so it must be filled in before this runs, or the observables
	// would get no owner.
	ObserverObjectComponent* self = ComponentOf(data);
	if (ErrorMarker error = InitOwnedObservable(self->_connectNotify, self->_self, OBSERVER_CONNECT_NOTIFY))
		return error;
	if (ErrorMarker error = InitOwnedObservable(self->_destroyed, self->_self, OBSERVER_DESTROYED))
		return error;
	return InitOwnedObservable(self->_disconnectNotify, self->_self, OBSERVER_DISCONNECT_NOTIFY);
}

// Needs _disconnecting set by the caller: a removal reported back during the loop could otherwise
// erase the entry being visited.
void DisconnectFromSenders(ObserverObjectComponent* self, Bool disconnectNotifyPass)
{
	for (auto& entry : self->_senders)
	{
		auto* observable = const_cast<ObservableObject*>(entry.GetKey());
		// The table holds no reference, so this one keeps the observable alive until the call
		// returns.
		AddReference(observable);
		observable->_intDisconnectAll(self->_self, disconnectNotifyPass);
		ReleaseObjectRef(observable);
	}
}

// The clean-up when the last reference goes.
void FreeObserverObject(void* data)
{
	ObserverObjectComponent* self = ComponentOf(data);
	// Every observable sees the first pass before any sees the second; the
	// removals they report back leave the table alone meanwhile.
	self->_disconnecting = true;
	DisconnectFromSenders(self, false);
	DisconnectFromSenders(self, true);
	self->_disconnecting = false;
	// The counts are stale after the ignored removals. With the table empty, a late
	// RemoveSenderSignal finds no entry and does nothing.
	self->_senders.Reset();
	if (self->_destroyed)
	{
		// The argument is the address of this local pointer, so it must live until Notify returns.
		// Observers get a plain pointer without a reference and must not keep it.
		ObserverObject* dying = self->_self;
		const ConstDataPtr argument{GetObserverPointerType(), &dying};
		DataResult ignored;
		self->_destroyed->Notify(ignored, {&argument, 1});
	}
	// Emptying has to follow the notification, which would otherwise find nobody to call.
	EmptyOwnObservable(self->_connectNotify);
	EmptyOwnObservable(self->_destroyed);
	EmptyOwnObservable(self->_disconnectNotify);
}

void DestructObserverObject(void* data)
{
	ObserverObjectComponent* self = ComponentOf(data);
	// Each field is nulled before its release, so nothing the release runs can find a dangling
	// pointer here. Observables that could not be made are skipped.
	for (ObservableObject** observable : {&self->_destroyed, &self->_disconnectNotify, &self->_connectNotify})
		if (ObservableObject* held = std::exchange(*observable, nullptr))
			ReleaseObjectRef(held);
	if (String* name = std::exchange(self->_name, nullptr))
		ReleaseStringRef(name);
	// The component was built by placement new in memory owned elsewhere, so only its destructor
	// runs and nothing is freed.
	self->~ObserverObjectComponent();
}

// Only the name is copied; the target keeps its table and observables.
ErrorMarker CopyObserverObject(void* destination, const void* source, Int offset)
{
	// Both addresses are object bases here, unlike the component addresses the other functions
	// receive, so the byte offset is added first.
	auto* target = reinterpret_cast<ObserverObjectComponent*>(static_cast<char*>(destination) + offset);
	const auto* origin = reinterpret_cast<const ObserverObjectComponent*>(static_cast<const char*>(source) + offset);
	// The new name is referenced before the old one is released. Copying an object onto itself
	// with a single reference to its name thus goes 1, 2, 1 instead of reaching zero.
	String* old = std::exchange(target->_name, origin->_name);
	if (target->_name)
		AddReference(target->_name);
	if (old)
		ReleaseStringRef(old);
	return nullptr;
}

ErrorMarker AddSenderSignal(void* data, ObservableObject* observable)
{
	ObserverObjectComponent* self = ComponentOf(data);
	Bool created = false;
	auto inserted = self->_senders.FindOrInsert(static_cast<const ObservableObject*>(observable), created);
	if (inserted._error)
		return CreateErrorAtLocation(&SENDER_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// Relies on a new entry starting at zero. Two connections to one observable give one entry
	// with 2; the first removal leaves 1, the second reaches 0 and erases it.
	++inserted._node->_value;
	return nullptr;
}

void RemoveSenderSignal(void* data, ObservableObject* observable)
{
	ObserverObjectComponent* self = ComponentOf(data);
	if (self->_disconnecting)
		return;
	auto* node = self->_senders.Find(static_cast<const ObservableObject*>(observable));
	if (node && --node->_value <= 0)
		self->_senders.Erase(static_cast<const ObservableObject*>(observable));
}

// The caller receives its own reference and must release it; an unnamed object gives null.
String* GetName(void* data)
{
	String* name = ComponentOf(data)->_name;
	if (name)
		AddReference(name);
	return name;
}

void SetName(void* data, String* name)
{
	ObserverObjectComponent* self = ComponentOf(data);
	if (name == self->_name)
		return;
	// Null counts as the default string on both sides. Giving an unnamed object a string equal to
	// the default changes nothing, and GetName still returns null.
	const String* current = self->_name ? self->_name : GetDefaultString();
	const String* given = name ? name : GetDefaultString();
	if (current && given && stringInterfaceTable.Compare(current, given, COMPAREMODE::RAW, 0, -2) == 0)
		return;
	if (name)
		AddReference(name);
	if (String* old = std::exchange(self->_name, name))
		ReleaseStringRef(old);
}

// Passes null through, so the three getters below can return null; otherwise the caller owns the
// added reference.
ObservableObject* NewReference(ObservableObject* observable)
{
	if (observable)
		AddReference(observable);
	return observable;
}

ObservableObject* ObserverDestroyed(void* data)
{
	return NewReference(ComponentOf(data)->_destroyed);
}

ObservableObject* ObserverDisconnectNotify(void* data)
{
	return NewReference(ComponentOf(data)->_disconnectNotify);
}

ObservableObject* ObserverConnectNotify(void* data)
{
	return NewReference(ComponentOf(data)->_connectNotify);
}

// The casts erase the signatures, so the compiler cannot catch a swapped entry: the order must
// match the interface declaration.
const MethodSlot observerObjectMethods[] = {
	reinterpret_cast<MethodSlot>(&AddSenderSignal),
	reinterpret_cast<MethodSlot>(&RemoveSenderSignal),
	reinterpret_cast<MethodSlot>(&GetName),
	reinterpret_cast<MethodSlot>(&SetName),
	reinterpret_cast<MethodSlot>(&ObserverDestroyed),
	reinterpret_cast<MethodSlot>(&ObserverDisconnectNotify),
	reinterpret_cast<MethodSlot>(&ObserverConnectNotify),
};

// The 7 must be kept equal to the number of slots above.
const ComponentMethods observerObjectBlock[] = {{&observerObjectInterfaceDeclaration, observerObjectMethods, 7}};

const ObjectInterfaceDeclaration* const observerObjectInterfaces[] = {&observerObjectInterfaceDeclaration};

} // namespace

// Defined outside the unnamed namespace because the header declares it extern.
ComponentDefinition observerObjectComponent{};

namespace
{

ClassDefinition observerObjectClassDefinition{};

// The variable exists to run the lambda during static initialisation. Size and alignment are
// passed on for the memory ConstructObserverObject builds in.
const bool observerObjectRegistered = [] {
	DefineKernelComponent(observerObjectComponent, "tarvo.ObserverObjectClass", &PRIVATE_TARVO_UNIT,
		{&ConstructObserverObject, &DestructObserverObject, &InitObserverObject, &FreeObserverObject, &CopyObserverObject},
		Int(sizeof(ObserverObjectComponent)), Int(alignof(ObserverObjectComponent)), observerObjectInterfaces, observerObjectBlock);
	DefineClass(observerObjectClassDefinition, "tarvo.ObserverObjectClass", &PRIVATE_TARVO_UNIT, 0, &observerObjectComponent, nullptr);
	return true;
}();

} // namespace

} // namespace tarvo
