/*
 * Carries out the object operations that need an object's class: finding components and interfaces
 * through the method table in its first word, cloning, and giving up references. Creation, copying
 * and destruction go through classInterfaceTable and memory through systemMethodTable, so both
 * must be bound before these functions are used.
 */
#include "tarvo/objectbase.h"

#include "tarvo/system.h"

namespace tarvo
{

namespace
{
constinit TranslationUnitEntity objectUnit{};
const UnitRegistrar objectUnitRegistrar(&objectUnit, &coreFrameworkModule, TARVO_UNIT_PATH, 0);

// Constant initialisation makes this Id usable by static initialisers of other units, whatever
// order they run in.
constinit Id emptyId;
} // namespace

// Null for ever, so there is nothing to release at exit.
constinit void* const staticNullObjectReference = nullptr;

const Id& GetEmptyId()
{
	return emptyId;
}

void* AllocateMemory(Int size)
{
	return systemMethodTable.Alloc(size, TARVO_SOURCE_LOCATION);
}

void FreeMemory(void* block)
{
	systemMethodTable.Free(block);
}

const ComponentInfo* FindInterfaceEntry(const MTable* mtable, const ComponentDescriptor* descriptor)
{
	const ComponentInfo* entry = mtable->_interfaceTable[descriptor->_interfaceTableIndex];
	// The scan ends only at a match; when the class may lack the component, use
	// TryFindInterfaceEntry.
	while (entry->_descriptor != descriptor)
		++entry;
	return entry;
}

const ComponentInfo* TryFindInterfaceEntry(const MTable* mtable, const ComponentDescriptor* descriptor)
{
	const Int index = descriptor->_interfaceTableIndex;
	const ComponentInfo* entry = mtable->_interfaceTable[index];
	if (!entry)
		return nullptr;
	// Components can share an index, so the run is searched until an empty entry or one with
	// another index ends it.
	for (; entry->_descriptor && entry->_descriptor->_interfaceTableIndex == index; ++entry)
		if (entry->_descriptor == descriptor)
			return entry;
	return nullptr;
}

const UInt8* FindInterfaceBlock(const void* object, const ObjectInterfaceDeclaration& interface)
{
	const MTable* mtable = GetMTable(object);
	const Int offset = interface.GetMTableOffset();
	// Blocks never lie in the header: a smaller offset means the interface
	// has not been laid out.
	if (offset < Int(sizeof(MTable)) || offset >= mtable->_size)
		return nullptr;
	const UInt8* block = reinterpret_cast<const UInt8*>(mtable) + offset;
	// An offset inside the table is not enough, as the first byte must also mark the interface as
	// present. The smallest offset that gets this far is 3136, the header's size.
	return *block ? block : nullptr;
}

Bool ImplementsAllInterfaces(const void* object, const ObjectInterfaceDeclaration* const* interfaces)
{
	for (; *interfaces; ++interfaces)
		if (!FindInterfaceBlock(object, **interfaces))
			return false;
	return true;
}

CreatedObject CloneObject(const void* object)
{
	const CreatedObject created = classInterfaceTable.CreatePointer(GetMTable(object)->_class);
	if (created._error)
		return {created._error, nullptr};
	if (const ErrorMarker error = classInterfaceTable.CopyInstance(object, created._object))
	{
		// The copy has no references yet, so it is freed directly and not through
		// ReleaseObjectRef.
		classInterfaceTable.FreeInstance(created._object);
		return {error, nullptr};
	}
	return {nullptr, created._object};
}

void DestructObject(void* object)
{
	classInterfaceTable.DestructInstance(object);
}

void ReleaseHeldObject(void** slot)
{
	// The slot is cleared first, so a destructor that reaches it again finds null and cannot
	// release twice.
	void* object = *slot;
	*slot = nullptr;
	if (object)
		ReleaseObjectRef(object);
}

void ReleaseObjectRef(const void* object)
{
	if (DropReferenceOrOnlyOne(object))
		systemMethodTable.FreeObject(const_cast<void*>(object), classInterfaceTable.DestructInstance);
}

void* MakeObjectWritable(void** slot, Bool resetOnFailure)
{
	void* const shared = *slot;
	if (shared && HasOneOwner(shared))
		return shared;
	// Object references are never created empty: only a shared one is copied.
	void* const copy = shared ? CloneObject(shared)._object : nullptr;
	if (!copy && !resetOnFailure)
		return nullptr;
	// Equal here means both are null: there was nothing to copy or release.
	if (copy == shared)
		return copy;
	// A clone starts with count 0; this is the slot's own reference.
	if (copy)
		AddReference(copy);
	*slot = copy;
	if (shared)
		ReleaseObjectRef(shared);
	return copy;
}

ErrorMarker UnregisterClassEntry(const ComponentDescriptor* descriptor)
{
	const Id classesId("tarvo.Classes");
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(classesId))
		extensionPointInterfaceTable.RemoveExtension(point, descriptor->GetId());
	return nullptr;
}

} // namespace tarvo
