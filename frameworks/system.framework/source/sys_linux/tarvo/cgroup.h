// Limits of the process's control group (cgroup v2) that cap what the
// machine offers: memory.max and cpu.max.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The limit in a "memory.max" text: false for "max" or a bad text.
Bool ParseCgroupMemoryMax(const char* text, Int length, UInt* limit);
// Reads and parses such a file; false when there is no limit to apply.
Bool ReadCgroupMemoryLimit(const char* path, UInt* limit);
// The CPUs a "cpu.max" text ("<quota> <period>") allows, rounded up; false
// for "max" or a bad text.
Bool ParseCgroupCpuMax(const char* text, Int length, UInt* cpus);

// The limits that apply to this process: its own group's file, else the
// root group's; false when none is set.
Bool FindCgroupMemoryLimit(UInt* limit);
Bool FindCgroupCpuLimit(UInt* cpus);

} // namespace tarvo
