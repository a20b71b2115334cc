// Counted blocks from the C heap for benchmarks that run without the
// kernel's allocators: the 16-byte header in front, cleared. Like the
// kernel's allocators, only AllocClear clears the block itself.
#pragma once

#include <cstdlib>

#include "tarvo/countedblock.h"
#include "tarvo/system.h"

namespace tarvo::bench
{

inline void* HeapAlloc(Int size, const SourceLocation*)
{
	auto* header = static_cast<CountedBlockHeader*>(malloc(size_t(size) + sizeof(CountedBlockHeader)));
	if (!header)
		return nullptr;
	*header = CountedBlockHeader{0, 0};
	return header + 1;
}

inline void* HeapAllocClear(Int size, const SourceLocation*)
{
	auto* header = static_cast<CountedBlockHeader*>(calloc(1, size_t(size) + sizeof(CountedBlockHeader)));
	return header ? header + 1 : nullptr;
}

inline void HeapFree(void* block)
{
	if (block)
		free(CountedBlockHeader::Of(block));
}

inline void* HeapRealloc(void* block, Int size, const SourceLocation*)
{
	auto* header = static_cast<CountedBlockHeader*>(
		realloc(block ? CountedBlockHeader::Of(block) : nullptr, size_t(size) + sizeof(CountedBlockHeader)));
	return header ? header + 1 : nullptr;
}

// Destroys, then frees (no weak references in these benchmarks).
inline Int HeapFreeObject(void* object, void (*destructor)(void*))
{
	destructor(object);
	HeapFree(object);
	return 0;
}

inline void InstallHeapBlocks()
{
	systemMethodTable.Alloc = &HeapAlloc;
	systemMethodTable.AllocClear = &HeapAllocClear;
	systemMethodTable.Realloc = &HeapRealloc;
	systemMethodTable.Free = &HeapFree;
	systemMethodTable.FreeObject = &HeapFreeObject;
}

} // namespace tarvo::bench
