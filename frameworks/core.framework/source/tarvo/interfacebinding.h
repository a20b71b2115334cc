// The client side of a static interface: a table of function slots that
// callers load and call through, and the binding record that the kernel uses
// to fill it. From the kernel's start until the binding is resolved the slots
// hold method wrappers and stand-by entries (tarvo/standbyentry.h) that
// resolve the binding on the first call.
#pragma once

#include "tarvo/declaration.h"

namespace tarvo
{

struct InterfaceBinding;

// One 8-byte function slot of a client table, seen without its signature.
using MethodSlot = void (*)();

// The kernel's fill operation: writes entries[k] into each empty slot k of
// one part of a client table (the kinds decide what an empty kind-5 slot means).
using FillFunction = Bool (*)(InterfaceBinding* binding, MethodSlot* firstSlot, const UInt8* returnKinds, Int count,
	const MethodSlot* entries);
// Copies the constant hash list into the binding's method-hash array.
using HashListFunction = void (*)(UInt* methodHashes);
// Installs the method wrappers and hands each part to the fill operation.
using TableInitializer = Bool (*)(FillFunction fill, void* clientTable);
// Fills every slot of the client table with functions of its own.
using DefaultImplementation = void (*)(void* clientTable);

// What a slot gives back, one byte per slot.
enum class RETURNKIND : UInt8
{
	NONE = 0,
	// Nothing; the first argument is the object to free, and a null one is ignored.
	FREE = 1,
	// An integer, Bool, enumeration or pointer: 0 while unresolvable.
	VALUE = 2,
	FLOAT = 3,
	// A reference to a constant value: StaticZeroBlock while unresolvable.
	CONSTREF = 4,
	// Any other result: the slot holds a method wrapper of the glue.
	WRAPPER = 5,
};

// The binding's value word (Declaration::_value) is the client table.
struct InterfaceBinding : Declaration
{
	// The kernel copies the client table here at start and back at shut-down.
	MethodSlot* _savedTable;
	// The 32-bit hash code of each method (low half of each word).
	UInt* _methodHashes;
	Int _slotCount;
	TableInitializer _tableInitializer;
	// The data type of the interface's references, set when bound.
	const void* _referenceDataType;
	// Null when there is none (flag 0x20 marks its presence).
	DefaultImplementation _defaultImplementation;
	// The implementation's default object, set when bound.
	void* _defaultObject;
	UInt _reserved;

	void* GetClientTable() const { return _value; }
	MethodSlot* GetSlots() const { return static_cast<MethodSlot*>(_value); }
};

void RegisterInterfaceBinding(InterfaceBinding* binding, const char* id, void* clientTable, MethodSlot* savedTable, UInt* methodHashes,
	Int slotCount, HashListFunction hashList, TableInitializer tableInitializer, DefaultImplementation defaultImplementation,
	TranslationUnitEntity* unit, UInt32 flags);

// True when the client table may be called: the kernel has bound it now or
// before, or the default implementation has filled it. Otherwise the
// interface is reported as unresolvable (a diagnostic line naming it, then the
// stop "Stop"), on every call, and the result is false.
[[nodiscard]] Bool ResolveInterfaceBinding(InterfaceBinding* binding);

// True when the binding and its definition carry the kernel's state bit 0x4:
// the interface is bound and its implementation initialised.
inline Bool IsBindingInitialized(const InterfaceBinding& binding)
{
	return IsDeclarationInitialized(binding);
}

} // namespace tarvo
