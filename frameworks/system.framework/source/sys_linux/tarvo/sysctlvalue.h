// The machine values the allocators, the thread system and the machine
// information ask for by their sysctl names.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// "hw.memsize", "hw.ncpu", "hw.cpufrequency", "machdep.cpu.cores_per_package"
// and "machdep.cpu.logical_per_package": true when the value was read and fits
// the 4 or 8 bytes at address; any other name gives false and the target
// stays unchanged.
Bool SysctlValue32(const char* name, void* address);
Bool SysctlValue(const char* name, void* address);

} // namespace tarvo
