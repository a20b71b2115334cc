/*
 * Counts by enumerating the inner allocators under their exclusive block locks. The callback
 * ignores its arguments, so damaged blocks count too, unlike in CollectDebugBlocks.
 */
#include "memory/debugblockcount.h"

#include "memory/debugallocator.h"
#include "memory/debugblockcollection.h"

namespace tarvo
{

Int CountLiveDebugBlocks()
{
	DebugAllocatorListScope allocators;
	DebugBlocksAtRest atRest(allocators);
	Int count = 0;
	for (Int i = 0; i < allocators.GetCount(); ++i)
		if (DebugAllocator* allocator = allocators.Get(i))
			allocator->GetInner()->EnumerateBlocks([](void* userData, void*, Int, Bool) { ++*static_cast<Int*>(userData); }, &count);
	return count;
}

} // namespace tarvo
