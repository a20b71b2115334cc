// Defining the kernel's own components: the descriptor's callbacks, layout
// and interfaces, and the copy step of components that cannot be copied.
#pragma once

#include "tarvo/entity.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

using ComponentDataCallback = void (*)(void* data);
using ComponentInitCallback = ErrorMarker (*)(void* data);
using ComponentCopyCallback = ErrorMarker (*)(void* destination, const void* source, Int offset);
using ComponentFillCallback = Bool (*)(ClassImpl* classRecord, ComponentInfo* info);

struct ComponentCallbacks
{
	ComponentDataCallback _construct;
	ComponentDataCallback _destruct;
	ComponentInitCallback _init;
	ComponentDataCallback _free;
	ComponentCopyCallback _copy;
	ComponentFillCallback _fill;
};

struct ComponentLayout
{
	Int _size;
	Int _alignment;
	// The size of the blocks the fill saves.
	Int _mtableBlockSize;
	const ObjectInterfaceDeclaration* const* _interfaces;
	Int _interfaceCount;
};

// Fills the descriptor and registers it with the unit; null callbacks do
// nothing and succeed. Data-less components use the shared self word.
void DefineKernelComponent(ComponentDescriptor& descriptor, const char* id, const ComponentCallbacks& callbacks, const ComponentLayout& layout,
	TranslationUnitEntity* unit, const char* unitPath);

// A component with members and no copy operation: reports
// "Component @ has members, but CopyFrom is not implemented!" and "Stop",
// and fails with a FunctionNotImplementedErrorObject error.
ErrorMarker ReportCopyNotImplemented(const ComponentDescriptor& descriptor);

template <const ComponentDescriptor* DESCRIPTOR>
ErrorMarker CopyNotImplemented(void*, const void*, Int)
{
	return ReportCopyNotImplemented(*DESCRIPTOR);
}

// The component's data inside an object whose class contains it, or null.
void* FindComponentData(const void* object, const ComponentDescriptor* descriptor);

} // namespace tarvo
