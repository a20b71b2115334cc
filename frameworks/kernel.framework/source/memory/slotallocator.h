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

	// The fast paths of Alloc and Free, inline where the front end calls a
	// plain slot allocator directly. `owned`: the caller is the thread the
	// allocator is bound to. `block` is not null.
	TARVO_HOT_PATH void* TakeBlock(Int size, Bool clear, Bool owned);
	TARVO_HOT_PATH void ReleaseBlock(void* block);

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
	// The list of a request of at most largestSlotBlock bytes.
	TARVO_HOT_PATH SlotContainerList& ListOf(Int size);

private:
	// White-box access for the allocator's own tests.
	friend struct SlotAllocatorInspector;

	// Large blocks and blocks that are no slot: off the fast path of Free.
	TARVO_OUT_OF_LINE void FreeOtherBlock(SlotHeader* header, UInt word0);
	// A slot block cleared over its requested size.
	TARVO_OUT_OF_LINE void* AllocCleared(Int size);
	// Above the largest slot block: a large block, or null for a negative size.
	TARVO_OUT_OF_LINE void* AllocLarge(Int size, Bool clear);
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

// The byte offset of each direct class's list in the allocator's list array:
// one load names the list, without a multiply.
struct DirectListTable
{
	static constexpr size_t COUNT = sizeof(DirectClassTable::classOf);
	UInt16 offsetOf[COUNT]{};
};

constexpr DirectListTable ComputeDirectLists()
{
	DirectListTable table;
	for (size_t i = 0; i < DirectListTable::COUNT; ++i)
		table.offsetOf[i] = UInt16(directClasses.classOf[i] * Int(sizeof(SlotContainerList)));
	return table;
}

static_assert(SizeClassTable::LIST_COUNT * sizeof(SlotContainerList) <= 65535, "a list offset needs more than 16 bits");

inline constexpr DirectListTable directLists = ComputeDirectLists();

TARVO_HOT_PATH SlotContainerList& SlotAllocator::ListOf(Int size)
{
	const UInt16 offset = directLists.offsetOf[(UInt(size) + DirectClassTable::STEP - 1) / DirectClassTable::STEP];
	return *reinterpret_cast<SlotContainerList*>(reinterpret_cast<char*>(_lists) + offset);
}

TARVO_HOT_PATH void* SlotAllocator::TakeBlock(Int size, Bool clear, Bool owned)
{
	// One unsigned compare sends negative sizes the long way too. The bound is
	// the table's constant, which Init copies into the field: no load.
	if (UInt(size) > UInt(sizeClasses.largestSlotBlock)) [[unlikely]]
		return AllocLarge(size, clear);
	// Cleared blocks are rare: the fast path tests the flag once.
	if (clear) [[unlikely]]
		return AllocCleared(size);
	SlotContainerList& list = ListOf(size);
	return owned ? list.TakeOwnedSlot(false, size) : list.TakeSlot(false, size);
}

TARVO_HOT_PATH void SlotAllocator::ReleaseBlock(void* block)
{
	SlotHeader* header = SlotHeader::Of(block);
	const UInt word0 = header->Word(0);
	if (IsContainer(word0)) [[likely]]
	{
		auto* container = reinterpret_cast<SlotContainer*>(word0);
		container->list.load(std::memory_order_acquire)->ReturnSlot(header, container);
		return;
	}
	FreeOtherBlock(header, word0);
}

// The usable size of a slot or large block of any slot allocator; -1 for a
// pointer that is neither.
Int SlotAllocatorBlockSize(const void* block);

// The global slot allocator, made during static initialisation before any
// static that allocates, so it goes after them at exit.
SlotAllocator& GetGlobalSlotAllocator();

// Where the global slot allocator lives: an address fixed when the program is
// linked, so a free tells it from any other global allocator without a load.
union GlobalSlotAllocatorRecord
{
	constexpr GlobalSlotAllocatorRecord() : unmade() {}
	~GlobalSlotAllocatorRecord() {}

	char unmade;
	SlotAllocator allocator;
};

extern constinit GlobalSlotAllocatorRecord globalSlotAllocatorRecord;

} // namespace tarvo
