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

} // namespace tarvo
