// The processors this process may use: the CPUs of its affinity mask, capped
// by the cgroup CPU quota when one is set.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// -1 when the count cannot be read.
Int32 ReadProcessorCount();
// A quota line of cgroup v2 "cpu.max" ("max 100000" or "<quota> <period>"):
// the processors it allows, rounded up, or 0 for no limit or an unreadable line.
Int32 ProcessorsOfCpuMax(const char* line);

} // namespace tarvo
