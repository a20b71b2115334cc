/*
 * Serves the breakpoint interface with operations that fail: setting and clearing each return a
 * FunctionNotImplemented error made at a fixed location. A static initializer first references the
 * entities this unit needs, then registers the three function slots, the flags and the type
 * builder with the kernel module. The type it describes counts references to breakpoint objects
 * and is given Free as the function that frees them.
 */
#include "debugging/debug_hardwarebreakpoints.h"

#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Callers know the two errors by these published locations.
constexpr UnitPath UNIT_PATH(__FILE__);
// The numbers 26 and 32 are written out rather than taken from the current position, so moving the
// functions below does not change the locations the errors report.
constexpr SourceLocation SET_BREAKPOINT_LOCATION{UNIT_PATH._text, 26, nullptr};
constexpr SourceLocation CLEAR_BREAKPOINTS_LOCATION{UNIT_PATH._text, 32, nullptr};

// FreeObject takes a destructor callback; a breakpoint object holds nothing to destroy, so the
// callback is empty.
void DestroyNothing(void*)
{
}

} // namespace

namespace DebugHardwareBreakPointImpl
{

void Free(DebugHardwareBreakPointObject* breakpoint)
{
	if (breakpoint)
		systemMethodTable.FreeObject(breakpoint, &DestroyNothing);
}

ErrorMarker SetBreakpoint(Int32 /*kind*/, Int32 /*size*/, UInt /*address*/)
{
	return CreateErrorAtLocation(&SET_BREAKPOINT_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

ErrorMarker ClearBreakpoints()
{
	return CreateErrorAtLocation(&CLEAR_BREAKPOINTS_LOCATION, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

} // namespace DebugHardwareBreakPointImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.DebugHardwareBreakPointInterface#1";
// Sizes the slot array below. Raising it without adding a function still compiles and leaves a
// null slot at the end.
constexpr Int SLOT_COUNT = 3;
// Reference kind 3: breakpoints are counted objects.
constexpr UInt32 INTERFACE_FLAGS = 0x300000;

constinit ServiceEntityReferences serviceReferences{};
// The class of both operations' errors.
constinit EntityReference errorClassReference{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> breakPointImplementation{
	{reinterpret_cast<MethodSlot>(&DebugHardwareBreakPointImpl::Free), reinterpret_cast<MethodSlot>(&DebugHardwareBreakPointImpl::SetBreakpoint),
		reinterpret_cast<MethodSlot>(&DebugHardwareBreakPointImpl::ClearBreakpoints)},
	{}};

constinit DataType breakPointType{};

void FillBreakPointOperations(DataTypeOperations& operations)
{
	CountObjectReferences<DebugHardwareBreakPointObject, &DebugHardwareBreakPointImpl::Free>(operations);
	FillServiceOperations(operations);
}

void BuildBreakPointType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillBreakPointOperations);
}

// The constant exists so that the lambda runs during static initialization; the service and error
// class references are set up before the implementation that needs them is defined.
const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/debug_hardwarebreakpoints", &PRIVATE_TARVO_UNIT);
	ReferenceObject(&errorClassReference, &PRIVATE_TARVO_UNIT, "tarvo.FunctionNotImplementedErrorObject", "tarvo/errorbase", false);
	DefineStaticImplementation(breakPointImplementation,
		{INTERFACE_ID, "tarvo.DebugHardwareBreakPointInterface", "DebugHardwareBreakPointImpl", INTERFACE_FLAGS, &BuildBreakPointType,
			&breakPointType, nullptr, nullptr},
		debugHardwareBreakPointInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
