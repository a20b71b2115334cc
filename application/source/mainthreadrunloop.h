// "DefaultRunLoopImpl" of "tarvo.RunLoop#1": the main thread sleeps in the
// platform application's loop, which serves the main job queue from a source
// and a 2-second safety timer and runs the run loop's timers.
#pragma once

#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

const InterfaceImplementation& GetDefaultRunLoopImplRecord();

} // namespace tarvo
