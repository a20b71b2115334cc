// All containers of one slot size of one slot allocator. The owner thread of
// a bound list allocates and frees without atomic read-modify-writes; every
// other thread frees through the containers' lock-free remote stacks.
#pragma once

#include <atomic>
#include <cstring>

#include "memory/slotcontainer.h"

namespace tarvo
{

struct ListTotals
{
	Int used = 0;
	Int free = 0;
	Int reserved = 0;
	Int containers = 0;
};

class SlotContainerList
{
public:
	// Empty-count rounds in a row after which empty containers go.
	static constexpr Int STABLE_ROUNDS = 33;
	static constexpr Int32 EXCLUSIVE = 65536;

	SlotContainerList() = default;
	SlotContainerList(const SlotContainerList&) = delete;
	SlotContainerList& operator=(const SlotContainerList&) = delete;

	void Configure(UInt ownerThread, Int slotSize, Int slotsPerContainer);

	inline void* TakeSlot(Bool clear, Int clearSize);
	inline void ReturnSlot(SlotHeader* header, SlotContainer* container);
	// False when the round was skipped.
	Bool ReleaseEmptyContainers();
	void SetListOwner(Bool bind);
	// Moves `container` of `source` here; the caller holds the source's lock.
	void MoveContainerFrom(SlotContainerList& source, SlotContainer* container);
	// Moves every container of this list to `target`.
	void MoveAllContainersTo(SlotContainerList& target);
	Int Statistics(Bool print, ListTotals& totals, EnumerateBlockCallback callback, void* userData);
	// Frees every container, live blocks included (allocator destruction).
	void FreeAllContainers();

	// The 32-byte book-keeper list: large blocks tied to book keepers.
	void* AllocLargeBlock(Int size, Bool clear);
	void LargeStatistics(ListTotals& totals, EnumerateBlockCallback callback, void* userData);
	void FreeAllLargeBlocks();
	// Unties the book keeper that still names a freed block's link; the slot stays taken.
	void DisownBookKeeper(const UInt* link);

	void LinkContainer(SlotContainer* container);
	void UnlinkContainer(SlotContainer* container);

	Bool IsBound() const { return ownerThread.load(std::memory_order_relaxed) != 0; }
	inline Bool IsOwner() const;
	Int GetSlotSize() const { return slotSize; }

	Spinlock lock;
	std::atomic<UInt> ownerThread{0};
	std::atomic<SlotContainer*> head{nullptr};
	std::atomic<SlotContainer*> tail{nullptr};
	std::atomic<SlotContainer*> current{nullptr};
	Int slotsPerContainer = 0;
	Int slotSize = 0;
	// Threads that may switch containers; -65536 while one thread holds the chain.
	std::atomic<Int32> users{0};
	std::atomic<Int32> containerCount{0};
	std::atomic<Int32> emptyCount{0};
	Int lastEmptyCount = 0;
	Int stableRounds = 0;
	Int releaseRounds = 0;
	Int releasedContainers = 0;
	std::atomic<Bool> forceRelease{false};
	std::atomic<Bool> scanHint{true};

private:
	void* TakeSlotBound(Bool clear, Int clearSize);
	void BringToFront(SlotContainer* container);
	void OwnContainerEmptied(SlotContainer* container);
	void ReturnRemoteSlot(SlotHeader* header, SlotContainer* container);
	void SetScanHint();
	void* TakeSlotUnbound(Bool clear, Int clearSize);
	inline void* HandOut(SlotHeader* header, SlotContainer* container, Bool clear, Int clearSize);
	inline void* CarveOwnSlot(SlotContainer* container, Bool clear, Int clearSize);
	SlotHeader* CarveSharedSlot(SlotContainer* container);
	SlotContainer* NextContainer(SlotContainer* exhausted);
	Bool TryContainer(SlotContainer* container);
	void AttachAtHead(SlotContainer* container);
	void Detach(SlotContainer* container);
	void MoveToTail(SlotContainer* container);
	void MoveToHead(SlotContainer* container);
	void SetEmptyMark(SlotContainer* container);
	void ClearEmptyMark(SlotContainer* container);
	void MarkContainerEmpty(SlotContainer* container);
	void MarkOwnContainerEmpty(SlotContainer* container);
	Bool IsContainerEmpty(SlotContainer* container);
	Bool ReleaseContainerIfEmpty(SlotContainer* container);
	void FreeContainer(SlotContainer* container);
	void PushRemote(SlotContainer* container, SlotHeader* first, SlotHeader* last);
	Bool TryExclusive();
	void EndExclusive();
	// Exclusive use of the chain and its lock, for the walks over every slot.
	void HoldChain();
	void ReleaseChain();
	void WaitExclusive();
	void EnterUser();
};

// Whether the counter is at or above the conservative limit of the memory set-up.
Bool IsAboveConservativeLimit();

// The fast paths are inline: every allocation and free runs through them.

inline Bool SlotContainerList::IsOwner() const
{
	const UInt owner = ownerThread.load(std::memory_order_relaxed);
	return owner != 0 && owner == CurrentThreadId();
}

// Remote frees set it too: a plain load first keeps them from writing the
// owner's cache line on every free.
inline void SlotContainerList::SetScanHint()
{
	if (!scanHint.load(std::memory_order_relaxed))
		scanHint.store(true, std::memory_order_relaxed);
}

inline void* SlotContainerList::HandOut(SlotHeader* header, SlotContainer* container, Bool clear, Int clearSize)
{
	UnpoisonSlot(header, container->GetUsableSize());
	header->SetWord(0, reinterpret_cast<UInt>(container));
	header->SetWord(1, 0);
	void* block = header->GetBlock();
	if (clear && clearSize > 0)
		memset(block, 0, size_t(clearSize));
	return block;
}

// The owner carves with plain stores, and moves the carve point past the slot
// only once its header is written: a walk up to the carve point reads no
// unwritten header.
inline void* SlotContainerList::CarveOwnSlot(SlotContainer* container, Bool clear, Int clearSize)
{
	const Int offset = container->carved.load(std::memory_order_relaxed);
	SlotHeader* header = container->SlotHeaderAt(offset);
	UnpoisonRange(header, Int(sizeof(SlotHeader)));
	container->usedCount.store(container->usedCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	void* block = HandOut(header, container, clear, clearSize);
	container->carved.store(offset + container->slotSize, std::memory_order_release);
	return block;
}

// The owner takes from its current container with plain loads and stores:
// a freed slot first, else the next uncarved one. An empty-marked or
// exhausted container, or another thread, goes the long way.
inline void* SlotContainerList::TakeSlot(Bool clear, Int clearSize)
{
	if (!IsBound())
		return TakeSlotUnbound(clear, clearSize);
	if (SlotContainer* container = current.load(std::memory_order_relaxed))
	{
		SlotHeader* header = container->freeList.load(std::memory_order_relaxed);
		if (container->emptyMark.load(std::memory_order_relaxed) != -1) [[likely]]
		{
			if (header) [[likely]]
			{
				SlotHeader* next = header->NextFree();
				container->freeList.store(next, std::memory_order_relaxed);
				// The next take reads this header; fetching it now hides the miss.
				__builtin_prefetch(next, 1);
				container->usedCount.store(container->usedCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
				return HandOut(header, container, clear, clearSize);
			}
			if (container->HasUncarvedSlots())
				return CarveOwnSlot(container, clear, clearSize);
		}
	}
	return TakeSlotBound(clear, clearSize);
}

inline void SlotContainerList::ReturnSlot(SlotHeader* header, SlotContainer* container)
{
	PoisonSlot(header, container->GetUsableSize());
	header->SetWord(1, reinterpret_cast<UInt>(container));
	if (container->IsExhausted()) [[unlikely]]
		BringToFront(container);
	if (!IsOwner())
	{
		ReturnRemoteSlot(header, container);
		return;
	}
	header->SetWord(0, reinterpret_cast<UInt>(container->freeList.load(std::memory_order_relaxed)));
	container->freeList.store(header, std::memory_order_relaxed);
	container->usedCount.store(container->usedCount.load(std::memory_order_relaxed) - 1, std::memory_order_release);
	SetScanHint();
	if (container->GetLiveCount() == 0) [[unlikely]]
		OwnContainerEmptied(container);
}

} // namespace tarvo
