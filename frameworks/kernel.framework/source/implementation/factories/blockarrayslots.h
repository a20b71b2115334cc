// The block-array object and the slots that depend on its element size. The
// storage is the core's BlockArray over raw elements of that size: elements
// move as bytes, and everything else about them goes through the element type.
#pragma once

#include <cstring>
#include <new>

#include "tarvo/array.h"
#include "tarvo/blockarray.h"
#include "tarvo/datatype.h"
#include "tarvo/system.h"

namespace tarvo
{

inline constexpr Int BLOCK_SIZE = 1024;

template <Int SIZE>
struct RawElement
{
	// A new gap stays unconstructed: the element type's construct decides.
	RawElement() {}
	unsigned char _bytes[SIZE];
};

template <Int SIZE>
struct BlockArrayImpl : ArrayInstance
{
	BlockArray<RawElement<SIZE>, BLOCK_SIZE> _blocks;
	const DataType* _type;
};

// An implementation's table: the 23 slots, and how an empty array of it is
// made in memory of OBJECT_SIZE bytes.
struct BlockArrayTable
{
	ArrayInterface _slots;
	ArrayInstance* (*_construct)(void* memory, const BlockArrayTable* table, const DataType* type);
};

inline constexpr Int OBJECT_SIZE = Int(sizeof(BlockArrayImpl<1>));
static_assert(sizeof(BlockArrayImpl<96>) == OBJECT_SIZE, "every block array has the same size");

inline const BlockArrayTable* TableOf(const ArrayInstance* array)
{
	return reinterpret_cast<const BlockArrayTable*>(array->_table);
}

// What memory usage counts for the object and for each place of the record list.
inline constexpr Int OBJECT_USAGE = 64;
inline constexpr Int RECORD_USAGE = 32;

template <Int SIZE>
struct SizedBlockArray
{
	using Element = RawElement<SIZE>;
	using Impl = BlockArrayImpl<SIZE>;

	static Impl& Of(ArrayInstance* array) { return *static_cast<Impl*>(array); }
	static const Impl& Of(const ArrayInstance* array) { return *static_cast<const Impl*>(array); }

	static Bool InRange(const Impl& impl, Int index, Int n) { return index >= 0 && n >= 0 && index <= impl._blocks.GetCount() && n <= impl._blocks.GetCount() - index; }

	// Calls run(first element, count) for each piece of [index, index + n)
	// that lies in one block, in order, until it answers false. The range
	// lies inside the array.
	template <typename RUN>
	static void ForEachRun(Impl& impl, Int index, Int n, RUN run)
	{
		if (n <= 0)
			return;
		Int first = 0;
		Int block = impl._blocks.FindBlock(index, first);
		Int offset = index - first;
		while (n > 0)
		{
			const Int available = impl._blocks.GetBlock(block).GetCount() - offset;
			const Int k = n < available ? n : available;
			if (!run(impl._blocks.GetBlockElements(block) + offset, k))
				return;
			n -= k;
			offset = 0;
			++block;
		}
	}

	static void DestructRuns(Impl& impl, Int index, Int n)
	{
		const DataType* type = impl._type;
		ForEachRun(impl, index, n, [type](Element* run, Int k) {
			type->_operations.Destruct(type, run, k);
			return true;
		});
	}

	static void Free(ArrayInstance* array)
	{
		Reset(array);
		Of(array).~Impl();
		systemMethodTable.Free(array);
	}

	static Int GetCount(const ArrayInstance* array) { return Of(array)._blocks.GetCount(); }

	static void* GetElement(const ArrayInstance* array, Int index) { return const_cast<Impl&>(Of(array))._blocks.At(index); }

	static Int GetBlock(const ArrayInstance* array, Int index, ArrayBlock& block)
	{
		const Impl& impl = Of(array);
		// A negative index compares as a large one.
		if (UInt(index) >= UInt(impl._blocks.GetCount()))
		{
			block = {nullptr, 0};
			return index;
		}
		Int first = 0;
		const auto& record = impl._blocks.GetBlock(impl._blocks.FindBlock(index, first));
		block = {record.GetFirst(), record.GetCount()};
		return first;
	}

	static Int GetStridedBlock(const ArrayInstance* array, Int index, StridedArrayBlock& block)
	{
		ArrayBlock plain{};
		const Int first = GetBlock(array, index, plain);
		block = {plain._data, plain._count, SIZE};
		return first;
	}

	static Bool Resize(ArrayInstance* array, Int count, RESIZEFLAGS flags)
	{
		Impl& impl = Of(array);
		const Int current = impl._blocks.GetCount();
		if (count < 0)
			return false;
		if (count <= current)
			return Erase(array, count, current - count);
		if (!impl._blocks.Insert(current, nullptr, count - current))
			return false;
		if (!HasResizeFlag(flags, RESIZEFLAGS::NO_CONSTRUCT))
		{
			const DataType* type = impl._type;
			ForEachRun(impl, current, count - current, [type](Element* run, Int k) {
				type->_operations.Construct(type, run, k);
				return true;
			});
		}
		return true;
	}

	static void* Insert(ArrayInstance* array, Int index)
	{
		Impl& impl = Of(array);
		Element* element = impl._blocks.Insert(index, nullptr, 1);
		if (element)
			impl._type->_operations.Construct(impl._type, element, 1);
		return element;
	}

	// On a copy error the runs made so far are destructed and the gap goes:
	// the array is as before.
	static Bool InsertCopy(ArrayInstance* array, Int index, const ArrayBlock& block)
	{
		Impl& impl = Of(array);
		const Int n = block._count;
		if (n < 0 || !impl._blocks.Insert(index, nullptr, n))
			return false;
		const DataType* type = impl._type;
		const char* source = static_cast<const char*>(block._data);
		Int constructed = 0;
		ErrorMarker error = nullptr;
		ForEachRun(impl, index, n, [&](Element* run, Int k) {
			type->_operations.Construct(type, run, k);
			constructed += k;
			if (source)
			{
				error = type->_operations.CopyFrom(type, run, source, k);
				source += k * SIZE;
			}
			return error == nullptr;
		});
		if (!error)
			return true;
		DestructRuns(impl, index, constructed);
		// In range: cannot fail.
		static_cast<void>(impl._blocks.Erase(index, n));
		return false;
	}

	// Plain elements move in as bytes; counted references are copied, each
	// gaining a reference, and the caller keeps its own.
	template <Bool REFERENCES>
	static Bool InsertBlock(ArrayInstance* array, Int index, const ArrayBlock& block)
	{
		if constexpr (REFERENCES)
			if (block._data)
				return InsertCopy(array, index, block);
		Impl& impl = Of(array);
		const Int n = block._count;
		if (n < 0 || !impl._blocks.Insert(index, nullptr, n))
			return false;
		if (const char* source = static_cast<const char*>(block._data))
			ForEachRun(impl, index, n, [&source](Element* run, Int k) {
				memcpy(static_cast<void*>(run), source, size_t(k * SIZE));
				source += k * SIZE;
				return true;
			});
		return true;
	}

	// The removed elements are destructed; a range outside the array removes nothing.
	static Bool Erase(ArrayInstance* array, Int index, Int n)
	{
		Impl& impl = Of(array);
		if (!InRange(impl, index, n) || n == 0)
			return true;
		DestructRuns(impl, index, n);
		// In range: cannot fail.
		static_cast<void>(impl._blocks.Erase(index, n));
		return true;
	}

	// The last elements move into the gap one by one, then the tail goes.
	static Bool SwapErase(ArrayInstance* array, Int index, Int n)
	{
		Impl& impl = Of(array);
		if (!InRange(impl, index, n))
			return false;
		const Int count = impl._blocks.GetCount();
		const Int from = count - n > index + n ? count - n : index + n;
		const DataType* type = impl._type;
		for (Int i = from; i < count; ++i)
			type->_operations.MoveFrom(type, impl._blocks.At(index + i - from), impl._blocks.At(i), 1);
		return Erase(array, count - n, n);
	}

	static void Flush(ArrayInstance* array)
	{
		Impl& impl = Of(array);
		DestructRuns(impl, 0, impl._blocks.GetCount());
		impl._blocks.Flush();
	}

	static void Reset(ArrayInstance* array)
	{
		Flush(array);
		Of(array)._blocks.Free();
	}

	static const DataType* GetValueDataType(const ArrayInstance* array) { return Of(array)._type; }

	static Int GetMemoryUsage(const ArrayInstance* array)
	{
		const auto& blocks = Of(array)._blocks;
		Int usage = OBJECT_USAGE + RECORD_USAGE * blocks.GetBlockRecordCapacity();
		for (Int b = 0; b < blocks.GetBlockRecordCount(); ++b)
			usage += SIZE * blocks.GetBlock(b).GetCapacity();
		return usage;
	}

	static ArrayInstance* Construct(void* memory, const BlockArrayTable* table, const DataType* type)
	{
		Impl* impl = new (memory) Impl;
		impl->_table = &table->_slots;
		impl->_type = type;
		return impl;
	}
};

} // namespace tarvo
