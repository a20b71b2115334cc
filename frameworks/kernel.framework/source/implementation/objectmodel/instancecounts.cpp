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

using namespace instancecounts;

constexpr Int SLOTS = InstanceCounts::SLOTS;
constexpr Int NO_SLOT_YET = -1;
constexpr Int NO_SLOT = -2;
// Held by a fold while it runs, so that nothing reaching the word meanwhile
// (references taken from an instance, instances counted in the word) can
// bring it to zero.
constexpr UInt FOLD_GUARD = UInt(1) << 50;

std::atomic<UInt> takenSlots{0};

void ReturnSlot(Int slot)
{
	takenSlots.fetch_and(~(UInt(1) << slot), std::memory_order_release);
}

// Gives the slot back when the thread ends; later releases on the thread
// count in the class's word.
struct SlotRelease
{
	Int _slot;
	~SlotRelease()
	{
		ReturnSlot(_slot);
		threadSlot = NO_SLOT;
	}
};

Int SumOfSlots(const InstanceCounts& counts)
{
	Int sum = 0;
	for (const InstanceCounts::Slot& slot : counts._slots)
		sum += slot._count.load(std::memory_order_relaxed);
	return sum;
}

} // namespace

namespace instancecounts
{

SlotOwner owners[SLOTS];
constinit thread_local Int threadSlot = NO_SLOT_YET;

Int TakeSlot()
{
	if (threadSlot != NO_SLOT_YET)
		return threadSlot;
	threadSlot = NO_SLOT;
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
			threadSlot = slot;
			return slot;
		}
	}
}

void ReleaseInWord(ClassImpl* cls)
{
	ReleaseClassRef(cls);
}

} // namespace instancecounts

Bool FoldInstanceReferences(ClassImpl* cls)
{
	InstanceCounts& counts = cls->_instanceCounts;
	Int32 state = INSTANCECOUNTSTATE::OPEN;
	if (!counts._state.compare_exchange_strong(state, INSTANCECOUNTSTATE::FOLDING))
		// While another thread folds, the fold decides; once folded, the word alone does.
		return state == INSTANCECOUNTSTATE::FOLDED;
	auto word = CountedBlockHeader::Of(cls)->Count();
	word.fetch_add(FOLD_GUARD);
	// No slot was ever handed out without the barrier.
	if (EnableProcessBarrier())
		IssueProcessBarrier();
	for (SlotOwner& owner : owners)
	{
		CpuYield yield;
		while (owner._active.load(std::memory_order_acquire) != 0)
			yield.Step();
	}
	const Int instances = SumOfSlots(counts);
	counts._state.store(INSTANCECOUNTSTATE::FOLDED);
	const UInt after = word.fetch_add(UInt(instances) * CountedBlockHeader::COUNT_STEP - FOLD_GUARD) +
		UInt(instances) * CountedBlockHeader::COUNT_STEP - FOLD_GUARD;
	return (after & ~CountedBlockHeader::FLAG_BITS) == 0;
}

UInt ReadClassCount(const ClassImpl* cls)
{
	const InstanceCounts& counts = cls->_instanceCounts;
	const Int32 state = counts._state.load();
	UInt word = CountedBlockHeader::Of(cls)->Count().load();
	if (word >= FOLD_GUARD)
		word -= FOLD_GUARD;
	if (state == INSTANCECOUNTSTATE::FOLDED)
		return word;
	const Int instances = SumOfSlots(counts);
	return instances > 0 ? word + UInt(instances) * CountedBlockHeader::COUNT_STEP : word;
}

} // namespace tarvo
