// The host's implementation record of "tarvo.System#1" ("MySystemImpl"): an
// interface implementation whose function slots are the system forwarders.
#pragma once

#include "implementation/staticimplementation.h"
#include "tarvo/system.h"

namespace tarvo
{

extern StaticImplementation<SystemMethodTable, SYSTEM_METHOD_COUNT> mySystemImpl;

// Cleared by the implementation's start.
extern UInt mySystemStateWord;

} // namespace tarvo
