// Objects of the object model as the core sees them: the class method table an
// object's first word points at, and the object operations every module needs
// (component lookup, cloning, release, copy-on-write). The client tables of
// "tarvo.ClassInterface#1" and "tarvo.ExtensionPointInterface#1" are in
// tarvo/coreclienttables.h.
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/countedblock.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/objectinterface.h"

namespace tarvo
{

class ClassImpl;
struct ExtensionPoint;

// An object created or cloned without a reference yet (count 0), or the error.
struct [[nodiscard]] CreatedObject
{
	ErrorMarker _error;
	void* _object;
};

// The record of a component (kind 3), filled by the kernel when it binds the
// components; the core reads the index of its entries in a class.
struct ComponentDescriptor : EntityBase
{
	// construct, destruct, init, free, copy, method-table fill, start, stop, and a ninth.
	MethodSlot _callbacks[9];
	const ObjectInterfaceDeclaration* const* _interfaces;
	Int _interfaceCount;
	Int _size;
	Int _alignment;
	Int _mtableBlockSize;
	// The word of the class's interface table where its entries begin.
	Int _interfaceTableIndex;
	Int _selfPtrOffset;
	ComponentDescriptor* _classProxy;
};

// One component of a class; the entries of one index follow each other, and
// an empty entry ends the last run.
struct ComponentInfo
{
	const ComponentDescriptor* _descriptor;
	// Where the component's part lies within an object.
	Int32 _offset;
	Int16 _index;
	UInt8 _sharesData;
	UInt8 _reserved;
	void* _superMTable;
	void* _proxyHandler;
};

static_assert(sizeof(ComponentInfo) == 32);

// A class's method table; the interface blocks follow the header at the
// offsets the kernel handed to the object-interface declarations.
struct MTable
{
	static constexpr Int INTERFACE_TABLE_SIZE = 389;

	ClassImpl* _class;
	// The size in bytes of the whole table, blocks included.
	Int _size;
	void* _componentsByOffset;
	const ComponentInfo* _interfaceTable[INTERFACE_TABLE_SIZE];
};

static_assert(sizeof(MTable) == 3136);

inline const MTable* GetMTable(const void* object)
{
	return *static_cast<const MTable* const*>(object);
}

// The object's block of the interface (its present byte, then one entry per
// method), or null when the object's class does not implement it.
const UInt8* FindInterfaceBlock(const void* object, const ObjectInterfaceDeclaration& interface);

struct MethodEntry
{
	MethodSlot _function;
	// Added to the object's address to reach the implementing component.
	Int _offset;
};

// Calls method `index` of the interface on the object (FUNCTION: its type with
// the component's address first); nothing when the class lacks it. False when
// the class does not implement the interface at all.
template <typename FUNCTION, typename... ARGS>
Bool CallObjectMethod(void* object, const ObjectInterfaceDeclaration& interface, Int index, ARGS&&... args)
{
	const UInt8* block = FindInterfaceBlock(object, interface);
	if (!block)
		return false;
	const MethodEntry& entry = reinterpret_cast<const MethodEntry*>(block + sizeof(UInt))[index];
	if (entry._function)
		reinterpret_cast<FUNCTION>(entry._function)(static_cast<char*>(object) + entry._offset, static_cast<ARGS&&>(args)...);
	return true;
}

// As CallObjectMethod, giving the method's result; missing() when the class
// lacks it, made only then.
template <typename FUNCTION, typename MISSING, typename... ARGS>
auto CallObjectFunctionOr(void* object, const ObjectInterfaceDeclaration& interface, Int index, MISSING&& missing, ARGS&&... args)
	-> decltype(missing())
{
	const UInt8* block = FindInterfaceBlock(object, interface);
	if (!block)
		return missing();
	const MethodEntry& entry = reinterpret_cast<const MethodEntry*>(block + sizeof(UInt))[index];
	if (!entry._function)
		return missing();
	return reinterpret_cast<FUNCTION>(entry._function)(static_cast<char*>(object) + entry._offset, static_cast<ARGS&&>(args)...);
}

// The same with the result for a missing method given.
template <typename FUNCTION, typename RESULT, typename... ARGS>
RESULT CallObjectFunction(void* object, const ObjectInterfaceDeclaration& interface, Int index, RESULT missing, ARGS&&... args)
{
	return CallObjectFunctionOr<FUNCTION>(object, interface, index, [&missing]() -> RESULT { return missing; }, static_cast<ARGS&&>(args)...);
}

// The component's entry; the class must contain the component.
const ComponentInfo* FindInterfaceEntry(const MTable* mtable, const ComponentDescriptor* descriptor);
// The component's entry, or null when the class does not contain it.
const ComponentInfo* TryFindInterfaceEntry(const MTable* mtable, const ComponentDescriptor* descriptor);

// The component's data in the object; null for a null object or a class
// without the component.
template <typename DATA>
DATA* TryFindComponentData(const void* object, const ComponentDescriptor* descriptor)
{
	if (!object)
		return nullptr;
	const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(object), descriptor);
	return info ? reinterpret_cast<DATA*>(const_cast<char*>(static_cast<const char*>(object)) + info->_offset) : nullptr;
}

// True when the object's class implements every interface of the
// null-terminated list (an empty list too).
Bool ImplementsAllInterfaces(const void* object, const ObjectInterfaceDeclaration* const* interfaces);

// A new instance of the object's class holding a copy of it, with count 0;
// on an error no object (a half-made copy is freed).
CreatedObject CloneObject(const void* object);
// Forwards to the bound ClassInterface's DestructInstance.
void DestructObject(void* object);
// Takes the reference out of the slot (the slot becomes null) and releases it.
void ReleaseHeldObject(void** slot);

// Drops one reference; the last one hands the object to the host's object
// free ("tarvo.System#1" slot 26) with the destructor DestructObject
// forwards to, taken from the bound table at once: a jump less on every
// last release.
void ReleaseObjectRef(const void* object);

// The slot holds the object and, when it is not null, one more reference.
// The slot's previous content is overwritten, not released.
template <typename T>
void CopyReference(T*& slot, T* object)
{
	slot = object;
	if (object)
		AddReference(object);
}

// The object in the slot, ready to be changed: itself when the slot is its
// only owner, else a clone that replaces the shared object in the slot. Null
// when there is nothing to write to: a null slot, or a failed clone (with
// resetOnFailure the slot then drops its shared object and becomes null).
void* MakeObjectWritable(void** slot, Bool resetOnFailure);

template <typename T>
T* MakeObjectWritable(T*& slot, Bool resetOnFailure)
{
	return static_cast<T*>(MakeObjectWritable(reinterpret_cast<void**>(&slot), resetOnFailure));
}

// The data type of a strong class reference: the values under "tarvo.Classes"
// and "tarvo.ExecutionClasses". Null while it cannot hold a class.
const DataType* GetClassReferenceType();

// Enters the class in "tarvo.Classes" under the component's Id as a strong
// class-reference value. Nothing happens, and nothing is reported, without a
// class, the registry or a usable strong class-reference type.
void RegisterClassEntry(const ComponentDescriptor* descriptor, ClassImpl* classRecord, UInt passThrough);

// Removes the component's class from "tarvo.Classes". Null in every case:
// a missing entry is not a failure.
[[nodiscard]] ErrorMarker UnregisterClassEntry(const ComponentDescriptor* descriptor);

// Memory through "tarvo.System#1" (slots 2 and 5), located in the object unit.
void* AllocateMemory(Int size);
void FreeMemory(void* block);

// The shared empty Id (what a null Id pointer stands for).
const Id& GetEmptyId();
// The object unit's static null object reference.
extern void* const staticNullObjectReference;

} // namespace tarvo
