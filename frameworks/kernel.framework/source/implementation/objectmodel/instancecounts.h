// The references that a class's instances hold on their class, counted per
// thread. Every thread that creates or releases objects owns one slot of
// each class and changes it with plain stores, so objects of one class made
// on many threads share no count word. The class's count word keeps every
// other reference; when it falls to zero the slots are folded into it, once,
// and from then on the class's instances count in the word as well.
#pragma once

#include <atomic>

#include "tarvo/countedblock.h"

namespace tarvo
{

class ClassImpl;

struct INSTANCECOUNTSTATE
{
	static constexpr Int32 OPEN = 0;
	static constexpr Int32 FOLDING = 1;
	static constexpr Int32 FOLDED = 2;
};

struct InstanceCounts
{
	// Threads beyond this many count in the class's word.
	static constexpr Int SLOTS = 16;

	// One cache line per slot: the threads' stores never meet.
	struct Slot
	{
		std::atomic<Int> _count;
		char _padding[64 - sizeof(std::atomic<Int>)];
	};

	// Read on every count: kept off the slots' lines.
	std::atomic<Int32> _state;
	char _padding[64 - sizeof(std::atomic<Int32>)];
	Slot _slots[SLOTS];
};

namespace instancecounts
{

// Set by the owner of a slot around its look at a class's state and its
// store into the slot: a fold waits for it to clear.
struct alignas(64) SlotOwner
{
	std::atomic<UInt32> _active;
};

extern SlotOwner owners[InstanceCounts::SLOTS];
// The calling thread's slot; negative: none yet, or none to be had.
extern constinit thread_local Int threadSlot;

Int TakeSlot();

// Counts on the calling thread's slot; false when the class's word must take it.
inline Bool CountOnSlot(InstanceCounts& counts, Int delta)
{
	Int slot = threadSlot;
	if (slot < 0 && (slot = TakeSlot()) < 0) [[unlikely]]
		return false;
	std::atomic<UInt32>& active = owners[slot]._active;
	active.store(1, std::memory_order_relaxed);
	// Only the compiler is held back here: a fold's process barrier orders
	// these stores and the load below against its own on the processor.
	std::atomic_signal_fence(std::memory_order_seq_cst);
	const Bool open = counts._state.load(std::memory_order_relaxed) == INSTANCECOUNTSTATE::OPEN;
	if (open) [[likely]]
	{
		std::atomic<Int>& count = counts._slots[slot]._count;
		count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
	}
	std::atomic_signal_fence(std::memory_order_seq_cst);
	active.store(0, std::memory_order_release);
	return open;
}

// A release that the class's word takes: its last hands the class to ClassImpl::Free.
void ReleaseInWord(ClassImpl* cls);

} // namespace instancecounts

// Called when the class's count word has fallen to zero: folds the slots into
// the word (the first time) and answers whether the class goes now.
Bool FoldInstanceReferences(ClassImpl* cls);

// The class's count word with its instances' references in it, as one word
// would hold them; a read racing creations and releases on other threads is
// a snapshot that may be off by those, never below the word alone.
UInt ReadClassCount(const ClassImpl* cls);

} // namespace tarvo
