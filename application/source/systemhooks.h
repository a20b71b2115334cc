// The host's hook installer: fills the core's system method table with the
// forwarders to the kernel's system functions.
#pragma once

#include "tarvo/system.h"

namespace tarvo
{

// Forwarder k in slot k, k = 0 .. 26; allocates nothing, so it may run before
// the allocators, the thread system and the object model exist.
void InstallSystemHooks();

} // namespace tarvo
