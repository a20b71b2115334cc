/*
 * Defines the kernel's components in one step and finds the methods a class had before a component
 * was added to it. Such a lookup goes from the object's method table to the component's entry
 * there, then into the blocks of superclass methods saved for that component, one block per saved
 * interface. InheritedObjectMethod and InheritedMethod differ only in the block offset they hand
 * to SavedEntry; the result is null where nothing was inherited, and the callers supply their own
 * fallback.
 */
#include "implementation/kernelcomponents.h"

#include <cstdio>

#include "implementation/objectmodel/classimpl.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

constexpr SourceLocation COPY_LOCATION{"object_impl", 280, nullptr};

} // namespace

void DefineKernelComponent(ComponentDefinition& component, const char* id, TranslationUnitEntity* unit, const ComponentSteps& steps, Int size,
	Int alignment, const ObjectInterfaceDeclaration* const* interfaces, const ComponentMethods* methods, Int methodBlockCount, Int interfaceCount)
{
	// The steps have different signatures but share one slot type, so whoever calls a slot must
	// cast it back to the exact type of its step.
	component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = reinterpret_cast<MethodSlot>(steps._construct);
	component._callbacks[COMPONENTCALLBACK::DESTRUCT] = reinterpret_cast<MethodSlot>(steps._destruct);
	component._callbacks[COMPONENTCALLBACK::INIT] = reinterpret_cast<MethodSlot>(steps._init);
	component._callbacks[COMPONENTCALLBACK::FREE] = reinterpret_cast<MethodSlot>(steps._free);
	component._callbacks[COMPONENTCALLBACK::COPY] = reinterpret_cast<MethodSlot>(steps._copy);
	component._interfaces = interfaces;
	component._interfaceCount = interfaceCount;
	component._size = size;
	component._alignment = alignment;
	component._selfPtrOffset = 0;
	component._methods = methods;
	component._methodBlockCount = methodBlockCount;
	// Comes last, so that the component is complete when it is handed on for definition.
	DefineComponent(component, id, unit, 0);
}

namespace
{

// The entry of the block that lies at the byte offset of the saved blocks.
const MethodEntry* SavedEntry(const void* object, const ComponentDescriptor& component, Int blockOffset, Int index)
{
	const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(object), &component);
	if (!info || !info->_superMTable)
		return nullptr;
	// A saved block starts with one UInt, followed by its method entries. Index 2 of the block at
	// offset 0 therefore lies one UInt and two entries past the start of the saved table.
	const MethodEntry* entry =
		reinterpret_cast<const MethodEntry*>(static_cast<const UInt8*>(info->_superMTable) + blockOffset + sizeof(UInt)) + index;
	// A slot the superclass never filled has no function and counts as not inherited.
	return entry->_function ? entry : nullptr;
}

} // namespace

const MethodEntry* InheritedObjectMethod(const void* object, const ComponentDescriptor& component, Int index)
{
	return SavedEntry(object, component, 0, index);
}

const MethodEntry* InheritedMethod(const void* object, const ComponentDescriptor& component, const ObjectInterfaceDeclaration& interface,
	Int index)
{
	constexpr Int CAPACITY = 64;
	const ObjectInterfaceDeclaration* saved[CAPACITY];
	const Int count = CollectSavedInterfaces(&component, saved, CAPACITY);
	Int offset = 0;
	// The saved blocks lie one after the other in the order of the collected interfaces, so the
	// offset is the sum of the sizes before the match. With {A, B} saved, A is at 0 and B at
	// SavedBlockBytes(A).
	for (Int i = 0; i < count; ++i)
	{
		if (saved[i] == &interface)
			return SavedEntry(object, component, offset, index);
		offset += SavedBlockBytes(saved[i]);
	}
	return nullptr;
}

Bool InheritedIsEqual(const void* object, const ComponentDescriptor& component, const void* other)
{
	const MethodEntry* entry = InheritedObjectMethod(object, component, ObjectMethods::IS_EQUAL);
	if (!entry)
		return true;
	// The entry's offset moves the object pointer to the part that the inherited method works on;
	// without it the method would read from the wrong base.
	return reinterpret_cast<ObjectMethods::IsEqualMethod>(entry->_function)(const_cast<char*>(static_cast<const char*>(object)) + entry->_offset,
		other);
}

ErrorMarker ReportCopyNotImplemented(const ComponentDescriptor& descriptor)
{
	char text[256];
	const char* id = descriptor._id.GetCString();
	// Passing null for %s is undefined, hence the substitute text; a longer message is cut to fit
	// the buffer.
	snprintf(text, sizeof(text), "Component %s has members, but CopyFrom is not implemented!", id ? id : "nullptr");
	DebugOutput(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, text, COPY_LOCATION.GetLine(), COPY_LOCATION._file);
	ReportStop("Stop", COPY_LOCATION.GetLine(), COPY_LOCATION._file);
	return CreateErrorAtLocation(&COPY_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

} // namespace tarvo
