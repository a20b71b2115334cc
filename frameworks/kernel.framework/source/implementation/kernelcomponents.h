// What the kernel's own components share when they are defined: their
// callbacks, layout and methods in one step, and the copy step of
// components with members that cannot be copied.
#pragma once

#include "tarvo/componentdefinition.h"

namespace tarvo
{

using ComponentDataStep = void (*)(void* data);
using ComponentInitStep = ErrorMarker (*)(void* data);
using ComponentCopyStep = ErrorMarker (*)(void* destination, const void* source, Int offset);

// The steps a component has; null ones are not called.
struct ComponentSteps
{
	ComponentDataStep _construct;
	ComponentDataStep _destruct;
	ComponentInitStep _init;
	ComponentDataStep _free;
	ComponentCopyStep _copy;
};

// Sets the steps, the data layout (self pointer first), the interfaces and
// the method blocks, then defines the component in the unit.
void DefineKernelComponent(ComponentDefinition& component, const char* id, TranslationUnitEntity* unit, const ComponentSteps& steps, Int size,
	Int alignment, const ObjectInterfaceDeclaration* const* interfaces, const ComponentMethods* methods, Int methodBlockCount = 1,
	Int interfaceCount = 1);

// A component with members and no copy operation: reports
// "Component @ has members, but CopyFrom is not implemented!" and "Stop",
// and fails with a FunctionNotImplementedErrorObject error.
ErrorMarker ReportCopyNotImplemented(const ComponentDescriptor& descriptor);

// The Object method (ObjectMethods index) the class had before the
// component was added: the first block its method-table fill saved. Null
// when the object's class lacks the component or had no such method.
const MethodEntry* InheritedObjectMethod(const void* object, const ComponentDescriptor& component, Int index);
// The method (slot index) of the interface that the class had before the
// component was added, from the block its method-table fill saved for that
// interface. Null when the class lacks the component, the component saves
// no such block or the superclass had no such method.
const MethodEntry* InheritedMethod(const void* object, const ComponentDescriptor& component, const ObjectInterfaceDeclaration& interface,
	Int index);

// Calls the superclass's method of the interface on the object; fallback
// when it has none.
template <typename METHOD, typename RESULT, typename... ARGS>
RESULT CallInheritedMethod(void* object, const ComponentDescriptor& component, const ObjectInterfaceDeclaration& interface, Int index,
	RESULT fallback, ARGS... args)
{
	const MethodEntry* entry = InheritedMethod(object, component, interface, index);
	if (!entry)
		return fallback;
	return reinterpret_cast<METHOD>(entry->_function)(static_cast<char*>(object) + entry->_offset, args...);
}

// The inherited IsEqual's answer; true without one.
Bool InheritedIsEqual(const void* object, const ComponentDescriptor& component, const void* other);

template <const ComponentDefinition* COMPONENT>
ErrorMarker CopyNotImplemented(void*, const void*, Int)
{
	return ReportCopyNotImplemented(*COMPONENT);
}

} // namespace tarvo
