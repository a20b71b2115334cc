/*
 * Turns a component's callbacks and layout into a registered descriptor and finds a component's
 * data inside an object. DefineKernelComponent fills six untyped callback slots, with a function
 * that does nothing in place of a null callback, and registers the descriptor after its fields are
 * set. ReportCopyNotImplemented is the failing copy step.
 */
#include "implementation/componentdefinition.h"

#include <cstdio>

#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

constexpr SourceLocation COPY_LOCATION{"object_impl", 280, nullptr};

void NoData(void*) {}

ErrorMarker NoInit(void*)
{
	return nullptr;
}

ErrorMarker NoCopy(void*, const void*, Int)
{
	return nullptr;
}

Bool NoFill(ClassImpl*, ComponentInfo*)
{
	return true;
}

// Both arguments share the type F, so a fallback with the wrong signature fails to compile before
// the cast erases the type.
template <typename F>
MethodSlot SlotOf(F function, F fallback)
{
	return reinterpret_cast<MethodSlot>(function ? function : fallback);
}

} // namespace

void DefineKernelComponent(ComponentDescriptor& descriptor, const char* id, const ComponentCallbacks& callbacks, const ComponentLayout& layout,
	TranslationUnitEntity* unit, const char* unitPath)
{
	// The index alone tells the callbacks apart, so their order from 0 to 5 must stay as it is.
	descriptor._callbacks[0] = SlotOf(callbacks._construct, &NoData);
	descriptor._callbacks[1] = SlotOf(callbacks._destruct, &NoData);
	descriptor._callbacks[2] = SlotOf(callbacks._init, &NoInit);
	descriptor._callbacks[3] = SlotOf(callbacks._free, &NoData);
	descriptor._callbacks[4] = SlotOf(callbacks._copy, &NoCopy);
	descriptor._callbacks[5] = SlotOf(callbacks._fill, &NoFill);
	descriptor._interfaces = layout._interfaces;
	descriptor._interfaceCount = layout._interfaceCount;
	descriptor._size = layout._size;
	descriptor._alignment = layout._alignment;
	descriptor._mtableBlockSize = layout._mtableBlockSize;
	descriptor._selfPtrOffset = 0;
	DefineEntity(&descriptor, EntityBase::KIND::COMPONENT, Id(id), unit, unitPath, 0);
}

ErrorMarker ReportCopyNotImplemented(const ComponentDescriptor& descriptor)
{
	char text[256];
	const char* id = descriptor._id.GetCString();
	// An id too long for the 256 bytes is cut off, and the text still ends in a terminator.
	snprintf(text, sizeof(text), "Component %s has members, but CopyFrom is not implemented!", id ? id : "nullptr");
	DebugOutput(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, text, COPY_LOCATION.GetLine(), COPY_LOCATION._file);
	ReportStop("Stop", COPY_LOCATION.GetLine(), COPY_LOCATION._file);
	return CreateErrorAtLocation(&COPY_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

void* FindComponentData(const void* object, const ComponentDescriptor* descriptor)
{
	if (!object || !descriptor)
		return nullptr;
	// The object's method table knows the offset at which its class placed this component.
	const ComponentInfo* info = TryFindInterfaceEntry(GetMTable(object), descriptor);
	return info ? const_cast<char*>(static_cast<const char*>(object)) + info->_offset : nullptr;
}

} // namespace tarvo
