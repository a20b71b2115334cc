// The list of weak-reference slot addresses kept in a weak-reference entry:
// up to two inline, beyond that a heap array. The caller holds the entry's lock.
#pragma once

#include "implementation/objectmodel/weakrefentry.h"

namespace tarvo
{

Int GetSlotCount(const WeakRefEntry* entry);
// The slot address at `index` (below the count).
UInt* GetSlotAddresses(WeakRefEntry* entry);
// False (list unchanged) when the heap array can't be made or grown.
Bool AppendSlot(WeakRefEntry* entry, void* slot);
// False when the slot isn't in the list.
Bool RemoveSlot(WeakRefEntry* entry, void* slot);
void RemoveSlotAt(WeakRefEntry* entry, Int index);
// False when `from` isn't in the list.
Bool ReplaceSlot(WeakRefEntry* entry, void* from, void* to);
// Back to the empty inline form; a heap array is freed.
void ClearSlots(WeakRefEntry* entry);

} // namespace tarvo
