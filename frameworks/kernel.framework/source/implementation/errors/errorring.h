// The ring of a thread's last errors: a field of every thread context, reserved
// when the context is made, so a hand-over never allocates.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

struct ErrorRing
{
	static constexpr Int CAPACITY = 32;

	// Each slot holds a strong reference or null.
	ErrorInterface* _slots[CAPACITY]{};
	// Slots made so far: grows to CAPACITY and stays there.
	std::atomic<Int> _count{0};
	// Raised by one per hand-over; the slot written is _writeIndex mod CAPACITY.
	std::atomic<UInt> _writeIndex{0};
	Spinlock _lock;
};

} // namespace tarvo
