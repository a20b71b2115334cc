// Every debug allocator of the process, for the reports and the text
// preservation at the end. The array comes from the C heap.
#pragma once

#include "tarvo/spinlock.h"

namespace tarvo
{

class DebugAllocator;

// Enters an allocator; a list that cannot grow is a stop and leaves it out.
void RegisterDebugAllocator(DebugAllocator* allocator);
// Clears its entry; the list goes when every entry is clear.
void UnregisterDebugAllocator(DebugAllocator* allocator);

// Holds the list for the lifetime of the scope: no allocator is entered or
// destroyed meanwhile. Cleared entries are null.
class DebugAllocatorListScope
{
public:
	DebugAllocatorListScope();
	~DebugAllocatorListScope();
	DebugAllocatorListScope(const DebugAllocatorListScope&) = delete;
	DebugAllocatorListScope& operator=(const DebugAllocatorListScope&) = delete;

	Int GetCount() const;
	DebugAllocator* Get(Int index) const;
};

} // namespace tarvo
