// The class record: a counted block that holds the class's components, its
// layout and, in the same allocation, its method table. A class is open while
// components are added, built once by Finalize (from any number of threads)
// and immutable afterwards. Its operations are the implementation "ClassImpl"
// of "tarvo.ClassInterface#1".
#pragma once

#include <atomic>
#include <cstddef>

#include "implementation/objectmodel/classstate.h"
#include "implementation/objectmodel/componentstorage.h"
#include "implementation/objectmodel/instancecounts.h"
#include "implementation/objectmodel/instanceplan.h"
#include "tarvo/basearray.h"
#include "tarvo/countedblock.h"
#include "tarvo/delegatebase.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

struct CLASSKIND
{
	static constexpr Int32 CLASS = 0;
	static constexpr Int32 SINGLETON = 1;
	static constexpr Int32 ABSTRACT = 2;
};

// A numbered callable stored with the class.
struct ClassCallback
{
	DelegateBase _callable;
	Int _number;
};

// The component callbacks in descriptor order.
struct COMPONENTCALLBACK
{
	static constexpr Int CONSTRUCT = 0;
	static constexpr Int DESTRUCT = 1;
	static constexpr Int INIT = 2;
	static constexpr Int FREE = 3;
	static constexpr Int COPY = 4;
	static constexpr Int FILL = 5;
};

using ComponentCopyCallback = ErrorMarker (*)(void* destination, const void* source, Int offset);
using ComponentFillCallback = Bool (*)(ClassImpl* cls, ComponentInfo* info);

// The values under "tarvo.ClassTransformers": payload word 0 is called with
// the delegate and the class.
using ClassTransformer = ErrorMarker (*)(const DelegateBase* self, ClassImpl* cls);

class ClassImpl
{
public:
	// The ClassInterface operations (slot order in the registration).
	static void Free(ClassImpl* cls);
	static ClassImpl* Alloc(const Id& id, Int32 kind);
	static const Id& GetId(const ClassImpl* cls);
	static UInt32 GetKind(const ClassImpl* cls);
	static ValueBlock GetComponents(const ClassImpl* cls);
	static Result<Int> AddComponent(ClassImpl* cls, const ComponentDescriptor* descriptor);
	static void RemoveLastComponent(ClassImpl* cls);
	static ErrorMarker FinalizeWithoutComponents(ClassImpl* cls);
	static Bool IsFinalizedEmpty(const ClassImpl* cls);
	static ErrorMarker AddSuperClass(ClassImpl* cls, ClassImpl* superClass);
	static ErrorMarker Finalize(ClassImpl* cls);
	static Bool IsFinalized(const ClassImpl* cls);
	static const ImplementedInterfaceArray* GetImplementedInterfaces(const ClassImpl* cls);
	static Result<void*>& Create(Result<void*>& out, ClassImpl* cls);
	static CreatedObject CreatePointer(ClassImpl* cls);
	static String*& ToString(String*& out, const ClassImpl* cls, const FormatStatement* format);
	static void FreeInstance(void* object);
	static void DestructInstance(void* object);
	static ErrorMarker CopyInstance(const void* source, void* destination);
	static const MTable* GetMTable(const ClassImpl* cls);
	static UInt8* SetMethodFlag(ClassImpl* cls, Int offset, Int size);
	static void RemoveCallbackEntry(ClassImpl* cls, const CallbackEntry& entry);
	static Result<CallbackEntry> AddCallbackEntry(ClassImpl* cls, const DelegateBase& callable);
	static Result<Int> AddComponentWithFlag(ClassImpl* cls, const ComponentDescriptor* descriptor, UInt8 flag);

	// The class of an instance.
	static ClassImpl* Of(const void* object) { return tarvo::GetMTable(object)->_class; }
	// The same, from where the method table lies: an instance's table is its
	// class's own, so the class is one load away, not two.
	static ClassImpl* OfInstance(const void* object);

	Id _id;
	ImplementedInterfaceArray _interfaces;
	// At the offset of every component with data, the address of its ComponentInfo.
	BaseArray<UChar> _componentsByOffset;
	Int _instanceSize;
	Int _alignment;
	std::atomic<CLASSSTATE> _state;
	Int32 _kind;
	void* _singleton;
	BaseArray<ClassCallback> _callbacks;
	Spinlock _callbackLock;
	Int _nextCallbackNumber;
	BaseArray<ComponentInfo*> _components;
	ComponentStorage _storage;
	Int _classProxyCount;
	// The location of every instance allocation; its type text is the class id.
	SourceLocation _instanceLocation;
	// Guards the singleton's hand-over between Create and its last release:
	// while held, the class has a reference for it and its destruction
	// callback is registered. Revivals count the rises of its count from 0,
	// releases the runs of the callback.
	Spinlock _singletonLock;
	Bool _singletonHeld;
	std::atomic<Int> _singletonRevivals;
	std::atomic<Int> _singletonReleases;
	// Create's short way, published once the class is finalised when its
	// plan is plain (a class, not a singleton or abstract class, whose
	// components have no init callback); null otherwise and before.
	std::atomic<PlainCreator> _plainCreator;
	InstancePlan _plan;
	InstanceCounts _instanceCounts;
	// The interface blocks follow the header, up to the method-table size.
	MTable _mtable;
};

inline ClassImpl* ClassImpl::OfInstance(const void* object)
{
	const auto* mtable = reinterpret_cast<const char*>(tarvo::GetMTable(object));
	return reinterpret_cast<ClassImpl*>(const_cast<char*>(mtable) - offsetof(ClassImpl, _mtable));
}

// One instance more or less holds the class (not a singleton's: its
// references to the class are the class's own).
inline void AddInstanceReference(ClassImpl* cls)
{
	const Int line = instancecounts::threadSlotLine;
	const Bool counted = line >= 0 ? instancecounts::CountInSlot(cls->_instanceCounts, line, false) : instancecounts::CountWithoutSlot(cls, false);
	if (!counted) [[unlikely]]
		AddReference(cls);
}

// Every call after the count is a tail call: a release keeps no register.
inline void ReleaseInstanceReference(ClassImpl* cls)
{
	const Int line = instancecounts::threadSlotLine;
	if (line < 0) [[unlikely]]
		return instancecounts::ReleaseWithoutSlot(cls);
	if (!instancecounts::CountInSlot(cls->_instanceCounts, line, true)) [[unlikely]]
		instancecounts::ReleaseInWord(cls);
}

// The component that every class starts with ("tarvo.Object#1").
extern ComponentDescriptor& objectImplDescriptor;

// The method-table size of a class allocated now: the extent laid out so
// far, at least the header.
Int GetClassMTableSize();

// A new object of the class (its singleton for a singleton class) with one
// reference; a missing class, or a creation that gives no object, is a
// null-pointer error.
Result<void*> NewObjectOf(ClassImpl* cls);

} // namespace tarvo
