// DebugHardwareBreakPointImpl, the implementation of
// "tarvo.DebugHardwareBreakPointInterface#1" on a platform whose processes
// cannot set processor breakpoints.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

namespace DebugHardwareBreakPointImpl
{

// Frees the counted block through the object-freeing slot; it holds nothing.
void Free(DebugHardwareBreakPointObject* breakpoint);
// Each call: a new FunctionNotImplemented error without message.
ErrorMarker SetBreakpoint(Int32 kind, Int32 size, UInt address);
ErrorMarker ClearBreakpoints();

} // namespace DebugHardwareBreakPointImpl

} // namespace tarvo
