/*
 * Queries physical memory, heap use and processor count from the system.
 */
#include "memory/memoryplatform.h"

#include <malloc.h>

#include "tarvo/sysctlvalue.h"

namespace tarvo
{

Bool QuerySystemPhysicalMemory(UInt* bytes)
{
	return SysctlValue("hw.memsize", bytes);
}

UInt QuerySystemHeapAllocatedBytes()
{
	const struct mallinfo2 info = mallinfo2();
	// uordblks leaves out blocks mapped directly, so hblkhd adds them.
	return UInt(info.uordblks + info.hblkhd);
}

Int QuerySystemProcessorCount()
{
	UInt32 count = 0;
	// Failure or zero gives 1.
	return SysctlValue32("hw.ncpu", &count) && count > 0 ? Int(count) : 1;
}

} // namespace tarvo
