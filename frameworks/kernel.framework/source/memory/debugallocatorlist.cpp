/*
 * Keeps pointers to the live debug allocators in one growing array under a spinlock. Unregistering
 * clears an entry without closing the gap, so readers using DebugAllocatorListScope must expect
 * null entries, and the array is freed once none is left. The scope holds the same lock, which
 * keeps count and entries stable while they are walked.
 */
#include "memory/debugallocatorlist.h"

#include "memory/memoryhooks.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr Int GROWTH_STEP = 16;

struct DebugAllocatorList
{
	Spinlock lock;
	DebugAllocator** entries = nullptr;
	Int count = 0;
	Int capacity = 0;
};

constinit DebugAllocatorList list;

// One and a half times, rounded up to a multiple of 16 entries.
Bool Grow()
{
	Int grown = (list.capacity * 3 / 2 + GROWTH_STEP - 1) / GROWTH_STEP * GROWTH_STEP;
	// A capacity of 0 rounds to 0 and needs this step to reach 16; after that come 32, 48 and 80.
	if (grown == list.capacity)
		grown += GROWTH_STEP;
	auto* entries = static_cast<DebugAllocator**>(systemHeap.Realloc(list.entries, size_t(grown) * sizeof(DebugAllocator*)));
	// A failed Realloc leaves the old array valid, so the list stays as it was.
	if (!entries)
		return false;
	list.entries = entries;
	list.capacity = grown;
	return true;
}

} // namespace

void RegisterDebugAllocator(DebugAllocator* allocator)
{
	ScopedLock<Spinlock> guard(list.lock);
	if (list.count == list.capacity && !Grow())
	{
		TARVO_STOP("Stop: This cannot happen at program start");
		return;
	}
	list.entries[list.count++] = allocator;
}

void UnregisterDebugAllocator(DebugAllocator* allocator)
{
	ScopedLock<Spinlock> guard(list.lock);
	Bool anyLeft = false;
	for (Int i = 0; i < list.count; ++i)
	{
		if (list.entries[i] == allocator)
			list.entries[i] = nullptr;
		anyLeft = anyLeft || list.entries[i];
	}
	if (anyLeft)
		return;
	systemHeap.Free(list.entries);
	list.entries = nullptr;
	list.count = 0;
	list.capacity = 0;
}

DebugAllocatorListScope::DebugAllocatorListScope()
{
	list.lock.Lock();
}

DebugAllocatorListScope::~DebugAllocatorListScope()
{
	list.lock.Unlock();
}

Int DebugAllocatorListScope::GetCount() const
{
	return list.count;
}

DebugAllocator* DebugAllocatorListScope::Get(Int index) const
{
	// The index is not checked; it must be below GetCount.
	return list.entries[index];
}

} // namespace tarvo
