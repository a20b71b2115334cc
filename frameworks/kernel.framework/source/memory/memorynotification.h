// The three memory notifications: observers run on the allocating thread,
// inside the allocation, when memory runs short or the limit is reached.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

// An observer record. Without a release function it stays owned by whoever
// added it; with one, the list owns it and releases it when it is cleared.
struct MemoryObserver
{
	void (*notify)(MemoryObserver* observer, Int value);
	void (*release)(MemoryObserver* observer) = nullptr;
};

class MemoryNotification
{
public:
	constexpr MemoryNotification() = default;
	~MemoryNotification();
	MemoryNotification(const MemoryNotification&) = delete;
	MemoryNotification& operator=(const MemoryNotification&) = delete;

	// False when the observer list cannot grow.
	Bool AddObserver(MemoryObserver* observer);
	// Calls every observer with `value` under the notification's lock.
	void Signal(Int value);
	// Drops every observer (releasing those the list owns) and frees the entry array.
	void Clear();

	Int GetObserverCount() const { return _count; }

private:
	MemoryObserver** _entries = nullptr;
	Int _count = 0;
	Int _capacity = 0;
	Spinlock _lock;
};

enum class MEMORYNOTIFICATION : Int
{
	ALLOCATION_FAILED = 0,
	ALLOCATION_FAILED_AGAIN = 1,
	MEMORY_LIMIT_REACHED = 2,
};

extern MemoryNotification allocationFailed;
extern MemoryNotification allocationFailedAgain;
extern MemoryNotification memoryLimitReached;

// Observer types 0, 1 and 2 in that order; other types are refused.
Bool AddMemoryObserver(Int type, MemoryObserver* observer);

} // namespace tarvo
