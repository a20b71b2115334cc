// The front end's way into the allocators: a thread's plain slot allocator
// and the global slot allocator are called directly, with their fast paths
// inline; every other allocator (debug, system, null, a test's own) through
// its virtual table.
#pragma once

#include "memory/memoryglobals.h"
#include "memory/slotallocator.h"

namespace tarvo
{

// Through the allocators' virtual tables; out of line, so the fast paths
// save no registers for them.
TARVO_OUT_OF_LINE void* AllocateThroughThreadAllocator(Int size, Bool clear, const SourceLocation* location);
TARVO_OUT_OF_LINE void FreeThroughGlobalAllocator(void* block);

TARVO_HOT_PATH void* AllocateBlock(Int size, Bool clear, const SourceLocation* location)
{
	const UInt generation = memoryGlobals.keyGeneration.load(std::memory_order_acquire);
	const CachedThreadAllocator& cached = cachedThreadAllocator;
	if (cached.ownSlotsGeneration == generation) [[likely]]
	{
		// Unsigned: a negative size takes the long way.
		if (UInt(size) <= UInt(CachedThreadAllocator::SMALL_REQUEST) && !clear) [[likely]]
			return cached.smallLists[(UInt(size) + CachedThreadAllocator::SMALL_STEP - 1) / CachedThreadAllocator::SMALL_STEP]->TakeOwnedSlot(
				false, size);
		return cached.ownSlots->TakeBlock(size, clear, true);
	}
	return AllocateThroughThreadAllocator(size, clear, location);
}

// `block` is not null.
TARVO_HOT_PATH void FreeBlock(void* block)
{
	if (memoryGlobals.globalAllocator.load(std::memory_order_acquire) == &globalSlotAllocatorRecord.allocator) [[likely]]
	{
		globalSlotAllocatorRecord.allocator.ReleaseBlock(block);
		return;
	}
	FreeThroughGlobalAllocator(block);
}

} // namespace tarvo
