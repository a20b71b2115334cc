// The references that a class's instances hold on their class. While the
// class's own count word has references (its definition, its callers), the
// instances count in parts: one per thread, changed by that thread with
// plain stores, so objects of one class made on many threads share no word,
// and one shared part for threads that have no slot. When the word's last
// reference goes (its release leaves the fold's guard in the word instead of
// zero) the parts are folded into it, once; from then on every instance
// counts in the word, and its last release frees the class.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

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
	// Threads beyond this many count in the shared part.
	static constexpr Int SLOTS = 16;
	static constexpr Int LINE_WORDS = 64 / Int(sizeof(std::atomic<UInt>));

	// Read on every count: kept off the lines that change.
	std::atomic<Int32> _state;
	char _statePadding[64 - sizeof(std::atomic<Int32>)];
	// Instances counted by threads without a slot, in units of 2; bit 0
	// closes the part once the fold has taken it.
	std::atomic<UInt> _shared;
	char _sharedPadding[64 - sizeof(std::atomic<UInt>)];
	// A cache line per slot, its first two words the slot's creations and
	// releases, which only grow, so that a reader can bound what a sum taken
	// while they change may be off by. The class record has no line
	// alignment: the slots start at the first line boundary inside, or the
	// counts of neighbouring threads would share lines.
	std::atomic<UInt> _slotWords[(SLOTS + 1) * LINE_WORDS];

	// The words of a slot's line.
	static constexpr Int CREATED = 0;
	static constexpr Int RELEASED = 1;
	// Set by the slot's owner around its look at the state and its store
	// into the slot, on the line it writes anyway: a fold waits for it to
	// clear.
	static constexpr Int ACTIVE = 2;

	// The offset of a slot's line from the first slot's.
	static constexpr Int LineOffset(Int slot) { return slot * LINE_WORDS * Int(sizeof(std::atomic<UInt>)); }

	std::atomic<UInt>* Line(Int lineOffset) { return reinterpret_cast<std::atomic<UInt>*>(FirstLineAddress() + UInt(lineOffset)); }
	const std::atomic<UInt>* Line(Int lineOffset) const
	{
		return reinterpret_cast<const std::atomic<UInt>*>(FirstLineAddress() + UInt(lineOffset));
	}
	std::atomic<UInt>& Created(Int slot) { return Line(LineOffset(slot))[CREATED]; }
	std::atomic<UInt>& Released(Int slot) { return Line(LineOffset(slot))[RELEASED]; }
	std::atomic<UInt>& Active(Int slot) { return Line(LineOffset(slot))[ACTIVE]; }
	const std::atomic<UInt>& Created(Int slot) const { return Line(LineOffset(slot))[CREATED]; }
	const std::atomic<UInt>& Released(Int slot) const { return Line(LineOffset(slot))[RELEASED]; }

private:
	// The address rounded up: two instructions on every count, where the
	// distance to the boundary as an index took six.
	UInt FirstLineAddress() const { return (reinterpret_cast<UInt>(&_slotWords[0]) + 63) & ~UInt(63); }
};

namespace instancecounts
{

// The calling thread's slot as the offset of its line
// (InstanceCounts::LineOffset); negative: none yet, or none to be had.
// Local-exec (the kernel is linked into the program only): a read is one
// instruction, not a look-up of the variable first.
extern constinit thread_local Int threadSlotLine __attribute__((tls_model("local-exec")));

// Counts one creation or release of an instance in the calling thread's
// slot, given by its line; false when the class's word must take it.
inline Bool CountInSlot(InstanceCounts& counts, Int line, Bool release)
{
	std::atomic<UInt>* const words = counts.Line(line);
	std::atomic<UInt>& active = words[InstanceCounts::ACTIVE];
	active.store(1, std::memory_order_relaxed);
	// Only the compiler is held back here: a fold's process barrier orders
	// this store and the load below against its own on the processor.
	std::atomic_signal_fence(std::memory_order_seq_cst);
	const Bool open = counts._state.load(std::memory_order_relaxed) == INSTANCECOUNTSTATE::OPEN;
	if (open) [[likely]]
	{
		std::atomic<UInt>& count = words[release ? InstanceCounts::RELEASED : InstanceCounts::CREATED];
		count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	}
	active.store(0, std::memory_order_release);
	return open;
}

// CountInSlot for a thread that has no slot yet (it takes one) or none to be
// had (it counts in the shared part).
Bool CountWithoutSlot(ClassImpl* cls, Bool release);

// A release that the class's word takes: its last hands the class to Free.
void ReleaseInWord(ClassImpl* cls);

// A release counted through CountWithoutSlot, or in the word.
void ReleaseWithoutSlot(ClassImpl* cls);

} // namespace instancecounts

// Called when the class's last reference in its word has gone and left the
// guard there: folds the parts into the word (the first time) and answers
// whether the class goes now.
Bool FoldInstanceReferences(ClassImpl* cls);

// The class's count word as one word holding its instances' references as
// well would read. A read racing creations and releases on other threads is
// never below the word alone and never above the word with the instances
// live at one moment during the read; at rest it is exact.
UInt ReadClassCount(const ClassImpl* cls);

} // namespace tarvo
