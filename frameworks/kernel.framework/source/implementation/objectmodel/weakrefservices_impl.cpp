/*
 * Tracks, for each counted block, the slots that refer to it weakly and the callbacks to run on
 * its destruction. The first weak reference or callback attaches an entry to the block's header
 * with an atomic exchange; after that, slots and callbacks change only under the lock bit in the
 * entry's target word. When the block is being destroyed, ClearWeakReferences zeroes that word,
 * runs the callbacks and either frees the entry or leaves it to the remaining slots. The functions
 * are published through a table of method slots filled in during static initialization.
 */
#include "implementation/objectmodel/weakrefservices_impl.h"

#include <new>

#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/objectmodel/weakrefslotlist.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/pointerbitlock.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation CALLBACK_LIST_LOCATION{__FILE__, 76, nullptr};
constexpr SourceLocation ENTRY_LOCATION{__FILE__, 126, nullptr};

std::atomic_ref<UInt> FlagsWord(const void* block)
{
	return CountedBlockHeader::Of(block)->AllocatorWord();
}

// The entry's own count word keeps the target's flags word from before.
UInt& SavedFlags(WeakRefEntry* entry)
{
	return CountedBlockHeader::Of(entry)->_countWord;
}

// The acquire load pairs with the exchange in FindOrCreateEntry, so a thread that sees bit 0 also
// sees the filled entry. A word of 0x1001 means an entry at 0x1000.
WeakRefEntry* AttachedEntry(const void* target)
{
	const UInt flags = FlagsWord(target).load(std::memory_order_acquire);
	return (flags & 1) ? reinterpret_cast<WeakRefEntry*>(flags & ~UInt(1)) : nullptr;
}

// Callers that don't know the target keep the returned word and give it back to Unlock; 0 tells
// them that the target is gone.
UInt Lock(WeakRefEntry* entry)
{
	return PointerBitLock::LockWord(entry->Target());
}

void Unlock(WeakRefEntry* entry, UInt target)
{
	PointerBitLock::UnlockWord(entry->Target(), target);
}

void Unlock(WeakRefEntry* entry, const void* target)
{
	Unlock(entry, reinterpret_cast<UInt>(target));
}

// The saved word had bit 0 clear when it was stored, so restoring it also removes the mark. It is
// read from the entry, which must still exist here.
void Detach(const void* target, WeakRefEntry* entry)
{
	FlagsWord(target).store(SavedFlags(entry), std::memory_order_release);
}

void FreeCallbackList(WeakRefCallbackList* list)
{
	// While the pairs sit in the list's inner room they are not an allocation of their own.
	if (list->_pairs != list->_room)
		systemMethodTable.Free(list->_pairs);
	systemMethodTable.Free(list);
}

void FreeEntry(WeakRefEntry* entry)
{
	ClearSlots(entry);
	if (entry->_callback == WeakRefEntry::CALLBACK_LIST)
		FreeCallbackList(reinterpret_cast<WeakRefCallbackList*>(entry->_callbackData));
	// The count word was borrowed for the target's flags and is cleared before the block goes back
	// to the allocator.
	SavedFlags(entry) = 0;
	systemMethodTable.Free(entry);
}

WeakRefEntry* FindOrCreateEntry(const void* target)
{
	if (WeakRefEntry* entry = AttachedEntry(target))
		return entry;
	void* memory = systemMethodTable.AllocClear(Int(sizeof(WeakRefEntry)), &ENTRY_LOCATION);
	if (!memory)
		return nullptr;
	// The target address has bit 0 clear, so the entry starts out unlocked.
	auto* made = new (memory) WeakRefEntry{reinterpret_cast<UInt>(target), 0, 0, {WeakRefEntry::INLINE_EMPTY, 0, 0}};
	std::atomic_ref<UInt> flags = FlagsWord(target);
	UInt value = flags.load(std::memory_order_acquire);
	// A failed exchange reloads value, so the flags are saved anew before each attempt. The loop
	// ends without success only when bit 0 shows up, which means another entry is attached.
	while (!(value & 1))
	{
		SavedFlags(made) = value;
		if (flags.compare_exchange_weak(value, reinterpret_cast<UInt>(made) | 1, std::memory_order_acq_rel, std::memory_order_acquire))
			return made;
	}
	// Another thread attached its entry first.
	SavedFlags(made) = 0;
	// This entry was never published, so it can go without taking its lock.
	systemMethodTable.Free(made);
	return reinterpret_cast<WeakRefEntry*>(value & ~UInt(1));
}

Bool AppendCallback(WeakRefCallbackList* list, DestructionCallback callback, void* data)
{
	if (list->_count == list->_capacity)
	{
		// Rounds up to an even number of pairs: 2 grows to 4, 4 to 8 and 8 to 14. Each pair takes
		// two words, hence the factor in the allocation.
		const Int capacity = (((list->_capacity + 1) * 3 / 2) + 1) & ~Int(1);
		auto* pairs = static_cast<UInt*>(systemMethodTable.Alloc(capacity * 2 * Int(sizeof(UInt)), &CALLBACK_LIST_LOCATION));
		if (!pairs)
			return false;
		for (Int i = 0; i < 2 * list->_count; ++i)
			pairs[i] = list->_pairs[i];
		if (list->_pairs != list->_room)
			systemMethodTable.Free(list->_pairs);
		list->_pairs = pairs;
		list->_capacity = capacity;
	}
	// Even positions hold the function and odd ones its data; RunCallbacks reads them back in this
	// layout.
	list->_pairs[2 * list->_count] = reinterpret_cast<UInt>(callback);
	list->_pairs[2 * list->_count + 1] = reinterpret_cast<UInt>(data);
	++list->_count;
	return true;
}

// Under the entry's lock.
Bool StoreCallback(WeakRefEntry* entry, DestructionCallback callback, void* data)
{
	if (entry->_callback == 0)
	{
		entry->_callback = reinterpret_cast<UInt>(callback);
		entry->_callbackData = reinterpret_cast<UInt>(data);
		return true;
	}
	if (entry->_callback != WeakRefEntry::CALLBACK_LIST)
	{
		void* memory = systemMethodTable.Alloc(Int(sizeof(WeakRefCallbackList)), &CALLBACK_LIST_LOCATION);
		if (!memory)
			return false;
		// The single callback becomes the first pair. With count 1 and capacity 2 the new one fits
		// in the inner room, so the append below can't fail right after this conversion.
		auto* list = new (memory) WeakRefCallbackList{{entry->_callback, entry->_callbackData, 0, 0}, nullptr, 1, 2};
		list->_pairs = list->_room;
		entry->_callback = WeakRefEntry::CALLBACK_LIST;
		entry->_callbackData = reinterpret_cast<UInt>(list);
	}
	return AppendCallback(reinterpret_cast<WeakRefCallbackList*>(entry->_callbackData), callback, data);
}

// True when some callback keeps the target.
Bool RunCallbacks(UInt callback, UInt data, const void* target)
{
	if (callback != WeakRefEntry::CALLBACK_LIST)
		return reinterpret_cast<DestructionCallback>(callback)(reinterpret_cast<void*>(data), target);
	auto* list = reinterpret_cast<WeakRefCallbackList*>(data);
	Bool kept = false;
	// The |= doesn't short-circuit: every callback runs, in the order added, even after one has
	// kept the target.
	for (Int i = 0; i < list->_count; ++i)
		kept |= reinterpret_cast<DestructionCallback>(list->_pairs[2 * i])(reinterpret_cast<void*>(list->_pairs[2 * i + 1]), target);
	FreeCallbackList(list);
	return kept;
}

} // namespace

namespace WeakRefServicesImpl
{

Bool HasWeakReferences(const void* block)
{
	return (FlagsWord(block).load(std::memory_order_acquire) & 1) != 0;
}

Bool Set(WeakRefSlot* slot, const void* target)
{
#ifndef NDEBUG
	// A holder resets a slot before setting it anew.
	TARVO_ASSERT(*slot == nullptr);
#endif
	// The target must stay alive during the call, since its header is read and its address is
	// written back on unlocking.
	WeakRefEntry* entry = FindOrCreateEntry(target);
	if (!entry)
		return false;
	Lock(entry);
	const Bool appended = AppendSlot(entry, slot);
	// The slot is written only once it is listed; after a failed append it stays null and needs no
	// Reset.
	if (appended)
		*slot = entry;
	Unlock(entry, target);
	return appended;
}

void Reset(WeakRefSlot* slot)
{
	auto* entry = static_cast<WeakRefEntry*>(*slot);
	*slot = nullptr;
	if (!entry)
		return;
	const UInt target = Lock(entry);
	RemoveSlot(entry, slot);
	// Read under the lock, because after unlocking another thread's Reset may free a detached
	// entry. With two slots left, the first Reset sees count 1 and leaves the entry alone, the
	// second sees 0 and frees it.
	const Bool empty = GetSlotCount(entry) == 0;
	Unlock(entry, target);
	// A detached entry belongs to its slots: the last one takes it along.
	if (target == 0 && empty)
		FreeEntry(entry);
}

void Move(WeakRefSlot* destination, WeakRefSlot* source)
{
	// The source's place in the list is rewritten in place, so nothing is allocated and the move
	// can't run out of memory. The destination's old value is not taken off any list, so it must
	// be empty beforehand.
	auto* entry = static_cast<WeakRefEntry*>(*source);
	*source = nullptr;
	if (!entry)
		return;
	const UInt target = Lock(entry);
	if (ReplaceSlot(entry, source, destination))
		*destination = entry;
	Unlock(entry, target);
}

Bool Copy(WeakRefSlot* destination, const WeakRefSlot* source)
{
	// An empty source counts as success and leaves the destination unwritten. If the target is
	// already gone, the copy still joins the list and so helps keep the entry alive.
	auto* entry = static_cast<WeakRefEntry*>(*source);
	if (!entry)
		return true;
	const UInt target = Lock(entry);
	const Bool appended = AppendSlot(entry, destination);
	if (appended)
		*destination = entry;
	Unlock(entry, target);
	return appended;
}

// Returns true when the destruction may go on and false when a callback kept the target.
Bool ClearWeakReferences(const void* target)
{
	WeakRefEntry* entry = AttachedEntry(target);
	if (!entry)
		return true;
	Lock(entry);
	// Everything read from the entry is taken while the lock is held: once
	// word 1 is 0, a Reset of the last slot may free the entry.
	const Bool hasSlots = GetSlotCount(entry) != 0;
	const UInt callback = entry->_callback;
	const UInt data = entry->_callbackData;
	// Taking the callbacks out under the lock means that each stored one is run by one caller
	// only.
	entry->_callback = 0;
	entry->_callbackData = 0;
	// Detaching reads the saved flags from the entry, so it has to happen before the unlock lets
	// the last slot free it.
	if (hasSlots)
		Detach(target, entry);
	Unlock(entry, UInt(0));
	// The callbacks run without the lock, so one that calls these services for the same target
	// doesn't wait on itself.
	const Bool kept = callback != 0 && RunCallbacks(callback, data, target);
	// With slots left, the entry now belongs to them. If the target was kept and there are no
	// slots, the entry stays attached, and the next Set or AddDestructionCallback writes the
	// target back into it.
	if (hasSlots || kept)
		return !kept;
	Detach(target, entry);
	FreeEntry(entry);
	return true;
}

Bool MoveWeakReferences(const void* oldTarget, const void* newTarget)
{
	WeakRefEntry* oldEntry = AttachedEntry(oldTarget);
	if (!oldEntry)
	{
		ReportStop("Stop: The oldTarget has no weak references.", 321, __FILE__);
		return false;
	}
	const UInt lockedOld = Lock(oldEntry);
	if (!newTarget || GetSlotCount(oldEntry) == 0)
	{
		Unlock(oldEntry, UInt(0));
		return true;
	}
	// The old entry is still locked here; this works because attaching an entry takes no entry
	// lock.
	WeakRefEntry* newEntry = FindOrCreateEntry(newTarget);
	if (!newEntry)
	{
		ReportStop("Stop: Could not allocate WeakRefMap::Entry.", 337, __FILE__);
		Unlock(oldEntry, UInt(0));
		return false;
	}
	if (newEntry == oldEntry)
	{
		// The references stay where they are; locking twice would hang.
		Unlock(oldEntry, lockedOld);
		return true;
	}
	Lock(newEntry);
	const Int count = GetSlotCount(oldEntry);
	// The pointer stays valid through the loop, since only the new entry's list grows.
	UInt* addresses = GetSlotAddresses(oldEntry);
	for (Int i = 0; i < count; ++i)
	{
		auto* slot = reinterpret_cast<WeakRefSlot*>(addresses[i]);
		if (!AppendSlot(newEntry, slot))
		{
			ReportStop("Stop: Append failed.", 350, __FILE__);
			// The moved slots belong to the new entry alone; the rest stay
			// with the old one and read null.
			for (Int moved = 0; moved < i; ++moved)
				RemoveSlotAt(oldEntry, 0);
			Unlock(newEntry, newTarget);
			Unlock(oldEntry, UInt(0));
			return false;
		}
		*slot = newEntry;
	}
	// Only the slots move. The old entry remains attached with its callbacks, which still run when
	// the old target is destroyed.
	ClearSlots(oldEntry);
	Unlock(newEntry, newTarget);
	Unlock(oldEntry, UInt(0));
	return true;
}

// Nothing checks for duplicates: the same function and data added twice are called twice.
Bool AddDestructionCallback(const void* target, DestructionCallback callback, void* data)
{
	WeakRefEntry* entry = FindOrCreateEntry(target);
	if (!entry)
		return false;
	Lock(entry);
	const Bool stored = StoreCallback(entry, callback, data);
	Unlock(entry, target);
	return stored;
}

} // namespace WeakRefServicesImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.WeakRefServices#1";

// The function slots lie right before the implementation record.
using RegisteredImplementation = StaticImplementation<MethodSlot[8], 8>;

// The casts drop the signatures, so the compiler can't notice two swapped functions; the order has
// to agree with the method hashes given at registration.
RegisteredImplementation weakRefServicesImplementation{
	{reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::HasWeakReferences), reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::Set),
		reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::Reset), reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::Move),
		reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::Copy), reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::ClearWeakReferences),
		reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::MoveWeakReferences),
		reinterpret_cast<MethodSlot>(&WeakRefServicesImpl::AddDestructionCallback)},
	{}};

// The constant exists so that its initializer runs the registration during static initialization.
const bool weakRefServicesRegistered = [] {
	DefineStaticImplementation(weakRefServicesImplementation,
		{INTERFACE_ID, "tarvo.WeakRefServices", "WeakRefServicesImpl", 0, nullptr, nullptr, nullptr, nullptr},
		weakRefServicesMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
