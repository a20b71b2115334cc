// The allocator of the default memory model: 35 size classes of slots in
// slot containers, and large blocks above the largest class.
#pragma once

#include "memory/sizeclasses.h"
#include "memory/slotcontainerlist.h"
#include "memory/threadallocator.h"

namespace tarvo
{

class SlotAllocator : public ThreadAllocator
{
public:
	// `registry` is the allocator that shared allocators register with (the
	// global one); null for the global one itself.
	SlotAllocator(Bool bind, Bool shared, SlotAllocator* registry);
	~SlotAllocator() override;

	void* Alloc(Int size, Bool clear, const SourceLocation* location) override;
	void* Realloc(void* block, Int size, const SourceLocation* location) override;
	void Free(void* block) override;
	Int GetBlockSize(const void* block) override;
	Bool CheckBlock(const void* block) override;
	Int CountDamagedBlocks() override;
	Bool ReleaseCaches() override;
	MemoryStatistics GetStatistics(Int32 kind) override;
	void SetOwnerThread(Bool bind) override;
	void MoveBlocksTo(ThreadAllocator* other) override;
	Bool EnumerateBlocks(EnumerateBlockCallback callback, void* userData) override;
	virtual void Init(Bool bind, Bool shared);

	// Resizes a block of any slot allocator: it stays while it still fits, a
	// large block is resized by the system allocator, and a slot that no
	// longer fits moves into a block of `into`.
	static void* ResizeBlock(void* block, Int size, ThreadAllocator& into, const SourceLocation* location);

	SlotContainerList& GetList(Int index) { return _lists[index]; }
	SlotContainerList& GetBookKeepers() { return _bookKeepers; }
	Spinlock& GetLock() { return _lock; }
	Int GetLargestSlotBlock() const { return _largestSlotBlock; }
	Bool IsRetired() const { return _retired.load(std::memory_order_relaxed); }
	SlotAllocator* GetRegistryHead() const { return _registryHead; }
	SlotAllocator* GetRegistryOwner() const { return _registryOwner; }

private:
	// White-box access for the allocator's own tests.
	friend struct SlotAllocatorInspector;

	// Large blocks and blocks that are no slot: off the fast path of Free.
	TARVO_OUT_OF_LINE void FreeOtherBlock(SlotHeader* header, UInt word0);
	// A slot block cleared over its requested size.
	TARVO_OUT_OF_LINE void* AllocCleared(Int size);
	void Register(SlotAllocator* registry);
	void Unregister();

	SlotContainerList _lists[SizeClassTable::LIST_COUNT];
	Int _largestSlotBlock = 0;
	SlotContainerList _bookKeepers;
	Spinlock _lock;
	std::atomic<Bool> _retired{false};
	SlotAllocator* _registry = nullptr;
	SlotAllocator* _registryOwner = nullptr;
	SlotAllocator* _registryNext = nullptr;
	// Used on the global allocator: the shared allocators registered with it.
	SlotAllocator* _registryHead = nullptr;
	Spinlock _registryLock;
};

// The usable size of a slot or large block of any slot allocator; -1 for a
// pointer that is neither.
Int SlotAllocatorBlockSize(const void* block);

// The global slot allocator, made during static initialisation before any
// static that allocates, so it goes after them at exit.
SlotAllocator& GetGlobalSlotAllocator();

} // namespace tarvo
