#include "memory/largeblockcache.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "memory/memoryhooks.h"
#include "memory/queuedlock.h"
#include "memory/systemallocator.h"
#include "implementation/kernelmodule.h"
#include "tarvo/configuration.h"
#include "thread/epoch.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_memoryLargeBlockCache =
	DeclareConfigBool("g_memoryLargeBlockCache", &g_memoryLargeBlockCache, true, 1, "Caches repeatedly used large memory blocks.");

namespace
{

constexpr Int CAPACITY = 256;
// A block cached at tick c is dropped by a trim at a tick above c + 2.
constexpr Int AGE_LIMIT = 2;

// The block's system size rides along, so that a search under the lock
// reads no block header another thread wrote last.
struct CacheEntry
{
	void* block;
	Int size;
	Int tick;
};

// The entries are touched only by the requests, which run one at a time
// under `lock`, in the order they were queued: which block a take gets
// depends on every free queued before it, whichever thread queued it. The
// lock word every arrival exchanges, the count and the entries lie on lines
// of their own.
struct LargeBlockCache
{
	alignas(64) QueuedLock lock;
	alignas(64) Int count = 0;
	alignas(64) CacheEntry entries[CAPACITY]{};
};

constinit LargeBlockCache cache;
constinit std::atomic<Int> budget{LARGE_BLOCK_CACHE_BUDGET};

// The switch is a configuration variable that the memory end clears while
// other threads free.
Bool IsSwitchedOn()
{
	return std::atomic_ref<Bool>(g_memoryLargeBlockCache).load(std::memory_order_relaxed);
}

void FreeToSystem(void* block)
{
	GetStaticSystemAllocator().Free(block);
}

template <typename T>
T* Pointer(UInt word)
{
	return reinterpret_cast<T*>(word);
}

template <typename T>
UInt Word(T* pointer)
{
	return reinterpret_cast<UInt>(pointer);
}

void RemoveEntry(Int index)
{
	const Int count = --cache.count;
	if (index < count)
		memmove(&cache.entries[index], &cache.entries[index + 1], size_t(count - index) * sizeof(CacheEntry));
}

// A block freed after the switch-off was queued before it; it must not stay
// behind the memory end's trim.
void Add(void* block, Int size, Int tick)
{
	if (cache.count == CAPACITY || !IsSwitchedOn())
	{
		FreeToSystem(block);
		return;
	}
	cache.entries[cache.count++] = {block, size, tick};
}

void* Take(Int size)
{
	Int found = -1;
	Int foundSize = 0;
	for (Int i = 0; i < cache.count; ++i)
	{
		const Int blockSize = cache.entries[i].size;
		// A small request must not pin a block of more than twice its size.
		if (blockSize >= size && size >= blockSize / 2 && (found < 0 || blockSize <= foundSize))
		{
			found = i;
			foundSize = blockSize;
		}
	}
	if (found < 0)
		return nullptr;
	void* block = cache.entries[found].block;
	RemoveEntry(found);
	return block;
}

// values: block, its size, tick.
void AddRequest(void* argument)
{
	const UInt* values = static_cast<QueuedRequest*>(argument)->values;
	Add(Pointer<void>(values[0]), Int(values[1]), Int(values[2]));
}

// values: size, where the block found goes.
void TakeRequest(void* argument)
{
	const UInt* values = static_cast<QueuedRequest*>(argument)->values;
	*Pointer<void*>(values[1]) = Take(Int(values[0]));
}

// values: all, the tick of the request.
void TrimRequest(void* argument)
{
	const UInt* values = static_cast<QueuedRequest*>(argument)->values;
	const Bool all = values[0] != 0;
	const Int now = Int(values[1]);
	for (Int i = cache.count; i-- > 0;)
	{
		if (!all && cache.entries[i].tick + AGE_LIMIT >= now)
			continue;
		void* block = cache.entries[i].block;
		RemoveEntry(i);
		FreeToSystem(block);
	}
}

// values: where the sum goes.
void CountRequest(void* argument)
{
	const UInt* values = static_cast<QueuedRequest*>(argument)->values;
	UInt bytes = 0;
	for (Int i = 0; i < cache.count; ++i)
		bytes += UInt(cache.entries[i].size);
	*Pointer<UInt>(values[0]) = bytes;
}

// Without a free request slot (none left, a record shared by many threads,
// or no record yet) the request waits on the stack.
void Submit(Bool wait, void (*callback)(void* request), std::initializer_list<UInt> values)
{
	QueuedRequest* slot = wait ? nullptr : memoryServiceHooks.TakeRequestSlot();
	SubmitQueuedRequest(cache.lock, slot, callback, values, budget.load(std::memory_order_relaxed));
}

// At exit nothing stays cached, and later frees go straight to the system.
struct EmptyAtExit
{
	~EmptyAtExit()
	{
		SwitchOffLargeBlockCache();
		TrimLargeBlockCache(true);
	}
};

EmptyAtExit emptyAtExit;

} // namespace

void* TakeCachedBlock(Int size)
{
	if (!IsSwitchedOn())
		return nullptr;
	void* block = nullptr;
	Submit(true, &TakeRequest, {UInt(size), Word(&block)});
	return block;
}

void CacheLargeBlock(void* block)
{
	if (!IsSwitchedOn())
	{
		FreeToSystem(block);
		return;
	}
	const UInt size = UInt(GetStaticSystemAllocator().GetBlockSize(block));
	Submit(false, &AddRequest, {Word(block), size, UInt(GetEpoch())});
}

void TrimLargeBlockCache(Bool all)
{
	Submit(all, &TrimRequest, {UInt(all), UInt(GetEpoch())});
}

UInt CachedLargeBlockBytes()
{
	if (!IsSwitchedOn())
		return 0;
	UInt bytes = 0;
	Submit(true, &CountRequest, {Word(&bytes)});
	return bytes;
}

void SwitchOffLargeBlockCache()
{
	std::atomic_ref<Bool>(g_memoryLargeBlockCache).store(false, std::memory_order_relaxed);
}

void SetLargeBlockCacheBudget(Int value)
{
	budget.store(value, std::memory_order_relaxed);
}

} // namespace tarvo
