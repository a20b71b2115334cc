// All containers of one slot size of one slot allocator. The owner thread of
// a bound list allocates and frees without atomic read-modify-writes; every
// other thread frees through the containers' lock-free remote stacks.
#pragma once

#include <atomic>
#include <cstring>

#include "memory/slotcontainer.h"

namespace tarvo
{

// The hot paths are inlined into the allocator's entry points; what they
// rarely need stays out of line.
#define TARVO_HOT_PATH inline __attribute__((always_inline))
#define TARVO_OUT_OF_LINE __attribute__((noinline))

// Empty containers of a list. The owner thread of a bound list counts its
// own marks with plain stores, so emptying and refilling its current
// container costs no locked instruction; every other change is a
// read-modify-write of the shared part. Only the sum means anything.
struct EmptyCount
{
	std::atomic<Int32> shared{0};
	std::atomic<Int32> owned{0};

	Int32 load() const { return shared.load(std::memory_order_acquire) + owned.load(std::memory_order_relaxed); }
	void Add(Int32 delta) { shared.fetch_add(delta, std::memory_order_relaxed); }
	void AddOwned(Int32 delta) { owned.store(owned.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed); }
};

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

	TARVO_HOT_PATH void* TakeSlot(Bool clear, Int clearSize);
	// TakeSlot by the owner of a bound list.
	TARVO_HOT_PATH void* TakeOwnedSlot(Bool clear, Int clearSize);
	TARVO_HOT_PATH void ReturnSlot(SlotHeader* header, SlotContainer* container);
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
	TARVO_HOT_PATH Bool IsOwner() const;
	TARVO_HOT_PATH Bool IsKnownOwner() const;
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
	EmptyCount emptyCount;
	Int lastEmptyCount = 0;
	Int stableRounds = 0;
	Int releaseRounds = 0;
	Int releasedContainers = 0;
	std::atomic<Bool> forceRelease{false};
	std::atomic<Bool> scanHint{true};

private:
	TARVO_OUT_OF_LINE void* TakeSlotBound(Bool clear, Int clearSize);
	TARVO_OUT_OF_LINE void BringToFront(SlotContainer* container);
	TARVO_OUT_OF_LINE void OwnContainerEmptied(SlotContainer* container);
	TARVO_OUT_OF_LINE void ReturnRemoteSlot(SlotHeader* header, SlotContainer* container);
	// Any free: into a full container, by another thread, or before the thread's id was read.
	TARVO_OUT_OF_LINE void ReturnSlotLongWay(SlotHeader* header, SlotContainer* container);
	TARVO_HOT_PATH void PushOwnSlot(SlotHeader* header, SlotContainer* container, SlotHeader* top);
	TARVO_HOT_PATH void SetScanHint();
	TARVO_OUT_OF_LINE void* TakeSlotUnbound(Bool clear, Int clearSize);
	TARVO_HOT_PATH void* HandOut(SlotHeader* header, SlotContainer* container);
	TARVO_HOT_PATH static void* Cleared(void* block, Bool clear, Int clearSize);
	TARVO_HOT_PATH void* CarveOwnSlot(SlotContainer* container, Bool clear, Int clearSize);
	TARVO_HOT_PATH void* TakeOwnSlot(SlotContainer* container, SlotHeader* header, Bool clear, Int clearSize);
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

TARVO_HOT_PATH Bool SlotContainerList::IsOwner() const
{
	const UInt owner = ownerThread.load(std::memory_order_relaxed);
	return owner != 0 && owner == CurrentThreadId();
}

// The calling thread owns this bound list, by the identity without a
// thread-local lookup.
TARVO_HOT_PATH Bool SlotContainerList::IsKnownOwner() const
{
	return IsKnownThread(ownerThread.load(std::memory_order_relaxed));
}

// Remote frees set it too: a plain load first keeps them from writing the
// owner's cache line on every free.
TARVO_HOT_PATH void SlotContainerList::SetScanHint()
{
	if (!scanHint.load(std::memory_order_relaxed))
		scanHint.store(true, std::memory_order_relaxed);
}

TARVO_HOT_PATH void* SlotContainerList::HandOut(SlotHeader* header, SlotContainer* container)
{
	UnpoisonSlot(header, container->GetUsableSize());
	header->SetWord(0, reinterpret_cast<UInt>(container));
	header->SetWord(1, 0);
	return header->GetBlock();
}

// Clearing comes last, so the fast paths end in a jump to memset.
TARVO_HOT_PATH void* SlotContainerList::Cleared(void* block, Bool clear, Int clearSize)
{
	if (clear) [[unlikely]]
		return clearSize > 0 ? memset(block, 0, size_t(clearSize)) : block;
	return block;
}

// The owner carves with plain stores, and moves the carve point past the slot
// only once its header is written: a walk up to the carve point reads no
// unwritten header.
TARVO_HOT_PATH void* SlotContainerList::CarveOwnSlot(SlotContainer* container, Bool clear, Int clearSize)
{
	const Int offset = container->carved.load(std::memory_order_relaxed);
	SlotHeader* header = container->SlotHeaderAt(offset);
	UnpoisonRange(header, Int(sizeof(SlotHeader)));
	container->usedCount.store(container->usedCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	void* block = HandOut(header, container);
	container->carved.store(offset + container->slotSize, std::memory_order_release);
	return Cleared(block, clear, clearSize);
}

// The owner takes from a container that is not full, with plain loads and
// stores: `header`, its free list's top, else the next uncarved slot. An
// emptied head stays current (MarkOwnContainerEmpty); taking from it unmarks
// it. Other threads only ever turn a mark 0 into -1, so from -1 a plain store
// cannot lose a change.
TARVO_HOT_PATH void* SlotContainerList::TakeOwnSlot(SlotContainer* container, SlotHeader* header, Bool clear, Int clearSize)
{
	if (container->emptyMark.load(std::memory_order_relaxed) == -1) [[unlikely]]
	{
		container->emptyMark.store(0, std::memory_order_relaxed);
		emptyCount.AddOwned(-1);
	}
	if (!header)
		return CarveOwnSlot(container, clear, clearSize);
	SlotHeader* next = header->NextFree();
	container->freeList.store(next, std::memory_order_relaxed);
	container->usedCount.store(container->usedCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	return Cleared(HandOut(header, container), clear, clearSize);
}

TARVO_HOT_PATH void* SlotContainerList::TakeSlot(Bool clear, Int clearSize)
{
	if (!IsBound())
		return TakeSlotUnbound(clear, clearSize);
	return TakeOwnedSlot(clear, clearSize);
}

// The owner's current container serves inline; a full or missing one goes
// the long way.
TARVO_HOT_PATH void* SlotContainerList::TakeOwnedSlot(Bool clear, Int clearSize)
{
	if (SlotContainer* container = current.load(std::memory_order_relaxed))
	{
		SlotHeader* header = container->freeList.load(std::memory_order_relaxed);
		if (header || container->HasUncarvedSlots()) [[likely]]
			return TakeOwnSlot(container, header, clear, clearSize);
	}
	return TakeSlotBound(clear, clearSize);
}

// The owner's free into a container that is not full needs no call.
TARVO_HOT_PATH void SlotContainerList::ReturnSlot(SlotHeader* header, SlotContainer* container)
{
	SlotHeader* top = container->freeList.load(std::memory_order_relaxed);
	if ((!top && !container->HasUncarvedSlots()) || !IsKnownOwner()) [[unlikely]]
	{
		ReturnSlotLongWay(header, container);
		return;
	}
	PoisonSlot(header, container->GetUsableSize());
	header->SetWord(1, reinterpret_cast<UInt>(container));
	PushOwnSlot(header, container, top);
}

// The owner's free onto its free list, whose top is `top`. The scan hint
// stays: a container that had free slots before is current, or was passed
// over by no scan since (ReturnSlotLongWay sets the hint for the others).
TARVO_HOT_PATH void SlotContainerList::PushOwnSlot(SlotHeader* header, SlotContainer* container, SlotHeader* top)
{
	header->SetWord(0, reinterpret_cast<UInt>(top));
	container->freeList.store(header, std::memory_order_relaxed);
	// Only the owner changes the used count: the value just stored is current.
	const UInt32 used = container->usedCount.load(std::memory_order_relaxed) - 1;
	container->usedCount.store(used, std::memory_order_release);
	if (used == container->remoteFreedCount.load(std::memory_order_acquire)) [[unlikely]]
		OwnContainerEmptied(container);
}

} // namespace tarvo
