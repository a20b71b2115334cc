// Freed large blocks of the slot allocators, kept for a few memory ticks and
// handed out again for requests of a similar size, so that blocks freed and
// allocated in turn do not go to the C heap each time. One process-wide cache
// whose requests run one at a time under a combining lock: a freeing thread
// leaves its request in a request slot of its thread record and goes on.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Configuration key: false frees every large block at once.
extern Bool g_memoryLargeBlockCache;

// A cached block of `size` to 2 x `size` bytes (the smallest that fits), taken
// out of the cache; null when none fits or the cache is off.
void* TakeCachedBlock(Int size);
// Keeps a large block (a system block) or, with the cache off or full, frees it.
void CacheLargeBlock(void* block);
// all = false: frees the blocks cached more than two ticks ago, without
// waiting; all = true: frees every block before it returns, also with the
// cache off.
void TrimLargeBlockCache(Bool all);
// The system sizes of the cached blocks added up; 0 with the cache off.
UInt CachedLargeBlockBytes();
// For good: from now on large blocks are freed at once.
void SwitchOffLargeBlockCache();

// How many requests a thread runs for others in one batch on the cache's
// lock; tests narrow it to make hand-overs frequent.
inline constexpr Int LARGE_BLOCK_CACHE_BUDGET = 32;
void SetLargeBlockCacheBudget(Int budget);

} // namespace tarvo
