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
// under `lock`. `fullness` is raised each time the count reaches or leaves
// the capacity, so it is odd while the cache is full: a thread that
// withdraws its queued add learns from two equal even reads that the cache
// had room in between. The lock word every arrival exchanges, the count and
// the entries lie on lines of their own.
struct LargeBlockCache
{
	alignas(64) QueuedLock lock;
	alignas(64) Int count = 0;
	std::atomic<UInt> fullness{0};
	alignas(64) CacheEntry entries[CAPACITY]{};
};

constinit LargeBlockCache cache;
constinit std::atomic<Int> budget{LARGE_BLOCK_CACHE_BUDGET};

// A queued add (values: block, size, tick, state) is run by the holder or
// withdrawn by its own thread, whichever comes first.
enum AddState : UInt
{
	ADD_QUEUED,
	ADD_RUN,
	ADD_WITHDRAWN,
};

// The add this thread queued last in a request slot of its record, while
// nothing else was queued after it by this thread; and the slot of the add
// it is queuing now, which no one can withdraw while this thread runs it.
constinit thread_local QueuedRequest* queuedAdd = nullptr;
constinit thread_local QueuedRequest* addBeingQueued = nullptr;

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

std::atomic_ref<UInt> StateOf(QueuedRequest* add)
{
	return std::atomic_ref<UInt>(add->values[3]);
}

void SetCount(Int count)
{
	if ((count == CAPACITY) != (cache.count == CAPACITY))
		cache.fullness.store(cache.fullness.load(std::memory_order_relaxed) + 1);
	cache.count = count;
}

void RemoveEntry(Int index)
{
	const Int count = cache.count - 1;
	memmove(&cache.entries[index], &cache.entries[index + 1], size_t(count - index) * sizeof(CacheEntry));
	SetCount(count);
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
	cache.entries[cache.count] = {block, size, tick};
	SetCount(cache.count + 1);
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

// values: block, its size, tick, state.
void AddRequest(void* argument)
{
	auto* request = static_cast<QueuedRequest*>(argument);
	if (request == addBeingQueued)
		StateOf(request).store(ADD_RUN, std::memory_order_relaxed);
	else
	{
		// A withdrawn add is skipped without taking its line for writing.
		if (StateOf(request).load() == ADD_WITHDRAWN)
			return;
		UInt queued = ADD_QUEUED;
		if (!StateOf(request).compare_exchange_strong(queued, ADD_RUN))
			return;
	}
	const UInt* values = request->values;
	Add(Pointer<void>(values[0]), Int(values[1]), Int(values[2]));
}

// values: size, where the block found goes.
void TakeRequest(void* argument)
{
	const UInt* values = static_cast<QueuedRequest*>(argument)->values;
	*Pointer<void*>(values[1]) = Take(Int(values[0]));
}

// values: a withdrawn add's block, size and tick, then the take's size and
// where the block found goes: the add runs late, right before the take.
void AddAndTakeRequest(void* argument)
{
	const UInt* values = static_cast<QueuedRequest*>(argument)->values;
	Add(Pointer<void>(values[0]), Int(values[1]), Int(values[2]));
	*Pointer<void*>(values[4]) = Take(Int(values[3]));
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
// or no record yet) the request waits on the stack. Returns the slot used.
QueuedRequest* Submit(Bool wait, void (*callback)(void* request), std::initializer_list<UInt> values)
{
	queuedAdd = nullptr;
	QueuedRequest* slot = wait ? nullptr : memoryServiceHooks.TakeRequestSlot();
	addBeingQueued = callback == &AddRequest ? slot : nullptr;
	SubmitQueuedRequest(cache.lock, slot, callback, values, budget.load(std::memory_order_relaxed));
	addBeingQueued = nullptr;
	return slot;
}

// The thread's own add of a block of exactly `size` bytes, still queued,
// comes back to it without waiting for the lock: added last and taken at
// once, no block fits better, and the entries stay as they were. The take
// goes ahead of other threads' queued requests, never of the thread's own.
// That holds only while the cache has room for the add: when it may have
// been full since the first look, the add runs late, right before the take.
// False when there was no such add to withdraw.
Bool TakeBackQueuedAdd(Int size, void** taken)
{
	QueuedRequest* add = queuedAdd;
	// A record that ended took its slots along.
	if (!add || !memoryServiceHooks.IsOwnRequestSlot(add) || add->callback != &AddRequest || Int(add->values[1]) != size ||
		StateOf(add).load() != ADD_QUEUED)
		return false;
	const UInt before = cache.fullness.load();
	if (before % 2 != 0)
		return false;
	UInt queued = ADD_QUEUED;
	if (!StateOf(add).compare_exchange_strong(queued, ADD_WITHDRAWN))
		return false;
	const UInt* values = add->values;
	if (cache.fullness.load() == before && IsSwitchedOn())
	{
		queuedAdd = nullptr;
		*taken = Pointer<void>(values[0]);
		return true;
	}
	Submit(true, &AddAndTakeRequest, {values[0], values[1], values[2], UInt(size), Word(taken)});
	return true;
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
	if (!TakeBackQueuedAdd(size, &block))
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
	QueuedRequest* slot = Submit(false, &AddRequest, {Word(block), size, UInt(GetEpoch()), ADD_QUEUED});
	// Mostly the lock was idle and the add has run already.
	if (slot && StateOf(slot).load() == ADD_QUEUED)
		queuedAdd = slot;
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
