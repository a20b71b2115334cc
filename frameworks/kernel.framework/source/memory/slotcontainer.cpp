/*
 * Makes and frees the memory of slot containers, and classifies, checks, resizes and frees blocks
 * by the words stored in front of them. A container's own address, kept in a slot's word 0 and
 * confirmed by the tag, leads from any live slot to its container and list. Large blocks have a 0
 * there and are tied to a book-keeper slot by two pointers that must name each other. Linking
 * containers into a list, or unlinking them, is left to the caller.
 */
#include "memory/slotcontainer.h"

#include <new>

#include "memory/memoryhooks.h"
#include "memory/slotcontainerlist.h"
#include "memory/systemallocator.h"
#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

constexpr char BOOK_KEEPER_DAMAGED[] =
	"Stop: Something has either overwritten the book keeper pointer or the book keeper data is messed up.";

std::atomic_ref<UInt> LinkWord(UInt* word)
{
	return std::atomic_ref<UInt>(*word);
}

// The book keeper named by a link word, when it points back at the link.
UInt* CheckedBookKeeper(UInt* link, Bool& damaged)
{
	// Null with `damaged` false means the block simply has no book keeper.
	damaged = false;
	auto* bookKeeper = reinterpret_cast<UInt*>(LinkWord(link).load(std::memory_order_relaxed));
	if (!bookKeeper)
		return nullptr;
	if (LinkWord(bookKeeper).load(std::memory_order_relaxed) != reinterpret_cast<UInt>(link))
	{
		damaged = true;
		return nullptr;
	}
	return bookKeeper;
}

} // namespace

UInt ResolveContainerWord(UInt word0)
{
	// Example: 0x20001 has low six bits 1, so the container word is read from 0x1fff8. The result
	// is unchecked; callers still pass it to IsContainer.
	if (IsTaggedReference(word0))
		return reinterpret_cast<const UInt*>(word0 - 1)[-1];
	return word0;
}

Bool IsSlotBlock(const void* block)
{
	return IsContainer(SlotHeader::Of(block)->Word(0));
}

Bool IsLargeBlock(const void* block)
{
	const SlotHeader* header = SlotHeader::Of(block);
	return header->Word(0) == 0 && !IsContainer(header->Word(1)) && SystemAllocator::IsSystemBlock(block);
}

Bool IsLargeBlockWithBookKeeper(const void* block)
{
	// The link is read only once the block is known to be a system block.
	return IsLargeBlock(block) && SystemBlockHeader::Of(block)->bookKeeperLink != 0;
}

SlotContainer* CreateContainer(Int slotCount, Int slotSize)
{
	// Four slots of 64 bytes take 256 + 128 = 384 bytes: slot headers at 112, 176, 240 and 304,
	// the first block at 128, 48 usable bytes each.
	void* block = GetStaticSystemAllocator().Alloc(slotCount * slotSize + SlotContainer::HEADER_SIZE, false, nullptr);
	if (!block)
		return nullptr;
	// IsContainer looks for this tag; without it no slot would be traced back here.
	SystemBlockHeader::Of(block)->containerTag = CONTAINER_TAG;
	auto* container = new (block) SlotContainer;
	container->slotBytes = slotCount * slotSize;
	container->slotSize = slotSize;
	PoisonRange(container->FirstSlotHeader(), container->slotBytes);
	return container;
}

void FreeContainerMemory(SlotContainer* container)
{
	container->freeList.store(nullptr, std::memory_order_relaxed);
	UnpoisonRange(container->FirstSlotHeader(), container->slotBytes);
	GetStaticSystemAllocator().Free(container);
}

Bool IsSlotValid(const SlotHeader* header)
{
	if (!header || (reinterpret_cast<UInt>(header) & 15) != 0)
		return false;
	const UInt word0 = header->Word(0);
	if (IsContainer(word0))
	{
		// The tag alone is not enough: the header must also sit on a slot boundary below the carve
		// point.
		if (reinterpret_cast<SlotContainer*>(word0)->ContainsHeader(header))
			return true;
		TARVO_STOP("Stop");
		return false;
	}
	if (IsTaggedReference(word0))
		return true;
	// A free slot: at the end of a chain or the bottom of a remote stack its
	// word 0 is 0 too, so only word 1 tells it from a large block.
	if (IsContainer(header->Word(1)))
	{
		TARVO_STOP("Double free of memory block");
		return false;
	}
	return word0 == 0 && SystemAllocator::IsSystemBlock(header + 1);
}

void EnumerateContainerSlots(SlotContainer* container, EnumerateBlockCallback callback, void* userData)
{
	const UInt containerWord = reinterpret_cast<UInt>(container);
	const Int usable = container->GetUsableSize();
	container->ForEachCarvedSlot([&](SlotHeader* header) {
		const UInt word0 = header->Word(0);
		// Handed-out slots are reported whether intact or not; the last argument says damaged.
		if (word0 == containerWord || IsTaggedReference(word0))
		{
			callback(userData, header->GetBlock(), usable, !IsSlotValid(header));
			return;
		}
		// An intact free slot is skipped. Its link must be 0 or another carved header of this
		// container.
		const Bool linkInside = word0 == 0 || container->ContainsHeader(reinterpret_cast<SlotHeader*>(word0));
		if (header->Word(1) != containerWord || !linkInside)
			callback(userData, header->GetBlock(), usable, true);
	});
}

void* ReallocLargeBlock(SlotHeader* header, Int size)
{
	void* block = header->GetBlock();
	auto* link = &SystemBlockHeader::Of(block)->bookKeeperLink;
	Bool damaged = false;
	// Read before the resize, which may move the block and its link.
	UInt* bookKeeper = CheckedBookKeeper(link, damaged);
	if (damaged)
		TARVO_STOP(BOOK_KEEPER_DAMAGED);
	void* moved = GetStaticSystemAllocator().ResizeSystemBlock(block, size);
	if (!moved)
		return nullptr;
	// Needed even if the block stayed in place, as the book keeper also holds the size.
	if (bookKeeper)
		TieBookKeeper(bookKeeper, &SystemBlockHeader::Of(moved)->bookKeeperLink, size);
	return moved;
}

Bool FreeLargeBlock(UInt* link)
{
	Bool intact = true;
	if (LinkWord(link).load(std::memory_order_relaxed) != 0)
	{
		Bool damaged = false;
		if (UInt* bookKeeper = CheckedBookKeeper(link, damaged))
		{
			SlotHeader* keeperHeader = SlotHeader::Of(bookKeeper);
			const UInt containerWord = ResolveContainerWord(keeperHeader->Word(0));
			if (IsContainer(containerWord))
			{
				auto* container = reinterpret_cast<SlotContainer*>(containerWord);
				container->list.load(std::memory_order_acquire)->ReturnSlot(keeperHeader, container);
			}
		}
		else
		{
			TARVO_STOP(BOOK_KEEPER_DAMAGED);
			intact = false;
		}
		// AllocLargeBlock may reuse the cached block without getting a new book keeper, so no old
		// link may remain.
		LinkWord(link).store(0, std::memory_order_relaxed);
	}
	memoryServiceHooks.CacheLargeBlock(reinterpret_cast<char*>(link) + 24);
	return intact;
}

Int LargeBlockSize(const SlotHeader* header)
{
	return GetStaticSystemAllocator().GetBlockSize(header + 1);
}

} // namespace tarvo
