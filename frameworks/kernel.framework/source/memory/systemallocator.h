// The system allocator: every block comes from the C heap with a tagged
// five-word header in front, 64-aligned. All other allocators take their own
// memory from it, so its counter measures the process's allocated memory.
#pragma once

#include <atomic>

#include "memory/threadallocator.h"

namespace tarvo
{

struct MemoryCounter
{
	// 0: no limit.
	std::atomic<UInt> limit{0};
	// Sum of the requested sizes of all live system blocks.
	std::atomic<UInt> used{0};
};

extern MemoryCounter memoryCounter;

// The five words before every system block, from the block backwards.
struct SystemBlockHeader
{
	static constexpr UInt TAG = 0x17032010320dc4;
	static constexpr Int HEADER_SIZE = 40;
	static constexpr Int ALIGNMENT = 64;
	static constexpr Int OVERHEAD = HEADER_SIZE + ALIGNMENT - 1;

	// Tag << 8 | distance from the start of the C heap region to this word.
	UInt tagWord;
	UInt requestedSize;
	// A large block's link to its book keeper.
	UInt bookKeeperLink;
	// 0 on every system block: how a large block is told from a slot.
	UInt largeBlockMark;
	// A slot container's tag.
	UInt containerTag;

	static SystemBlockHeader* Of(const void* block)
	{
		return reinterpret_cast<SystemBlockHeader*>(reinterpret_cast<UInt>(block) - HEADER_SIZE);
	}

	// The tag is there and the back offset lies inside the alignment gap.
	Bool IsValid() const { return (tagWord >> 8) == TAG && (tagWord & 0xff) < UInt(ALIGNMENT); }
	Int GetBackOffset() const { return Int(tagWord & 0xff); }
	void* GetRegion() { return reinterpret_cast<char*>(this) - GetBackOffset(); }
};

static_assert(sizeof(SystemBlockHeader) == SystemBlockHeader::HEADER_SIZE);

class SystemAllocator : public ThreadAllocator
{
public:
	constexpr SystemAllocator() = default;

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

	// A system block of this process (tag and back offset intact).
	static Bool IsSystemBlock(const void* block) { return SystemBlockHeader::Of(block)->IsValid(); }
	// Resizes a system block (tag intact, size valid) as the system allocator's
	// own, whatever else ties it; the new block or null (the old one stays).
	void* ResizeSystemBlock(void* block, Int size);

protected:
	// Resizes a block of a finished allocator: a new system block with its bytes.
	void* ReallocForeign(void* block, Int size);
};

// The system allocator that the memory globals keep in reserve for the end:
// blocks of the finished allocators are still resized and freed through the
// allocator that was global before (the slot allocator the global debug
// allocator wrapped, whose debug blocks are told by their markers).
class FallbackSystemAllocator : public SystemAllocator
{
public:
	constexpr FallbackSystemAllocator() = default;

	void* Realloc(void* block, Int size, const SourceLocation* location) override;
	void Free(void* block) override;
	Int GetBlockSize(const void* block) override;

	ThreadAllocator* GetPreviousGlobalAllocator() const { return _previousGlobalAllocator.load(std::memory_order_acquire); }
	void SetPreviousGlobalAllocator(ThreadAllocator* allocator) { _previousGlobalAllocator.store(allocator, std::memory_order_release); }

private:
	// The blocks that only the previous global allocator can free or measure.
	ThreadAllocator* GetOwningAllocator(const void* block) const;
	// The slot allocator that holds a debug block whose debug allocator is
	// gone (the previous global allocator), or null for any other block.
	ThreadAllocator* GetDebugBlockOwner(const void* block) const;

	std::atomic<ThreadAllocator*> _previousGlobalAllocator{nullptr};
};

// Both live from static initialisation to the very end: they are never destroyed.
SystemAllocator& GetStaticSystemAllocator();
FallbackSystemAllocator& GetFallbackSystemAllocator();

// The region overhead of a system block: header and alignment.
inline constexpr Int GetOverhead()
{
	return SystemBlockHeader::OVERHEAD;
}

// Bytes the C heap has handed out in total.
UInt GetZoneAllocatedBytes();
// Physical memory; a failing query is a stop and gives 1 GiB.
UInt GetPhysicalMemorySize();

// Lets the memory globals' global allocator give back cached memory (retry protocol).
Bool ReleaseGlobalCaches();

} // namespace tarvo
