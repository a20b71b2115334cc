#include "implementation/objectmodel/instancecounts.h"

#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "sys_linux/processbarrier.h"
#include "tarvo/baseref.h"
#include "tarvo/cpuyield.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int SLOTS = InstanceCounts::SLOTS;
constexpr Int NO_SLOT_YET = -1;
constexpr Int NO_SLOT = -2;
constexpr UInt SHARED_CLOSED = 1;
constexpr UInt SHARED_STEP = 2;

std::atomic<UInt> takenSlots{0};

// Gives the slot back when the thread ends; later counts of the thread go
// to the shared parts. What the slot holds stays: the next owner adds to it.
struct SlotRelease
{
	Int _slot;
	~SlotRelease()
	{
		instancecounts::threadSlotLine = NO_SLOT;
		takenSlots.fetch_and(~(UInt(1) << _slot), std::memory_order_release);
	}
};

Int SharedInstances(UInt shared)
{
	return Int(shared) >> 1;
}

// After this no slot owner is inside a count that read the class as open:
// each has either finished its store or will see the class folding.
void WaitForSlotOwners(InstanceCounts& counts)
{
	// No slot is handed out without the barrier.
	if (!EnableProcessBarrier())
		return;
	IssueProcessBarrier();
	for (Int slot = 0; slot < SLOTS; ++slot)
	{
		CpuYield yield;
		while (counts.Active(slot).load(std::memory_order_acquire) != 0)
			yield.Step();
	}
}

} // namespace

namespace instancecounts
{

constinit thread_local Int threadSlotLine = NO_SLOT_YET;

namespace
{

// The line offset of the calling thread's slot, taken now if it has none yet.
Int TakeSlot()
{
	if (threadSlotLine != NO_SLOT_YET)
		return threadSlotLine;
	threadSlotLine = NO_SLOT;
	// Without the barrier a fold could not know when a slot's store is done.
	if (!EnableProcessBarrier())
		return NO_SLOT;
	UInt taken = takenSlots.load(std::memory_order_relaxed);
	for (;;)
	{
		const UInt free = ~taken & ((UInt(1) << SLOTS) - 1);
		if (free == 0)
			return NO_SLOT;
		const Int slot = __builtin_ctzll(free);
		if (takenSlots.compare_exchange_weak(taken, taken | (UInt(1) << slot), std::memory_order_acquire))
		{
			thread_local SlotRelease release{slot};
			threadSlotLine = InstanceCounts::LineOffset(slot);
			return threadSlotLine;
		}
	}
}

// Counts in the shared part; false once it is closed.
Bool CountShared(InstanceCounts& counts, Bool release)
{
	UInt shared = counts._shared.load(std::memory_order_relaxed);
	do
		if (shared & SHARED_CLOSED)
			return false;
	while (!counts._shared.compare_exchange_weak(shared, release ? shared - SHARED_STEP : shared + SHARED_STEP));
	return true;
}

} // namespace

Bool CountWithoutSlot(ClassImpl* cls, Bool release)
{
	const Int line = TakeSlot();
	return line >= 0 ? CountInSlot(cls->_instanceCounts, line, release) : CountShared(cls->_instanceCounts, release);
}

void ReleaseInWord(ClassImpl* cls)
{
	ReleaseClassRef(cls);
}

void ReleaseWithoutSlot(ClassImpl* cls)
{
	if (!CountWithoutSlot(cls, true))
		ReleaseInWord(cls);
}

} // namespace instancecounts

Bool FoldInstanceReferences(ClassImpl* cls)
{
	InstanceCounts& counts = cls->_instanceCounts;
	auto word = CountedBlockHeader::Of(cls)->Count();
	// The last release left the guard in the word in the step that took its
	// reference: no release of an instance counted in the word, and no
	// reference taken through an instance and dropped, can meet zero before
	// the fold has added the instances.
	Int32 state = INSTANCECOUNTSTATE::OPEN;
	if (!counts._state.compare_exchange_strong(state, INSTANCECOUNTSTATE::FOLDING))
	{
		// Folded before: the instances are in the word, and this release was
		// its last unless the guard leaves something.
		const UInt left = word.fetch_sub(CLASS_FOLD_GUARD) - CLASS_FOLD_GUARD;
		return (left & ~CountedBlockHeader::FLAG_BITS) == 0;
	}
	Int instances = SharedInstances(counts._shared.fetch_or(SHARED_CLOSED));
	WaitForSlotOwners(counts);
	for (Int slot = 0; slot < SLOTS; ++slot)
		instances += Int(counts.Created(slot).load(std::memory_order_relaxed) - counts.Released(slot).load(std::memory_order_relaxed));
	counts._state.store(INSTANCECOUNTSTATE::FOLDED);
	const UInt change = UInt(instances) * CountedBlockHeader::COUNT_STEP - CLASS_FOLD_GUARD;
	return ((word.fetch_add(change) + change) & ~CountedBlockHeader::FLAG_BITS) == 0;
}

UInt ReadClassCount(const ClassImpl* cls)
{
	const InstanceCounts& counts = cls->_instanceCounts;
	auto word = CountedBlockHeader::Of(cls)->Count();
	CpuYield yield;
	for (;;)
	{
		const Int32 state = counts._state.load();
		// Without the guard of a last release whose fold has yet to start.
		const UInt own = word.load() & (CLASS_FOLD_GUARD - 1);
		if (state == INSTANCECOUNTSTATE::FOLDED)
			return own;
		if (state == INSTANCECOUNTSTATE::OPEN)
		{
			// Creations are read before releases: an instance counted here
			// was live at the moment between the two passes.
			UInt created = 0;
			for (Int slot = 0; slot < SLOTS; ++slot)
				created += counts.Created(slot).load();
			const Int shared = SharedInstances(counts._shared.load());
			UInt released = 0;
			for (Int slot = 0; slot < SLOTS; ++slot)
				released += counts.Released(slot).load();
			if (counts._state.load() == INSTANCECOUNTSTATE::OPEN)
			{
				const Int instances = Int(created - released) + shared;
				return instances > 0 ? own + UInt(instances) * CountedBlockHeader::COUNT_STEP : own;
			}
		}
		// A fold is under way: it is short, and its end gives the word alone.
		yield.Step();
	}
}

} // namespace tarvo
