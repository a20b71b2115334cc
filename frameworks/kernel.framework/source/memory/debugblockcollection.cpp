/*
 * Locks the blocks of the listed debug allocators exclusively and walks them through their inner
 * allocators. CollectDebugBlocks takes no lock itself, so the caller keeps a DebugBlocksAtRest
 * over the same list alive while it collects and reads the blocks.
 */
#include "memory/debugblockcollection.h"

#include <cstring>

#include "memory/debugallocator.h"

namespace tarvo
{

DebugBlocksAtRest::DebugBlocksAtRest(const DebugAllocatorListScope& allocators) : _allocators(allocators)
{
	// The list can yield null entries; the destructor skips them the same way, so enters and
	// leaves pair up.
	for (Int i = 0; i < _allocators.GetCount(); ++i)
		if (DebugAllocator* allocator = _allocators.Get(i))
			allocator->GetBlockLock().EnterExclusive();
}

DebugBlocksAtRest::~DebugBlocksAtRest()
{
	for (Int i = 0; i < _allocators.GetCount(); ++i)
		if (DebugAllocator* allocator = _allocators.Get(i))
			allocator->GetBlockLock().LeaveExclusive();
}

void CollectDebugBlocks(const DebugAllocatorListScope& allocators, DebugBlockArray& blocks)
{
	for (Int i = 0; i < allocators.GetCount(); ++i)
	{
		DebugAllocator* allocator = allocators.Get(i);
		if (!allocator)
			continue;
		allocator->GetInner()->EnumerateBlocks(
			[](void* userData, void* block, Int usableSize, Bool damaged) {
				auto* debugBlock = static_cast<DebugBlock*>(block);
				// A block reported as damaged is rejected first, before any of its own checks
				// runs.
				if (damaged || !debugBlock->FitsIn(usableSize) || !debugBlock->MarkersAgree())
					return;
				// Left out when the array cannot grow.
				static_cast<DebugBlockArray*>(userData)->Append(debugBlock);
			},
			&blocks);
	}
}

int CompareTexts(const char* a, const char* b)
{
	return strcmp(a ? a : "", b ? b : "");
}

} // namespace tarvo
