/*
 * Passes requests that the header's inline paths do not take to the current allocator's own
 * methods.
 */
#include "memory/allocationentry.h"

namespace tarvo
{

void* AllocateThroughThreadAllocator(Int size, Bool clear, const SourceLocation* location)
{
	return CurrentThreadAllocator()->Alloc(size, clear, location);
}

void FreeThroughGlobalAllocator(void* block)
{
	GetGlobalAllocator()->Free(block);
}

} // namespace tarvo
