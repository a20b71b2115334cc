// Reference counts of blocks taken from the system method table. The two
// words before a counted block are its header: the allocator word (bit 0 set
// while weak references exist) and the count word (8 per strong reference,
// the three low bits are flags and never part of the count).
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

struct CountedBlockHeader
{
	static constexpr UInt COUNT_STEP = 8;
	static constexpr UInt FLAG_BITS = 7;
	// Count word of blocks in static storage: no sequence of releases can bring
	// it down to the free threshold, and the one-owner test sees it shared.
	static constexpr UInt IMMORTAL_COUNT = UInt(1) << 62;

	UInt _allocatorWord;
	UInt _countWord;

	static CountedBlockHeader* Of(const void* block)
	{
		return reinterpret_cast<CountedBlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(CountedBlockHeader));
	}

	std::atomic_ref<UInt> Count() { return std::atomic_ref<UInt>(_countWord); }
	std::atomic_ref<UInt> AllocatorWord() { return std::atomic_ref<UInt>(_allocatorWord); }
};

static_assert(sizeof(CountedBlockHeader) == 16);

// One atomic +8; returns the count word before the addition.
inline UInt AddReference(const void* block)
{
	return CountedBlockHeader::Of(block)->Count().fetch_add(CountedBlockHeader::COUNT_STEP);
}

// True when the count word before a release means the block goes with it.
inline constexpr Bool IsLastReference(UInt countBeforeRelease)
{
	return countBeforeRelease <= 2 * CountedBlockHeader::COUNT_STEP - 1;
}

// One atomic -8; true when it took the last reference, so the block must go
// to its kind's destroyer.
[[nodiscard]] inline Bool DropReference(const void* block)
{
	return IsLastReference(CountedBlockHeader::Of(block)->Count().fetch_sub(CountedBlockHeader::COUNT_STEP));
}

// As DropReference, but the last release leaves `mark` in the count word in
// the same step instead of zero, so that no reference taken meanwhile can
// bring the word to zero a second time before the block's destroyer has
// decided.
[[nodiscard]] inline Bool DropReferenceLeaving(const void* block, UInt mark)
{
	auto count = CountedBlockHeader::Of(block)->Count();
	UInt before = count.load(std::memory_order_relaxed);
	for (;;)
	{
		const Bool last = IsLastReference(before);
		if (count.compare_exchange_weak(before, before - CountedBlockHeader::COUNT_STEP + (last ? mark : 0)))
			return last;
	}
}

// Bit 0 of the allocator word: the block has weak references.
inline Bool HasWeakReferences(const void* block, std::memory_order order = std::memory_order_seq_cst)
{
	return (CountedBlockHeader::Of(block)->AllocatorWord().load(order) & 1) != 0;
}

// As DropReference, but the only reference of a block without weak
// references goes by a plain store: nobody else can reach the block to add
// one, so the locked subtraction is not needed.
[[nodiscard]] inline Bool DropReferenceOrOnlyOne(const void* block)
{
	CountedBlockHeader* header = CountedBlockHeader::Of(block);
	// One reference, whatever the flags: less one step, only flags are left.
	const UInt left = header->Count().load(std::memory_order_acquire) - CountedBlockHeader::COUNT_STEP;
	if (left <= CountedBlockHeader::FLAG_BITS && !HasWeakReferences(block, std::memory_order_relaxed))
	{
		header->Count().store(left, std::memory_order_relaxed);
		return true;
	}
	return DropReference(block);
}

// One atomic -8; the last reference frees the plain memory (no destructor).
void ReleaseReference(const void* block);

// Exactly one strong reference (low bits aside): the block may change in place.
inline Bool HasOneOwner(const void* block)
{
	return (CountedBlockHeader::Of(block)->Count().load() & ~CountedBlockHeader::FLAG_BITS) == CountedBlockHeader::COUNT_STEP;
}

// A counted block in static storage, with a header whose count is immortal.
template <typename T>
class StaticCountedBlock
{
public:
	template <typename... ARGS>
	constexpr explicit StaticCountedBlock(ARGS&&... args) : _value(static_cast<ARGS&&>(args)...)
	{
	}

	T* Get() { return &_value; }

private:
	alignas(16) CountedBlockHeader _header{0, CountedBlockHeader::IMMORTAL_COUNT};
	T _value;

	static_assert(alignof(T) <= 16, "the value must follow the header directly");
};

} // namespace tarvo
