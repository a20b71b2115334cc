// The ComponentInfo records of a class, stored contiguously in bucket order
// and closed by an all-zero record; the class's interface-table bucket words
// point at the front of each bucket's run and are kept up to date on every
// insertion and removal, so a class build never rehashes.
#pragma once

#include "tarvo/objectbase.h"

namespace tarvo
{

struct ComponentStorage
{
	// Count records, then the closing zero record (none while empty).
	ComponentInfo* _records = nullptr;
	Int _count = 0;
	Int _capacity = 0;
};

// The pseudo-offset of the n-th class proxy of a class (n from 0 to 13):
// 1 to 7, then 9 to 15, never a multiple of 8.
Int32 GetClassProxyOffset(Int n);

// A record's bucket: the descriptor's interface-table hash; a class proxy's
// moved on by its pseudo-offset.
Int GetComponentBucket(const ComponentDescriptor* descriptor, Bool classProxy, Int32 offset);

// A zeroed record at the front of the bucket's run, or null when memory is
// exhausted (nothing changed then).
ComponentInfo* InsertComponentRecord(ComponentStorage& storage, MTable& mtable, Int bucket);

// Takes the record of the bucket out; the later records move down by one.
void RemoveComponentRecord(ComponentStorage& storage, MTable& mtable, ComponentInfo* record, Int bucket);

void FreeComponentStorage(ComponentStorage& storage);

} // namespace tarvo
