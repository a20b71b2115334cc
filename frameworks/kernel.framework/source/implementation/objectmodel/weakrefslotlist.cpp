/*
 * Stores slot addresses in the three words of an entry, in one of two forms told apart by the
 * first word. Up to two addresses fit inline; the third moves them to a heap array, which then
 * stays until ClearSlots, even if the count falls again. The other functions go through the count
 * and address accessors, so most of them needn't know the form.
 */
#include "implementation/objectmodel/weakrefslotlist.h"

#include <cstring>

#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int FIRST_HEAP_CAPACITY = 16;

// Inline lists use -256, -255 and -254 for 0, 1 and 2 slots. An array address read as a signed
// number lies outside this negative range.
Bool IsInline(const WeakRefEntry* entry)
{
	return entry->_slots[0] >= WeakRefEntry::INLINE_EMPTY && entry->_slots[0] < 0;
}

// Grows by about half and rounds up to a multiple of 16: 16 gives 25, then 32; 32 gives 49, then
// 64.
Int GrownCapacity(Int capacity)
{
	const Int grown = (3 * capacity + 3) / 2;
	return (grown + 15) & ~Int(15);
}

} // namespace

Int GetSlotCount(const WeakRefEntry* entry)
{
	return IsInline(entry) ? entry->_slots[0] - WeakRefEntry::INLINE_EMPTY : entry->_slots[1];
}

UInt* GetSlotAddresses(WeakRefEntry* entry)
{
	return IsInline(entry) ? reinterpret_cast<UInt*>(&entry->_slots[1]) : reinterpret_cast<UInt*>(entry->_slots[0]);
}

Bool AppendSlot(WeakRefEntry* entry, void* slot)
{
	const UInt address = reinterpret_cast<UInt>(slot);
	if (IsInline(entry))
	{
		const Int count = GetSlotCount(entry);
		if (count < 2)
		{
			entry->_slots[1 + count] = Int(address);
			++entry->_slots[0];
			return true;
		}
		auto* array = static_cast<UInt*>(systemMethodTable.Alloc(FIRST_HEAP_CAPACITY * Int(sizeof(UInt)), TARVO_SOURCE_LOCATION));
		if (!array)
			return false;
		// Both inline addresses must be copied before the same words become count and capacity.
		array[0] = UInt(entry->_slots[1]);
		array[1] = UInt(entry->_slots[2]);
		array[2] = address;
		entry->_slots[0] = Int(reinterpret_cast<UInt>(array));
		entry->_slots[1] = 3;
		entry->_slots[2] = FIRST_HEAP_CAPACITY;
		return true;
	}
	UInt* array = GetSlotAddresses(entry);
	if (entry->_slots[1] == entry->_slots[2])
	{
		const Int capacity = GrownCapacity(entry->_slots[2]);
		// The result gets its own variable, so on failure the entry still holds the old array and
		// capacity.
		auto* grown = static_cast<UInt*>(systemMethodTable.Realloc(array, capacity * Int(sizeof(UInt)), TARVO_SOURCE_LOCATION));
		if (!grown)
			return false;
		array = grown;
		entry->_slots[0] = Int(reinterpret_cast<UInt>(array));
		entry->_slots[2] = capacity;
	}
	array[entry->_slots[1]++] = address;
	return true;
}

void RemoveSlotAt(WeakRefEntry* entry, Int index)
{
	UInt* addresses = GetSlotAddresses(entry);
	const Int count = GetSlotCount(entry);
	if (IsInline(entry))
	{
		// Inline, the last address fills the gap: removing index 0 from {a, b} leaves {b, 0}.
		addresses[index] = addresses[count - 1];
		addresses[count - 1] = 0;
		--entry->_slots[0];
		return;
	}
	// The heap form keeps its order: with 5 slots, removing index 1 shifts 3 addresses down.
	std::memmove(addresses + index, addresses + index + 1, size_t(count - index - 1) * sizeof(UInt));
	--entry->_slots[1];
}

Bool RemoveSlot(WeakRefEntry* entry, void* slot)
{
	const UInt* addresses = GetSlotAddresses(entry);
	const Int count = GetSlotCount(entry);
	for (Int i = 0; i < count; ++i)
		if (addresses[i] == reinterpret_cast<UInt>(slot))
		{
			RemoveSlotAt(entry, i);
			return true;
		}
	return false;
}

Bool ReplaceSlot(WeakRefEntry* entry, void* from, void* to)
{
	UInt* addresses = GetSlotAddresses(entry);
	const Int count = GetSlotCount(entry);
	for (Int i = 0; i < count; ++i)
		if (addresses[i] == reinterpret_cast<UInt>(from))
		{
			addresses[i] = reinterpret_cast<UInt>(to);
			return true;
		}
	return false;
}

void ClearSlots(WeakRefEntry* entry)
{
	// The array has to be freed first, since the next line overwrites its only address.
	if (!IsInline(entry))
		systemMethodTable.Free(GetSlotAddresses(entry));
	entry->_slots[0] = WeakRefEntry::INLINE_EMPTY;
	entry->_slots[1] = 0;
	entry->_slots[2] = 0;
}

} // namespace tarvo
