/*
 * Lets code that holds only an ArrayAdapter read, grow, edit, compare and hash plain arrays of 8-,
 * 16- or 32-bit elements. AdapterOperations has the editing logic once and leaves the place of the
 * elements to its storage type: PlainStorage uses heap blocks, FixedStorage prefers the caller's
 * buffer. A call goes from the adapter's table to a static function, which finds the array record
 * through Of and updates its data, count and capacity. The tables must be filled by
 * InitArrayAdapterTables before an adapter is used.
 */
#include "tarvo/arrayadapter.h"

#include <cstring>

#include "tarvo/datatype.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorlocation.h"
#include "tarvo/fillonce.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

// Constant initialisation leaves the flags clear before any dynamic initialiser runs, so whichever
// unit starts first can fill the tables.
constinit GuardedArrayAdapterTable charArrayAdapterTable{};
constinit GuardedArrayAdapterTable fixedCharArrayAdapterTable{};
constinit GuardedArrayAdapterTable uint32ArrayAdapterTable{};
constinit GuardedArrayAdapterTable utf16CharArrayAdapterTable{};

namespace
{

// The same value as BASE_ARRAY_KIND in array.h, so these arrays answer GetFlags as the adapter of
// a base array object does.
constexpr UInt32 ADAPTER_FLAGS = 0x20000000;
constexpr Int ADAPTER_RECORD_SIZE = 16;

constexpr Int RoundUpTo16(Int n)
{
	// Never less than one step of 16: 0 gives 16, 16 stays 16 and 17 gives 32.
	return n <= 0 ? 16 : (n + 15) / 16 * 16;
}

// The storage rules of the plain arrays: a heap block, or nothing.
template <typename T>
struct PlainStorage
{
	using Array = AdapterArray<T>;
	using Element = T;

	// Exactly `capacity` slots (0: the empty state); false (nothing changed) when out of memory.
	static Bool Move(Array& a, Int capacity)
	{
		if (capacity == a._capacity)
			return true;
		if (capacity == 0)
		{
			// Capacity 0 to 0 has returned above, so _data is a heap block here and not the
			// record's own address.
			systemMethodTable.Free(a._data);
			a._data = reinterpret_cast<T*>(&a);
			a._capacity = 0;
			return true;
		}
		void* block = a._capacity > 0 ? systemMethodTable.Realloc(a._data, capacity * Int(sizeof(T)), TARVO_SOURCE_LOCATION)
									  : systemMethodTable.Alloc(capacity * Int(sizeof(T)), TARVO_SOURCE_LOCATION);
		if (!block)
			return false;
		a._data = static_cast<T*>(block);
		a._capacity = capacity;
		return true;
	}

	static Bool Grow(Array& a, Int needed, Int grown) { return Move(a, grown < needed ? needed : grown); }

	static void Release(Array& a) { Move(a, 0); }
};

// The fixed-buffer byte array: the caller's buffer serves whenever it is free and large enough.
struct FixedStorage
{
	using Array = FixedBufferByteArray;
	using Element = Char;

	static Bool Move(Array& a, Int capacity)
	{
		if (capacity == a._capacity)
			return true;
		if (capacity == 0)
		{
			Release(a);
			return true;
		}
		// While the fixed buffer is in use, a new capacity within its size changes only the
		// number; no bytes move.
		if (a._fixedInUse && capacity <= a._fixedSize)
		{
			a._capacity = capacity;
			return true;
		}
		if (!a._fixedInUse && a._fixedBuffer && capacity <= a._fixedSize && (a._capacity == 0 || capacity < a._capacity))
		{
			// Into the free fixed buffer (first storage, or shrinking back into it).
			memcpy(a._fixedBuffer, a._data, size_t(a._count));
			if (a._capacity > 0)
				systemMethodTable.Free(a._data);
			a._data = a._fixedBuffer;
			a._fixedInUse = true;
			a._capacity = capacity;
			return true;
		}
		// Neither the caller's buffer nor the record's own address may go to Realloc, so the
		// elements are copied into a fresh heap block. The record changes only after Alloc has
		// succeeded.
		if (a._fixedInUse || a._capacity == 0)
		{
			void* block = systemMethodTable.Alloc(capacity, TARVO_SOURCE_LOCATION);
			if (!block)
				return false;
			memcpy(block, a._data, size_t(a._count));
			a._fixedInUse = false;
			a._data = static_cast<Char*>(block);
			a._capacity = capacity;
			return true;
		}
		void* block = systemMethodTable.Realloc(a._data, capacity, TARVO_SOURCE_LOCATION);
		if (!block)
			return false;
		a._data = static_cast<Char*>(block);
		a._capacity = capacity;
		return true;
	}

	static Bool Grow(Array& a, Int needed, Int grown)
	{
		Int capacity = grown < needed ? needed : grown;
		// Takes the whole fixed buffer when it lies between the need and the rounded growth. With
		// a buffer of 20, 18 needed and 32 proposed, the capacity becomes 20 and the caller's
		// buffer serves; 32 would have forced a heap block.
		if (a._fixedSize >= needed && a._fixedSize <= grown)
			capacity = a._fixedSize;
		return Move(a, capacity);
	}

	// Frees heap storage only, as the fixed buffer belongs to the caller. _count is left alone, so
	// callers set it to 0 first.
	static void Release(Array& a)
	{
		if (a._capacity > 0 && !a._fixedInUse)
			systemMethodTable.Free(a._data);
		a._fixedInUse = false;
		a._data = reinterpret_cast<Char*>(&a);
		a._capacity = 0;
	}
};

template <typename STORAGE>
struct AdapterOperations
{
	using Array = typename STORAGE::Array;
	using T = typename STORAGE::Element;
	static constexpr Int SIZE = Int(sizeof(T));

	// The cast is unchecked: it holds only for adapters whose table was filled for this same array
	// type.
	static Array& Of(const ArrayAdapter* adapter) { return *static_cast<Array*>(adapter->_array); }

	// Room for n more elements at the end (count unchanged); Append's growth when `append`.
	static Bool MakeRoom(Array& a, Int n, Bool append)
	{
		const Int needed = a._count + n;
		if (needed <= a._capacity)
			return true;
		if (n < 0 || needed < 0)
			return false;
		// Append grows from the capacity, so a run of appends reallocates rarely: 0 gives 16, 16
		// gives 25 and then 32. Other growth starts from the need: 17 elements give 25, then 32,
		// while an empty array gets just n rounded up.
		const Int grown = append ? RoundUpTo16((a._capacity + 1) * 3 / 2) : RoundUpTo16(a._count == 0 ? n : needed * 3 / 2);
		return STORAGE::Grow(a, needed, grown);
	}

	// n uncleared elements at index, the later ones moved up; null when it cannot be done.
	static T* OpenGap(Array& a, Int index, Int n, Bool append)
	{
		if (index < 0 || index > a._count || !MakeRoom(a, n, append))
			return nullptr;
		// The address is taken after MakeRoom, which may have moved the storage. The elements
		// behind the gap overlap their new place, hence memmove.
		T* at = a._data + index;
		memmove(at + n, at, size_t(a._count - index) * SIZE);
		a._count += n;
		return at;
	}

	static void Free(ArrayAdapter* adapter)
	{
		if (adapter)
			systemMethodTable.Free(adapter);
	}

	static Int GetCount(const ArrayAdapter* adapter) { return Of(adapter)._count; }

	static void* GetElement(const ArrayAdapter* adapter, Int index) { return Of(adapter)._data + index; }

	static void GetBlock(const ArrayAdapter* adapter, Int /*unused*/, ArrayBlock& block)
	{
		block = {Of(adapter)._data, Of(adapter)._count};
	}

	static Int GetStridedBlock(const ArrayAdapter* adapter, Int /*start*/, StridedArrayBlock& block)
	{
		// The elements lie in one piece, so start does not matter: the block is the whole array
		// and its first index is 0.
		block = {Of(adapter)._data, Of(adapter)._count, SIZE};
		return 0;
	}

	static Bool Resize(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags)
	{
		Array& a = Of(adapter);
		if (count < 0)
			return false;
		if (count <= a._count)
		{
			// The count drops before the storage shrinks, because FixedStorage copies _count bytes
			// into the smaller place. A failed shrink keeps the larger block, which still serves,
			// so the result is true either way.
			a._count = count;
			if (HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE))
				STORAGE::Move(a, count);
			return true;
		}
		if (!EnsureCapacity(adapter, count, flags))
			return false;
		// With NO_CONSTRUCT the new elements hold whatever the storage held, and the caller has to
		// write them before they are read.
		if (!HasResizeFlag(flags, RESIZEFLAGS::NO_CONSTRUCT))
			memset(a._data + a._count, 0, size_t(count - a._count) * SIZE);
		a._count = count;
		return true;
	}

	static Bool EnsureCapacity(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags)
	{
		Array& a = Of(adapter);
		// A count within the present elements needs no room. With FIT_TO_SIZE only the exact count
		// is accepted: for 5 elements in a capacity of 16, a request for 5 trims the capacity to
		// 5, and a request for 3 returns false.
		if (count <= a._count)
			return !HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE) || (count == a._count && STORAGE::Move(a, count));
		if (count <= a._capacity)
			return true;
		// NO_RESERVE asks for exactly count slots; otherwise MakeRoom adds spare ones.
		if (HasResizeFlag(flags, RESIZEFLAGS::NO_RESERVE))
			return STORAGE::Grow(a, count, count);
		return MakeRoom(a, count - a._count, false);
	}

	static void* Insert(const ArrayAdapter* adapter, Int index)
	{
		T* at = OpenGap(Of(adapter), index, 1, false);
		if (at)
			*at = 0;
		return at;
	}

	static Bool InsertBlock(const ArrayAdapter* adapter, Int index, const ArrayBlock& block)
	{
		Array& a = Of(adapter);
		if (block._count < 0)
			return false;
		// The block may lie in this array's storage, which the growth may move.
		const Bool inside = block._data >= static_cast<const void*>(a._data) && block._data < static_cast<const void*>(a._data + a._capacity);
		const Int offset = inside ? static_cast<const T*>(block._data) - a._data : 0;
		T* at = OpenGap(a, index, block._count, false);
		if (!at)
			return false;
		const T* source = inside ? a._data + offset : static_cast<const T*>(block._data);
		if (inside && source >= at)
			source += block._count;
		memmove(at, source, size_t(block._count) * SIZE);
		return true;
	}

	static void* Append(const ArrayAdapter* adapter)
	{
		Array& a = Of(adapter);
		T* at = OpenGap(a, a._count, 1, true);
		if (at)
			*at = 0;
		return at;
	}

	static Bool Erase(const ArrayAdapter* adapter, Int index, Int n)
	{
		Array& a = Of(adapter);
		// Comparing n with the elements left after index avoids the sum index + n, which could
		// overflow for a huge n.
		if (index < 0 || n < 0 || index > a._count || a._count - index < n)
			return false;
		memmove(a._data + index, a._data + index + n, size_t(a._count - index - n) * SIZE);
		a._count -= n;
		return true;
	}

	static Bool SwapErase(const ArrayAdapter* adapter, Int index, Int n)
	{
		Array& a = Of(adapter);
		if (index < 0 || n < 0 || index > a._count || a._count - index < n)
			return false;
		// Fills the hole from the tail, so the order of the elements is not kept. With 10
		// elements, erasing 3 at index 2 starts from max(5, 7) = 7 and moves elements 7 to 9 into
		// the hole. Erasing 3 at index 6 starts from max(9, 7) = 9 and moves only the last one.
		const Int from = index + n > a._count - n ? index + n : a._count - n;
		memmove(a._data + index, a._data + from, size_t(a._count - from) * SIZE);
		a._count -= n;
		return true;
	}

	static void Reset(const ArrayAdapter* adapter)
	{
		Array& a = Of(adapter);
		a._count = 0;
		STORAGE::Release(a);
	}

	static void* Flush(const ArrayAdapter* adapter)
	{
		// Unlike Reset this keeps the storage and its capacity, so the array can be refilled
		// without allocating.
		Of(adapter)._count = 0;
		return adapter->_array;
	}

	// The destination keeps its elements when the storage cannot be had.
	static ErrorMarker CopyFrom(const ArrayAdapter* adapter, const ArrayAdapter* other)
	{
		Array& a = Of(adapter);
		const Array& b = Of(other);
		if (&a == &b)
			return nullptr;
		// An empty source also gives the destination's storage back, as Reset does.
		if (b._count == 0)
		{
			a._count = 0;
			STORAGE::Release(a);
			return nullptr;
		}
		if (b._count > a._capacity && !STORAGE::Grow(a, b._count, b._count))
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		memcpy(a._data, b._data, size_t(b._count) * SIZE);
		a._count = b._count;
		return nullptr;
	}

	static UInt32 GetFlags(const ArrayAdapter* /*adapter*/) { return ADAPTER_FLAGS; }

	// Counts the capacity, not the elements in use, and includes a fixed buffer's slots.
	static Int GetMemoryUsage(const ArrayAdapter* adapter) { return ADAPTER_RECORD_SIZE + Of(adapter)._capacity * SIZE; }

	static UInt GetHashCode(const ArrayAdapter* adapter)
	{
		const Array& a = Of(adapter);
		UInt h = 0;
		for (Int i = 0; i < a._count; ++i)
		{
			// The unsigned cast keeps a negative Char from filling the upper bits: -1 counts as
			// 255. A single element 97 gives y = 97, then 97 ^ 0 ^ 6 = 103. An empty array hashes
			// to 0.
			const UInt x = UInt(static_cast<std::make_unsigned_t<T>>(a._data[i]));
			const UInt y = x ^ (x >> 12) ^ (x >> 20);
			h = h * 31 + (y ^ (y >> 7) ^ (y >> 4));
		}
		return h;
	}
};

// The stride also serves as the element width, so elements must lie without gaps; strides other
// than 1, 2 and 4 are read as eight bytes.
UInt ElementValue(const StridedArrayBlock& block, Int index)
{
	const char* at = static_cast<const char*>(block._data) + index * block._stride;
	switch (block._stride)
	{
	case 1:
		return *reinterpret_cast<const UInt8*>(at);
	case 2:
		return *reinterpret_cast<const UInt16*>(at);
	case 4:
		return *reinterpret_cast<const UInt32*>(at);
	default:
		return *reinterpret_cast<const UInt*>(at);
	}
}

Bool AdaptersEqual(const ArrayAdapter* adapter, const ArrayAdapter* other, Int32 /*mode*/)
{
	if (adapter == other)
		return true;
	// A missing other side counts as an empty array.
	const Int count = adapter->_table->GetCount(adapter);
	if (!other)
		return count == 0;
	if (count != other->_table->GetCount(other))
		return false;
	// One instance has one element type by construction.
	if (adapter->_table != other->_table &&
		!DataTypesMatch(adapter->_table->GetElementType(adapter), other->_table->GetElementType(other)))
		return false;
	StridedArrayBlock a;
	StridedArrayBlock b;
	adapter->_table->GetStridedBlock(adapter, 0, a);
	other->_table->GetStridedBlock(other, 0, b);
	for (Int i = 0; i < count; ++i)
		if (ElementValue(a, i) != ElementValue(b, i))
			return false;
	return true;
}

const DataType* CharElementType(const ArrayAdapter* /*adapter*/)
{
	return GetDeclaredType(charDataType);
}

const DataType* UInt32ElementType(const ArrayAdapter* /*adapter*/)
{
	return GetDeclaredType(uint32DataType);
}

const DataType* Utf16CharElementType(const ArrayAdapter* /*adapter*/)
{
	return GetDeclaredType(utf16CharDataType);
}

template <typename STORAGE>
void FillTable(ArrayAdapterTable& table, const DataType* (*elementType)(const ArrayAdapter*),
	String*& (*toString)(String*&, const ArrayAdapter*, const FormatStatement* const*))
{
	using Ops = AdapterOperations<STORAGE>;
	// The initialisers are positional and must keep the order of ArrayAdapterTable. InsertBlock
	// fills both the copy and the move slot, since moving a plain number is copying it. Element
	// types are stored as functions, so filling a table does not look up any type.
	table = ArrayAdapterTable{&Ops::Free, &Ops::GetCount, &Ops::GetElement, &Ops::GetBlock, &Ops::GetStridedBlock, &Ops::Resize,
		&Ops::EnsureCapacity, &Ops::Insert, &Ops::InsertBlock, &Ops::InsertBlock, &Ops::Append, &Ops::Erase, &Ops::SwapErase,
		&Ops::Reset, &Ops::Flush, &Ops::CopyFrom, &UnsupportedAdapterOperation, elementType, &Ops::GetFlags, toString,
		&Ops::GetMemoryUsage, &AdaptersEqual, &Ops::GetHashCode};
}

} // namespace

ErrorMarker UnsupportedAdapterOperation()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

Bool FillArrayAdapterTable(GuardedArrayAdapterTable& table, ADAPTERTABLE instance)
{
	return FillOnce(table._flag, [&table, instance] {
		// Every ADAPTERTABLE value needs its own case, because the flag records the table as
		// filled after this runs once.
		switch (instance)
		{
		case ADAPTERTABLE::CHAR_ARRAY:
			FillTable<PlainStorage<Char>>(table._table, &CharElementType, &CharArrayToString);
			break;
		case ADAPTERTABLE::FIXED_CHAR_ARRAY:
			FillTable<FixedStorage>(table._table, &CharElementType, &CharArrayToString);
			break;
		case ADAPTERTABLE::UINT32_ARRAY:
			FillTable<PlainStorage<UInt32>>(table._table, &UInt32ElementType, &UInt32ArrayToString);
			break;
		case ADAPTERTABLE::UTF16_CHAR_ARRAY:
			FillTable<PlainStorage<Utf16Char>>(table._table, &Utf16CharElementType, &Utf16CharArrayToString);
			break;
		}
	});
}

Bool InitArrayAdapterTables()
{
	// The results go into variables first; calls joined directly by || would stop at the first
	// true and leave later tables unfilled.
	const Bool chars = FillArrayAdapterTable(charArrayAdapterTable, ADAPTERTABLE::CHAR_ARRAY);
	const Bool fixedChars = FillArrayAdapterTable(fixedCharArrayAdapterTable, ADAPTERTABLE::FIXED_CHAR_ARRAY);
	const Bool values = FillArrayAdapterTable(uint32ArrayAdapterTable, ADAPTERTABLE::UINT32_ARRAY);
	const Bool units = FillArrayAdapterTable(utf16CharArrayAdapterTable, ADAPTERTABLE::UTF16_CHAR_ARRAY);
	return chars || fixedChars || values || units;
}

} // namespace tarvo
