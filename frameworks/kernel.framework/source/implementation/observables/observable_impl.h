// The components behind observables: function objects, the six result
// combiners, the observable itself and observer objects, with the descriptors
// that classes take them in through.
#pragma once

#include <atomic>

#include "tarvo/basearray.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/hashmap.h"
#include "tarvo/objectbase.h"
#include "tarvo/observable.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

class String;

struct FunctionBaseComponent
{
	void* _self = nullptr;
	FunctionInvoker _invoker = nullptr;
	DelegateBase _callable;
	JobQueueObject* _queue = nullptr;
	WeakRefSlot _owner = nullptr;
	WeakRefSlot _observer = nullptr;
	// Outlives the observer object: its entries are recognised after it died.
	ObserverObject* _observerAddress = nullptr;
};

// One entry of an observable's list, holding one reference to its function
// object (which may be null).
struct ObserverEntry
{
	FunctionBaseObject* _function;
	// Removed while notifications ran: their snapshots hold no references of
	// their own, so the entry keeps its reference, uncalled by later
	// notifications, until the last running one ends.
	Bool _removed;
};

struct ObservableComponent
{
	ObservableObject* _self = nullptr;
	// No reference: the owner outlives its observables.
	ObserverObject* _owner = nullptr;
	Id _name;
	BaseArray<ObserverEntry> _observers;
	Spinlock _lock;
	// Written without the lock; a running notification may see either order.
	std::atomic<Bool> _inverse{false};
	// Under the lock: the notifications running and the removed entries.
	Int _notifying = 0;
	Int _removedCount = 0;
};

// One observer object connects and disconnects from one thread at a time:
// the senders table has no lock of its own.
struct ObserverObjectComponent
{
	ObserverObject* _self = nullptr;
	// Observable address (no reference) -> number of connections.
	HashMap<const ObservableObject*, Int> _senders;
	Bool _disconnecting = false;
	String* _name = nullptr;
	ObservableObject* _connectNotify = nullptr;
	ObservableObject* _disconnectNotify = nullptr;
	ObservableObject* _destroyed = nullptr;
};

// The component definitions of this subsystem.
extern ComponentDefinition functionBaseComponent;
extern ComponentDefinition observableComponent;
extern ComponentDefinition observerObjectComponent;
// In the order of COMBINER.
extern ComponentDefinition combinerComponents[6];

enum class COMBINER : Int
{
	RUN_ALL = 0,
	BOOL_OR = 1,
	BOOL_UNTIL_FALSE = 2,
	BOOL_UNTIL_TRUE = 3,
	ENUM_FLAGS_OR = 4,
	AGGREGATE_ERRORS = 5,
};

inline ComponentDefinition* GetCombinerComponent(COMBINER which)
{
	return &combinerComponents[Int(which)];
}

// The data types of the arguments of the owner's notifications: a strong
// reference to an observer object, and for "ObserverDestroyed" a pointer to
// one; null while the data-type library does not know the interface.
const DataType* GetObserverReferenceType();
const DataType* GetObserverPointerType();

// The own observables of observer objects and their kin: one of
// "tarvo.ObservableClass" with the run-all combiner (null when it cannot be
// made), its Init with the owner and Id (a null observable gives the shared
// null-return error), and its two disconnect passes before the owner dies.
ObservableObject* NewRunAllObservable();
[[nodiscard]] ErrorMarker InitOwnedObservable(ObservableObject* observable, ObserverObject* owner, const char* name);
void EmptyOwnObservable(ObservableObject* observable);

// The observable class cache.
namespace ObservableStaticImpl
{
ClassImpl* CreateObservable(const Id& name, ClassImpl* baseClass, const ComponentDescriptor* combiner);
// Reserves the cache's 16 buckets; an out-of-memory error when that fails.
ErrorMarker ReserveClassCache();
// Releases every cached class.
void ClearClassCache();
Int GetClassCacheBucketCount();
} // namespace ObservableStaticImpl

} // namespace tarvo
