/*
 * Keeps three growable lists of observer pointers, one per notification type, and calls their
 * entries in the order they were added. AddMemoryObserver picks the list by number, AddObserver
 * appends to it and Signal walks it; Clear empties it and also does the destructor's work. One
 * spinlock per list guards the array, its count and its capacity.
 */
#include "memory/memorynotification.h"

#include "memory/memoryhooks.h"

namespace tarvo
{

constinit MemoryNotification allocationFailed;
constinit MemoryNotification allocationFailedAgain;
constinit MemoryNotification memoryLimitReached;

MemoryNotification::~MemoryNotification()
{
	Clear();
}

Bool MemoryNotification::AddObserver(MemoryObserver* observer)
{
	if (!observer)
		return false;
	ScopedLock<Spinlock> guard(_lock);
	if (_count == _capacity)
	{
		// The entry array comes from the C heap: observers may be added while
		// the allocators themselves are short of memory.
		const Int capacity = _capacity ? _capacity * 2 : 8;
		// The members change only on success, so a failed growth keeps the old array and its
		// observers; the capacity runs 8, 16, 32.
		auto* entries = static_cast<MemoryObserver**>(systemHeap.Realloc(_entries, size_t(capacity) * sizeof(MemoryObserver*)));
		if (!entries)
			return false;
		_entries = entries;
		_capacity = capacity;
	}
	_entries[_count++] = observer;
	return true;
}

void MemoryNotification::Signal(Int value)
{
	ScopedLock<Spinlock> guard(_lock);
	for (Int i = 0; i < _count; ++i)
		_entries[i]->notify(_entries[i], value);
}

void MemoryNotification::Clear()
{
	MemoryObserver** entries = nullptr;
	Int count = 0;
	{
		// Detaching the array first leaves an empty, usable list, so a second Clear finds nothing
		// to release again.
		ScopedLock<Spinlock> guard(_lock);
		entries = _entries;
		count = _count;
		_entries = nullptr;
		_count = 0;
		_capacity = 0;
	}
	// Released outside the lock: a release may allocate or free.
	for (Int i = 0; i < count; ++i)
		if (entries[i]->release)
			entries[i]->release(entries[i]);
	systemHeap.Free(entries);
}

Bool AddMemoryObserver(Int type, MemoryObserver* observer)
{
	switch (MEMORYNOTIFICATION(type))
	{
		case MEMORYNOTIFICATION::ALLOCATION_FAILED:
			return allocationFailed.AddObserver(observer);
		case MEMORYNOTIFICATION::ALLOCATION_FAILED_AGAIN:
			return allocationFailedAgain.AddObserver(observer);
		case MEMORYNOTIFICATION::MEMORY_LIMIT_REACHED:
			return memoryLimitReached.AddObserver(observer);
	}
	return false;
}

} // namespace tarvo
