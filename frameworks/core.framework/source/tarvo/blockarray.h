// BlockArray: elements kept in blocks of BLOCK_SIZE, so that the array grows
// without moving existing elements and needs no single large allocation.
// While only appends happen every block in use but the last is full and an
// index is found by a shift and a mask ("uniform"); after an insertion or
// erasure in the middle lookups walk the blocks.
#pragma once

#include <bit>
#include <utility>

#include "tarvo/apibase.h"
#include "tarvo/basearray.h"
#include "tarvo/containerallocator.h"

namespace tarvo
{

template <typename T, Int BLOCK_SIZE = 1024, typename ALLOCATOR = SystemTableAllocator>
class BlockArray
{
	static_assert(BLOCK_SIZE > 1 && (BLOCK_SIZE & (BLOCK_SIZE - 1)) == 0, "the block size must be a power of two");

public:
	// A block record: its storage holds BLOCK_SIZE elements from the start.
	using Block = BaseArray<T, ALLOCATOR>;

	BlockArray() = default;
	explicit BlockArray(const ALLOCATOR& allocator) : _allocator(allocator), _blocks(allocator) {}
	// The end position of an empty array is the record itself: it stays put.
	BlockArray(const BlockArray&) = delete;
	BlockArray& operator=(const BlockArray&) = delete;
	~BlockArray() { Free(); }

	Int GetCount() const { return _blocksInUse == 0 ? 0 : _countBeforeLast + _blocks[_blocksInUse - 1].GetCount(); }
	Int GetBlocksInUse() const { return _blocksInUse; }
	// Blocks in use and spare records.
	Int GetBlockRecordCount() const { return _blocks.GetCount(); }
	// Capacity of the record list.
	Int GetBlockRecordCapacity() const { return _blocks.GetCapacity(); }
	const Block& GetBlock(Int block) const { return _blocks[block]; }
	T* GetBlockElements(Int block) { return _blocks[block].GetFirst(); }
	Bool IsUniform() const { return _uniform; }

	// The block in use that holds index (0 <= index < count); first is the
	// index of its first element.
	Int FindBlock(Int index, Int& first) const
	{
		const Position at = Locate(index);
		first = index - at._offset;
		return at._block;
	}

	// The element at index, or null outside the array.
	T* At(Int index)
	{
		if (index < 0 || index >= GetCount())
			return nullptr;
		const Position at = Locate(index);
		return _blocks[at._block].GetFirst() + at._offset;
	}

	// Inserts n elements moved out of source (default ones for a null source)
	// at index. The element now at index, or null: for an index outside
	// [0, count], or when storage ran out (then the array is as before and
	// the source elements are back in source).
	T* Insert(Int index, T* source, Int n)
	{
		const Int total = GetCount();
		if (index < 0 || index > total || n < 0)
			return nullptr;
		// A middle insertion leaves a block that is not full.
		if (index != total)
			_uniform = false;
		const Position at = Locate(index);
		if (n == 0)
			return ElementAt(at);
		T* first = nullptr;
		const Int placed = InsertAt(at, source, n, first);
		if (placed < n)
		{
			if (placed > 0)
				RemoveAt(Locate(index), placed, source);
			return nullptr;
		}
		return first;
	}

	T* Append(T value) { return Insert(GetCount(), &value, 1); }

	// Destroys n elements at index. The element now at index (the end
	// position when none follows), or null for a range outside the array.
	T* Erase(Int index, Int n)
	{
		const Int total = GetCount();
		if (index < 0 || n < 0)
			return nullptr;
		if (index >= total)
			return n == 0 && index == total ? EndPosition() : nullptr;
		if (n > total - index)
			return nullptr;
		if (n < total - index)
			_uniform = false;
		const Position at = Locate(index);
		if (n > 0)
			RemoveAt(at, n, nullptr);
		return ElementAt(at);
	}

	// Erases the tail or appends default elements; false when out of memory.
	[[nodiscard]] Bool Resize(Int newCount)
	{
		const Int total = GetCount();
		if (newCount < 0)
			return false;
		if (newCount >= total)
			return Insert(total, nullptr, newCount - total) != nullptr;
		return Erase(newCount, total - newCount) != nullptr;
	}

	// Destroys every element and frees every block; the record list keeps its storage.
	void Flush()
	{
		// Shrinking cannot fail.
		static_cast<void>(_blocks.Resize(0));
		_blocksInUse = 0;
		_countBeforeLast = 0;
		_uniform = true;
	}

	// Destroys every element and frees all storage and the record list.
	void Free()
	{
		_blocks.Free();
		_blocksInUse = 0;
		_countBeforeLast = 0;
		_uniform = true;
	}

private:
	static constexpr int SHIFT = std::countr_zero(UInt(BLOCK_SIZE));

	struct Position
	{
		Int _block;
		Int _offset;
	};

	// Index 0 <= index <= count. The count itself lies at the end of the last
	// block in use, so that appends fill it before a new block is opened.
	Position Locate(Int index) const
	{
		if (_uniform)
			return {index >> SHIFT, index & (BLOCK_SIZE - 1)};
		Int before = 0;
		for (Int b = 0; b < _blocksInUse; ++b)
		{
			const Int count = _blocks[b].GetCount();
			if (index < before + count)
				return {b, index - before};
			before += count;
		}
		if (_blocksInUse == 0)
			return {0, 0};
		return {_blocksInUse - 1, _blocks[_blocksInUse - 1].GetCount()};
	}

	T* EndPosition()
	{
		if (_blocksInUse == 0)
			return reinterpret_cast<T*>(this);
		Block& last = _blocks[_blocksInUse - 1];
		return last.GetFirst() + last.GetCount();
	}

	T* ElementAt(Position at)
	{
		if (at._block >= _blocksInUse)
			return EndPosition();
		Block& block = _blocks[at._block];
		if (at._offset == block.GetCount() && at._block + 1 < _blocksInUse)
			return _blocks[at._block + 1].GetFirst();
		return block.GetFirst() + at._offset;
	}

	void SetTotal(Int total) { _countBeforeLast = _blocksInUse == 0 ? 0 : total - _blocks[_blocksInUse - 1].GetCount(); }

	// A record with storage for a whole block, ready to go into the list.
	[[nodiscard]] Bool PrepareBlock(Block& fresh) { return fresh.SetCapacity(BLOCK_SIZE) && _blocks.PrepareAppend(1); }

	// The next spare record, else a new one, becomes the last block in use.
	[[nodiscard]] Bool OpenBlockAtEnd()
	{
		if (_blocksInUse == _blocks.GetCount())
		{
			Block fresh(_allocator);
			if (!PrepareBlock(fresh))
				return false;
			_blocks.Append(std::move(fresh));
		}
		++_blocksInUse;
		return true;
	}

	// Splits full block b at offset o: from half a block on the new record
	// follows it and takes the elements from o on, below half it precedes it
	// and takes the first o. Either way (b, o) is then the end of a block.
	[[nodiscard]] Bool SplitBlock(Int b, Int o)
	{
		Block fresh(_allocator);
		if (!PrepareBlock(fresh))
			return false;
		Block& full = _blocks[b];
		if (o >= BLOCK_SIZE / 2)
		{
			fresh.AppendMoved(full.GetFirst() + o, full.GetCount() - o);
			// Shrinking cannot fail.
			static_cast<void>(full.Resize(o));
			_blocks.InsertMoved(b + 1, &fresh, 1);
		}
		else
		{
			fresh.AppendMoved(full.GetFirst(), o);
			// In range: cannot fail.
			static_cast<void>(full.Erase(0, o));
			_blocks.InsertMoved(b, &fresh, 1);
		}
		++_blocksInUse;
		return true;
	}

	// Places up to n elements at `at`, spreading over as many blocks as
	// needed; the number placed (fewer than n when storage ran out).
	Int InsertAt(Position at, T* source, Int n, T*& first)
	{
		const Int total = GetCount();
		Int b = at._block;
		Int o = at._offset;
		Int placed = 0;
		while (placed < n)
		{
			if (b == _blocksInUse)
			{
				if (!OpenBlockAtEnd())
					break;
				o = 0;
			}
			if (_blocks[b].GetCount() == BLOCK_SIZE)
			{
				if (o == BLOCK_SIZE)
				{
					++b;
					o = 0;
					continue;
				}
				if (!SplitBlock(b, o))
					break;
			}
			Block& block = _blocks[b];
			const Int room = BLOCK_SIZE - block.GetCount();
			const Int k = n - placed < room ? n - placed : room;
			// The block's storage is whole: this moves elements, it never allocates.
			T* slot = block.InsertMoved(o, source ? source + placed : nullptr, k);
			if (!first)
				first = slot;
			placed += k;
			o += k;
		}
		SetTotal(total + placed);
		return placed;
	}

	// Removes n elements from `at` on; with moveOut they are moved out there
	// (into constructed slots), else destroyed. An emptied block leaves the
	// list, except the last in use, which stays as a spare with its storage.
	void RemoveAt(Position at, Int n, T* moveOut)
	{
		const Int total = GetCount();
		Int b = at._block;
		Int o = at._offset;
		Int removed = 0;
		while (removed < n)
		{
			Block& block = _blocks[b];
			const Int left = block.GetCount() - o;
			const Int k = n - removed < left ? n - removed : left;
			if (moveOut)
				for (Int i = 0; i < k; ++i)
					moveOut[removed + i] = std::move(block[o + i]);
			// In range: cannot fail.
			static_cast<void>(block.Erase(o, k));
			removed += k;
			if (block.GetCount() > 0)
			{
				++b;
				o = 0;
			}
			else if (b < _blocksInUse - 1)
			{
				// In range: cannot fail.
				static_cast<void>(_blocks.Erase(b, 1));
				--_blocksInUse;
			}
			else
			{
				--_blocksInUse;
				// Keep at most one spare record.
				if (_blocks.GetCount() - _blocksInUse >= 2)
					// In range: cannot fail.
					static_cast<void>(_blocks.Erase(_blocks.GetCount() - 1, 1));
				break;
			}
		}
		SetTotal(total - removed);
	}

	[[no_unique_address]] ALLOCATOR _allocator;
	BaseArray<Block, ALLOCATOR> _blocks;
	Int _blocksInUse = 0;
	Int _countBeforeLast = 0;
	Bool _uniform = true;
};

} // namespace tarvo
