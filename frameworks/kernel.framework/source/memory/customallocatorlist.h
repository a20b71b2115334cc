// The custom allocators alive, so that the memory statistics include them: a
// circular doubly linked list of C-heap nodes under a queued lock of its own.
#pragma once

#include "memory/queuedlock.h"
#include "memory/threadallocator.h"

namespace tarvo
{

class CustomAllocator;

struct CustomAllocatorNode
{
	CustomAllocatorNode* next;
	CustomAllocatorNode* previous;
	CustomAllocator* allocator;
};

struct CustomAllocatorList
{
	constexpr CustomAllocatorList() : head{&head, &head, nullptr} {}

	QueuedLock lock;
	// The list is empty while the head links to itself.
	CustomAllocatorNode head;
};

extern CustomAllocatorList customAllocatorList;

// Queues the append in a free request slot of the calling thread and returns
// at once; without a free slot it waits. The node goes to the allocator's
// listNode; when the C heap gives none, the allocator works unlisted.
void AppendCustomAllocator(CustomAllocator* allocator);
// Takes the allocator's node out, after an append still queued for it.
void RemoveCustomAllocator(CustomAllocator* allocator);
// The sum of GetStatistics(kind) of the listed allocators, in list order; a
// kind other than 0 prints a heading before their statistics.
MemoryStatistics CustomAllocatorTotals(Int32 kind);

} // namespace tarvo
