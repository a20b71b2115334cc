// The live blocks of every debug allocator, taken at rest: what the text
// preservation and the leak reports walk. The arrays come from the C heap.
#pragma once

#include "memory/debugallocatorlist.h"
#include "memory/debugblock.h"
#include "tarvo/basearray.h"
#include "tarvo/containerallocator.h"

namespace tarvo
{

using DebugBlockArray = BaseArray<DebugBlock*, MallocAllocator>;

// Holds every listed allocator's blocks exclusively for the lifetime of the
// scope: no block is made, freed or checked meanwhile.
class DebugBlocksAtRest
{
public:
	explicit DebugBlocksAtRest(const DebugAllocatorListScope& allocators);
	~DebugBlocksAtRest();
	DebugBlocksAtRest(const DebugBlocksAtRest&) = delete;
	DebugBlocksAtRest& operator=(const DebugBlocksAtRest&) = delete;

private:
	const DebugAllocatorListScope& _allocators;
};

// Appends the intact blocks (their starts) of every listed allocator; a
// block the array cannot take is left out.
void CollectDebugBlocks(const DebugAllocatorListScope& allocators, DebugBlockArray& blocks);

// strcmp order with a null text as the empty one.
int CompareTexts(const char* a, const char* b);

} // namespace tarvo
