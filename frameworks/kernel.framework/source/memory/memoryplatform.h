// What the memory set-up asks of the operating system. The Linux answers
// live in sys_linux.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Physical memory, capped by the memory limit of the process's control group.
Bool QuerySystemPhysicalMemory(UInt* bytes);
// Bytes the C heap has handed out.
UInt QuerySystemHeapAllocatedBytes();
Int QuerySystemProcessorCount();

// The limit in a cgroup v2 "memory.max" text: false for "max" or a bad text.
Bool ParseCgroupMemoryMax(const char* text, Int length, UInt* limit);
// Reads and parses such a file; false when there is no limit to apply.
Bool ReadCgroupMemoryLimit(const char* path, UInt* limit);

} // namespace tarvo
