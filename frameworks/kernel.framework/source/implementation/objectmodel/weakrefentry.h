// The record behind a block's weak references and destruction callbacks. It
// hangs off the block's allocator word (bit 0 set, the rest its address);
// the allocator word's earlier value waits in the entry's own count word.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

struct WeakRefEntry
{
	// The target with bit 0 as the entry's lock; 0 once the target is gone.
	// Read and written only atomically: the core's weak read locks it too.
	UInt _target;
	// {0, 0}: no callback; {function, data}: one; {CALLBACK_LIST, list}: more.
	UInt _callback;
	UInt _callbackData;
	// Inline form while in [-256, -1]: count + 256 slots in _slots[1..2].
	// Heap form: {array, count, capacity}.
	Int _slots[3];

	std::atomic_ref<UInt> Target() { return std::atomic_ref<UInt>(_target); }

	static constexpr UInt CALLBACK_LIST = ~UInt(0);
	static constexpr Int INLINE_EMPTY = -256;
};

static_assert(sizeof(WeakRefEntry) == 48);

// More than one destruction callback: two pairs of inner room, then the pair
// array (the inner room at first), its count and capacity.
struct WeakRefCallbackList
{
	UInt _room[4];
	UInt* _pairs;
	Int _count;
	Int _capacity;
};

static_assert(sizeof(WeakRefCallbackList) == 56);

} // namespace tarvo
