// "CmdLineRunLoopImpl" of "tarvo.RunLoop#1": the main thread's loop for
// programs without a window system, on a self-clearing condition variable.
#pragma once

#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

// Seconds one wait lasts at most.
inline constexpr Float64 DEFAULT_MAX_WAIT_TIME = 0.1;

const InterfaceImplementation& GetCmdLineRunLoopImplRecord();

} // namespace tarvo
