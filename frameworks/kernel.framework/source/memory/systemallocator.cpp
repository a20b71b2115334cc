#include "memory/systemallocator.h"

#include <cstring>
#include <limits>

#include "memory/debugblock.h"
#include "memory/immortal.h"
#include "memory/memoryhooks.h"
#include "memory/memorynotification.h"
#include "memory/slotallocator.h"
#include "memory/slotcontainer.h"
#include "tarvo/debugoutput.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

constinit MemoryCounter memoryCounter;

namespace
{

constinit Immortal<SystemAllocator> staticSystemAllocator;
constinit Immortal<FallbackSystemAllocator> fallbackSystemAllocator;

constexpr Int MAX_REQUEST = std::numeric_limits<Int>::max() - SystemBlockHeader::OVERHEAD;
constexpr UInt ALIGNMENT_MASK = ~UInt(SystemBlockHeader::ALIGNMENT - 1);

Bool IsValidRequest(Int size)
{
	return size >= 0 && size <= MAX_REQUEST;
}

// A slot, or a large block tied to its book keeper: a block of some slot
// allocator (a custom allocator's) that reached this one through the front end.
Bool IsSlotAllocatorBlock(const void* block)
{
	return IsSlotBlock(block) || IsLargeBlockWithBookKeeper(block);
}

size_t RegionSize(Int size)
{
	return size_t(size) + size_t(SystemBlockHeader::OVERHEAD);
}

// Tries once; then lets the thread system, the global allocator and the
// observers give memory back, twice, before it gives up without a word. The
// large-block cache is emptied before the first retry: dropping only its old
// blocks would fail the request while unused blocks are still held.
template <typename OBTAIN>
void* ObtainRegion(OBTAIN obtain)
{
	if (void* region = obtain())
		return region;
	memoryServiceHooks.TrimAllocatorCaches(0);
	ReleaseGlobalCaches();
	memoryServiceHooks.TrimLargeBlockCache(true);
	allocationFailed.Signal(1);
	if (void* region = obtain())
		return region;
	allocationFailedAgain.Signal(1);
	return obtain();
}

void CheckLimit(UInt usedAfter)
{
	// A limit of 0 wraps to the largest value and never triggers.
	if (memoryCounter.limit.load(std::memory_order_relaxed) - 1 < usedAfter)
		memoryLimitReached.Signal(1);
}

// Counts the block, writes its header and checks the limit.
void* PlaceBlock(void* region, Int size)
{
	const UInt before = memoryCounter.used.fetch_add(UInt(size));
	char* block = reinterpret_cast<char*>((reinterpret_cast<UInt>(region) + SystemBlockHeader::OVERHEAD) & ALIGNMENT_MASK);
	SystemBlockHeader* header = SystemBlockHeader::Of(block);
	header->tagWord = SystemBlockHeader::TAG << 8 | UInt(reinterpret_cast<char*>(header) - static_cast<char*>(region));
	header->requestedSize = UInt(size);
	header->bookKeeperLink = 0;
	header->largeBlockMark = 0;
	header->containerTag = 0;
	CheckLimit(before + UInt(size));
	return block;
}

} // namespace

SystemAllocator& GetStaticSystemAllocator()
{
	return staticSystemAllocator.value;
}

FallbackSystemAllocator& GetFallbackSystemAllocator()
{
	return fallbackSystemAllocator.value;
}

void* SystemAllocator::Alloc(Int size, Bool clear, const SourceLocation* /*location*/)
{
	if (!IsValidRequest(size))
		return nullptr;
	const size_t n = RegionSize(size);
	void* region = clear ? ObtainRegion([n] { return systemHeap.Calloc(1, n); }) : ObtainRegion([n] { return systemHeap.Malloc(n); });
	if (!region)
		return nullptr;
	return PlaceBlock(region, size);
}

void* SystemAllocator::Realloc(void* block, Int size, const SourceLocation* location)
{
	if (!IsValidRequest(size))
		return nullptr;
	if (!block)
		return Alloc(size, false, location);
	if (IsSlotAllocatorBlock(block))
		return SlotAllocator::ResizeBlock(block, size, *this, location);
	if (!IsSystemBlock(block))
		return ReallocForeign(block, size);
	return ResizeSystemBlock(block, size);
}

void* SystemAllocator::ResizeSystemBlock(void* block, Int size)
{
	SystemBlockHeader* header = SystemBlockHeader::Of(block);
	void* region = header->GetRegion();
	const Int oldSize = Int(header->requestedSize);
	const UInt oldDistance = reinterpret_cast<UInt>(block) - reinterpret_cast<UInt>(region);
	const size_t n = RegionSize(size);
	void* newRegion = ObtainRegion([region, n] { return systemHeap.Realloc(region, n); });
	if (!newRegion)
		return nullptr;
	char* newBlock = reinterpret_cast<char*>((reinterpret_cast<UInt>(newRegion) + SystemBlockHeader::OVERHEAD) & ALIGNMENT_MASK);
	const Int keep = size < oldSize ? size : oldSize;
	// The region may come back with another alignment offset: move the bytes
	// before the header is written, which may overlap them.
	if (newBlock != static_cast<char*>(newRegion) + oldDistance && keep > 0)
		memmove(newBlock, static_cast<char*>(newRegion) + oldDistance, size_t(keep));
	memoryCounter.used.fetch_sub(UInt(oldSize));
	return PlaceBlock(newRegion, size);
}

void* SystemAllocator::ReallocForeign(void* block, Int size)
{
	ThreadAllocator* previous = GetFallbackSystemAllocator().GetPreviousGlobalAllocator();
	if (previous)
	{
		const Int oldSize = previous->GetBlockSize(block);
		if (void* region = systemHeap.Malloc(RegionSize(size)))
		{
			void* newBlock = PlaceBlock(region, size);
			const Int keep = size < oldSize ? size : oldSize;
			if (keep > 0)
				memcpy(newBlock, block, size_t(keep));
			return newBlock;
		}
	}
	TARVO_STOP("Stop: Could not determine old block size and therefore cannot resize.");
	return nullptr;
}

void SystemAllocator::Free(void* block)
{
	if (!block || g_inCrashhandler)
		return;
	if (IsSlotAllocatorBlock(block))
	{
		GetGlobalSlotAllocator().Free(block);
		return;
	}
	SystemBlockHeader* header = SystemBlockHeader::Of(block);
	if (!header->IsValid())
	{
		TARVO_STOP("Stop: Damaged block (or from a different allocator");
		return;
	}
	memoryCounter.used.fetch_sub(header->requestedSize);
	systemHeap.Free(header->GetRegion());
}

Int SystemAllocator::GetBlockSize(const void* block)
{
	if (!block || g_inCrashhandler)
		return 0;
	if (IsSlotBlock(block))
		return SlotAllocatorBlockSize(block);
	const SystemBlockHeader* header = SystemBlockHeader::Of(block);
	return header->IsValid() ? Int(header->requestedSize) : 0;
}

Bool SystemAllocator::CheckBlock(const void* /*block*/)
{
	return true;
}

Int SystemAllocator::CountDamagedBlocks()
{
	return 0;
}

Bool SystemAllocator::ReleaseCaches()
{
	return true;
}

MemoryStatistics SystemAllocator::GetStatistics(Int32 /*kind*/)
{
	const Int used = Int(memoryCounter.used.load());
	return {used, used};
}

void SystemAllocator::SetOwnerThread(Bool /*bind*/)
{
	_ownerThread.store(0, std::memory_order_relaxed);
}

void SystemAllocator::MoveBlocksTo(ThreadAllocator* /*other*/)
{
}

Bool SystemAllocator::EnumerateBlocks(EnumerateBlockCallback /*callback*/, void* /*userData*/)
{
	return false;
}

ThreadAllocator* FallbackSystemAllocator::GetOwningAllocator(const void* block) const
{
	if (!block || g_inCrashhandler)
		return nullptr;
	ThreadAllocator* previous = GetPreviousGlobalAllocator();
	if (previous && IsSlotAllocatorBlock(block))
		return previous;
	return nullptr;
}

ThreadAllocator* FallbackSystemAllocator::GetDebugBlockOwner(const void* block) const
{
	if (!block || g_inCrashhandler)
		return nullptr;
	ThreadAllocator* previous = GetPreviousGlobalAllocator();
	return previous && IsIntactDebugBlock(block) ? previous : nullptr;
}

void* FallbackSystemAllocator::Realloc(void* block, Int size, const SourceLocation* location)
{
	if (ThreadAllocator* owner = IsValidRequest(size) ? GetDebugBlockOwner(block) : nullptr)
	{
		DebugBlock* debugBlock = DebugBlock::Of(block);
		const Int keep = size < debugBlock->GetSize() ? size : debugBlock->GetSize();
		void* moved = Alloc(size, false, location);
		if (!moved)
			return nullptr;
		memcpy(moved, block, size_t(keep));
		owner->Free(debugBlock);
		return moved;
	}
	ThreadAllocator* previous = GetOwningAllocator(block);
	if (!previous || !IsValidRequest(size))
		return SystemAllocator::Realloc(block, size, location);
	// A large block keeps its book keeper only when its own allocator resizes
	// it; a slot is copied into a system block, since its allocator may be
	// bound to another thread.
	if (IsSlotBlock(block))
		return ReallocForeign(block, size);
	return previous->Realloc(block, size, location);
}

void FallbackSystemAllocator::Free(void* block)
{
	if (ThreadAllocator* previous = GetOwningAllocator(block))
		previous->Free(block);
	else if (ThreadAllocator* owner = GetDebugBlockOwner(block))
		owner->Free(DebugBlock::Of(block));
	else
		SystemAllocator::Free(block);
}

Int FallbackSystemAllocator::GetBlockSize(const void* block)
{
	if (ThreadAllocator* previous = GetOwningAllocator(block))
		return previous->GetBlockSize(block);
	if (GetDebugBlockOwner(block))
		return DebugBlock::Of(block)->GetSize();
	return SystemAllocator::GetBlockSize(block);
}

UInt GetZoneAllocatedBytes()
{
	return memoryServiceHooks.QueryHeapAllocatedBytes();
}

UInt GetPhysicalMemorySize()
{
	UInt bytes = 0;
	if (!memoryServiceHooks.QueryPhysicalMemory(&bytes))
	{
		TARVO_STOP("Stop");
		return 0x40000000;
	}
	return bytes;
}

} // namespace tarvo
