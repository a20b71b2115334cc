// Slot containers: one system block cut into equal slots of one size class.
// Every slot carries a two-word header, so the container of any block is
// found from the block alone and foreign or damaged blocks are recognised.
// Slots are carved off in address order as they are first handed out: a new
// container writes no slot header, and the pages of slots never used are
// never touched. Walks over the slots stop at the carve point.
#pragma once

#include <atomic>

#include "memory/threadallocator.h"
#include "tarvo/spinlock.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_POISON_SLOTS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVO_POISON_SLOTS 1
#endif
#if TARVO_POISON_SLOTS
#include <sanitizer/asan_interface.h>
#endif

namespace tarvo
{

class SlotContainerList;

inline constexpr UInt CONTAINER_TAG = 2308103639851582683ull;
static_assert(CONTAINER_TAG == 0x200808081623c4dbull);
// No container lies in the first pages; small words (counts) are never read through.
inline constexpr UInt LOWEST_CONTAINER = 0x10000;

// The two words before every slot block:
//   handed out: {container, 0}   free: {next free header or 0, container}
//   a word 0 whose low six bits are exactly 1 is a tagged reference: minus 1
//   it points at a record whose preceding word is the container.
// Other threads may read the words while a pop or push runs, so every access is atomic.
struct SlotHeader
{
	UInt words[2];

	UInt Word(Int index) const { return std::atomic_ref<UInt>(const_cast<UInt&>(words[index])).load(std::memory_order_relaxed); }
	void SetWord(Int index, UInt value) { std::atomic_ref<UInt>(words[index]).store(value, std::memory_order_relaxed); }
	SlotHeader* NextFree() const { return reinterpret_cast<SlotHeader*>(Word(0)); }
	void* GetBlock() { return this + 1; }

	static SlotHeader* Of(const void* block)
	{
		return reinterpret_cast<SlotHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(SlotHeader));
	}
};

static_assert(sizeof(SlotHeader) == 16);

struct SlotContainer
{
	static constexpr Int HEADER_SIZE = 128;
	static constexpr Int FIRST_SLOT_HEADER = HEADER_SIZE - Int(sizeof(SlotHeader));

	std::atomic<SlotContainerList*> list{nullptr};
	std::atomic<SlotContainer*> prev{nullptr};
	std::atomic<SlotContainer*> next{nullptr};
	// Owner thread only, or under the rules of the unbound list.
	std::atomic<SlotHeader*> freeList{nullptr};
	// Bytes of the slot area carved so far; every slot below has its header.
	// The slots above come after the free list, in address order.
	std::atomic<Int> carved{0};
	// Lock-free stack of slots freed by other threads.
	std::atomic<SlotHeader*> remoteFree{nullptr};
	// Live slots = usedCount - remoteFreedCount (32-bit wrap-around).
	std::atomic<UInt32> usedCount{0};
	std::atomic<UInt32> remoteFreedCount{0};
	Spinlock lock;
	std::atomic<Int32> activeTakers{0};
	// -1 counted as empty by its list, 0 otherwise, 2 right after a move.
	std::atomic<Int32> emptyMark{0};
	Int slotBytes = 0;
	Int slotSize = 0;

	SlotHeader* FirstSlotHeader() { return reinterpret_cast<SlotHeader*>(reinterpret_cast<char*>(this) + FIRST_SLOT_HEADER); }
	SlotHeader* SlotHeaderAt(Int offset) { return reinterpret_cast<SlotHeader*>(reinterpret_cast<char*>(FirstSlotHeader()) + offset); }
	Int GetSlotCount() const { return slotBytes / slotSize; }
	Int GetUsableSize() const { return slotSize - Int(sizeof(SlotHeader)); }
	// A header is written before the carve point passes it.
	Int GetCarvedBytes() const { return carved.load(std::memory_order_acquire); }
	Bool HasUncarvedSlots() const { return carved.load(std::memory_order_relaxed) < slotBytes; }
	// No free slot of its own: the free list is dry and every slot is carved.
	// Slots freed by other threads may still wait on the remote stack.
	Bool IsExhausted() const { return !freeList.load(std::memory_order_acquire) && !HasUncarvedSlots(); }
	Bool ContainsHeader(const SlotHeader* header)
	{
		const char* first = reinterpret_cast<const char*>(FirstSlotHeader());
		const char* h = reinterpret_cast<const char*>(header);
		return h >= first && h < first + GetCarvedBytes() && (h - first) % slotSize == 0;
	}

	// Every carved slot in address order.
	template <typename VISIT>
	void ForEachCarvedSlot(VISIT visit)
	{
		const Int end = GetCarvedBytes();
		for (Int offset = 0; offset < end; offset += slotSize)
			visit(SlotHeaderAt(offset));
	}

	// Reads the free count before the used count: a free racing the read can
	// only make the result too high, never report a live slot as free.
	UInt32 GetLiveCount() const
	{
		const UInt32 freed = remoteFreedCount.load(std::memory_order_acquire);
		return usedCount.load(std::memory_order_acquire) - freed;
	}
};

static_assert(sizeof(SlotContainer) <= SlotContainer::FIRST_SLOT_HEADER);

// A multiple of 64 with the container tag in the word before it.
inline Bool IsContainer(UInt word)
{
	return word >= LOWEST_CONTAINER && (word & 63) == 0 && reinterpret_cast<const UInt*>(word)[-1] == CONTAINER_TAG;
}
inline Bool IsTaggedReference(UInt word)
{
	return (word & 63) == 1;
}
// The container a slot header's word 0 names, through a tagged reference.
UInt ResolveContainerWord(UInt word0);

// A handed-out slot of some container.
Bool IsSlotBlock(const void* block);
// Word 0 is 0, word 1 is no container (a free slot) and the system tag is there.
Bool IsLargeBlock(const void* block);
Bool IsLargeBlockWithBookKeeper(const void* block);

SlotContainer* CreateContainer(Int slotCount, Int slotSize);
// Returns a container's memory to the system allocator; it must be unlinked.
void FreeContainerMemory(SlotContainer* container);
void EnumerateContainerSlots(SlotContainer* container, EnumerateBlockCallback callback, void* userData);
Bool IsSlotValid(const SlotHeader* header);

// Large blocks: system blocks whose book-keeper link (24 bytes before the
// block) points at the payload of a 32-byte book-keeper slot, which points back.
// The book keeper's second word keeps the block's size, so a walk over the book
// keepers never reads a block that another thread may free meanwhile.
// Ties a live block to its book keeper; the size is stored before the link is published.
inline void TieBookKeeper(UInt* bookKeeper, UInt* link, Int size)
{
	std::atomic_ref<UInt>(bookKeeper[1]).store(UInt(size), std::memory_order_relaxed);
	std::atomic_ref<UInt>(bookKeeper[0]).store(reinterpret_cast<UInt>(link), std::memory_order_release);
	std::atomic_ref<UInt>(*link).store(reinterpret_cast<UInt>(bookKeeper), std::memory_order_relaxed);
}
void* ReallocLargeBlock(SlotHeader* header, Int size);
// False when the link was damaged: the block is freed, its book keeper stays.
Bool FreeLargeBlock(UInt* bookKeeperLink);
Int LargeBlockSize(const SlotHeader* header);

// Free and uncarved slots are poisoned under AddressSanitizer, so a use
// after free or beyond the carve point is caught.
inline void PoisonRange([[maybe_unused]] void* start, [[maybe_unused]] Int bytes)
{
#if TARVO_POISON_SLOTS
	ASAN_POISON_MEMORY_REGION(start, size_t(bytes));
#endif
}

inline void UnpoisonRange([[maybe_unused]] void* start, [[maybe_unused]] Int bytes)
{
#if TARVO_POISON_SLOTS
	ASAN_UNPOISON_MEMORY_REGION(start, size_t(bytes));
#endif
}

inline void PoisonSlot(SlotHeader* header, Int usableSize)
{
	PoisonRange(header->GetBlock(), usableSize);
}

inline void UnpoisonSlot(SlotHeader* header, Int usableSize)
{
	UnpoisonRange(header->GetBlock(), usableSize);
}

} // namespace tarvo
