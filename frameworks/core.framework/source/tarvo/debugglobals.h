// The debug switches that the debugglobals unit declares as configuration keys.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Failed assertions and stops break into an attached debugger.
extern Bool g_enableDebugBreak;
// ParallelFor loops run in parallel.
extern Bool g_enableParallelFor;

} // namespace tarvo
