#include "tarvo/weakrefservices.h"

#include "tarvo/countedblock.h"
#include "tarvo/pointerbitlock.h"

namespace tarvo
{

namespace WeakRefServices
{

Bool Set(WeakRefSlot* slot, const void* target)
{
	return weakRefServicesTable.Set(slot, target);
}

void Reset(WeakRefSlot* slot)
{
	weakRefServicesTable.Reset(slot);
}

void Move(WeakRefSlot* destination, WeakRefSlot* source)
{
	*destination = nullptr;
	weakRefServicesTable.Move(destination, source);
}

Bool Copy(WeakRefSlot* destination, const WeakRefSlot* source)
{
	*destination = nullptr;
	return weakRefServicesTable.Copy(destination, source);
}

} // namespace WeakRefServices

void AssignWeakTarget(WeakRefSlot* slot, const void* target)
{
	if (*slot)
		WeakRefServices::Reset(slot);
	*slot = nullptr;
	if (target)
		// Out of memory leaves the slot empty, which reads as a target that is gone.
		static_cast<void>(WeakRefServices::Set(slot, target));
}

namespace
{

// Adds a reference unless the count (low bits aside) has reached zero.
Bool TryAddReference(const void* block)
{
	std::atomic_ref<UInt> count = CountedBlockHeader::Of(block)->Count();
	UInt value = count.load(std::memory_order_relaxed);
	while ((value & ~CountedBlockHeader::FLAG_BITS) >= CountedBlockHeader::COUNT_STEP)
		if (count.compare_exchange_weak(value, value + CountedBlockHeader::COUNT_STEP, std::memory_order_acquire, std::memory_order_relaxed))
			return true;
	return false;
}

} // namespace

void* WeakRef::Get(const WeakRefSlot* slot)
{
	void* entry = *slot;
	if (!entry)
		return nullptr;
	// The entry's first word: the target with bit 0 as the entry's lock.
	std::atomic_ref<UInt> targetWord(*static_cast<UInt*>(entry));
	const UInt target = PointerBitLock::LockWord(targetWord);
	void* result = nullptr;
	if (target && TryAddReference(reinterpret_cast<const void*>(target)))
		result = reinterpret_cast<void*>(target);
	PointerBitLock::UnlockWord(targetWord, target);
	return result;
}

} // namespace tarvo
