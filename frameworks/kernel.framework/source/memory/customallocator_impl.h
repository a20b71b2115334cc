// Custom allocators ("tarvo.CustomAllocatorInterface#1"): private slot
// allocators that a module makes for a group of its own blocks, so that they
// share containers with nothing else and go together.
#pragma once

#include "memory/customallocatorlist.h"
#include "memory/slotallocator.h"
#include "tarvo/customallocator.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

// Unbound and shared, so that any thread allocates and frees; made off the
// memory set-up's main thread it is registered with the global slot
// allocator, whose cache releases then include it.
class CustomAllocator final : public SlotAllocator
{
public:
	CustomAllocator();
	// Leaves the list, then frees every container, live blocks included.
	~CustomAllocator() override;

	// Null until the queued append has run, and without a node.
	CustomAllocatorNode* listNode = nullptr;
};

namespace CustomAllocatorImpl
{

// The interface's slots, in order. Destroy hands the allocator to the front
// end's object-free slot; Create makes it through the front end's Alloc
// slot with the caller's location.
void Destroy(CustomAllocatorObject* allocator);
CustomAllocatorObject* Create(const SourceLocation* location);
void* Alloc(CustomAllocatorObject* allocator, Int size, const SourceLocation* location);
void* AllocClear(CustomAllocatorObject* allocator, Int size, const SourceLocation* location);
void* Realloc(CustomAllocatorObject* allocator, void* block, Int size, const SourceLocation* location);
// Only the low byte of clear counts.
void* AllocWithFlags(CustomAllocatorObject* allocator, Int size, Int32 clear, const SourceLocation* location);
// A block names its container, so these need no allocator.
void Free(CustomAllocatorObject* allocator, void* block);
Int GetBlockSize(CustomAllocatorObject* allocator, const void* block);

} // namespace CustomAllocatorImpl

InterfaceImplementation& GetCustomAllocatorImplementationRecord();

} // namespace tarvo
