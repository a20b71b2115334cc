// Array adapters: a table of 23 operations and a pointer to the caller's
// array, through which encoders, decoders and parsers fill arrays whose type
// they do not know. One table per instance: plain 8-bit arrays, 8-bit arrays
// that start in a caller's fixed buffer, and plain 32-bit arrays.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/basearray.h"
#include "tarvo/declaration.h"
#include "tarvo/system.h"

namespace tarvo
{

struct ArrayAdapter;
struct DataType;
class String;
class FormatStatement;

struct ArrayBlock
{
	const void* _data;
	Int _count;
};

struct StridedArrayBlock
{
	const void* _data;
	Int _count;
	Int _stride;
};

struct ArrayAdapterTable
{
	void (*Free)(ArrayAdapter* adapter);
	Int (*GetCount)(const ArrayAdapter* adapter);
	void* (*GetElement)(const ArrayAdapter* adapter, Int index);
	void (*GetBlock)(const ArrayAdapter* adapter, Int unused, ArrayBlock& block);
	Int (*GetStridedBlock)(const ArrayAdapter* adapter, Int start, StridedArrayBlock& block);
	Bool (*Resize)(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags);
	Bool (*EnsureCapacity)(const ArrayAdapter* adapter, Int count, RESIZEFLAGS flags);
	void* (*Insert)(const ArrayAdapter* adapter, Int index);
	Bool (*InsertBlock)(const ArrayAdapter* adapter, Int index, const ArrayBlock& block);
	Bool (*InsertBlockMove)(const ArrayAdapter* adapter, Int index, const ArrayBlock& block);
	void* (*Append)(const ArrayAdapter* adapter);
	Bool (*Erase)(const ArrayAdapter* adapter, Int index, Int count);
	Bool (*SwapErase)(const ArrayAdapter* adapter, Int index, Int count);
	void (*Reset)(const ArrayAdapter* adapter);
	void* (*Flush)(const ArrayAdapter* adapter);
	ErrorMarker (*CopyFrom)(const ArrayAdapter* adapter, const ArrayAdapter* other);
	ErrorMarker (*Unsupported)();
	const DataType* (*GetElementType)(const ArrayAdapter* adapter);
	UInt32 (*GetFlags)(const ArrayAdapter* adapter);
	String*& (*ToString)(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format);
	Int (*GetMemoryUsage)(const ArrayAdapter* adapter);
	Bool (*IsEqual)(const ArrayAdapter* adapter, const ArrayAdapter* other, Int32 mode);
	UInt (*GetHashCode)(const ArrayAdapter* adapter);
};

static_assert(sizeof(ArrayAdapterTable) == 23 * 8);

struct ArrayAdapter
{
	const ArrayAdapterTable* _table;
	void* _array;
};

// A plain growable array {data, count, capacity}; empty, data is the record's own address.
template <typename T>
struct AdapterArray
{
	AdapterArray() : _data(reinterpret_cast<T*>(this)) {}
	AdapterArray(const AdapterArray&) = delete;
	AdapterArray& operator=(const AdapterArray&) = delete;
	~AdapterArray()
	{
		if (_capacity > 0)
			systemMethodTable.Free(_data);
	}

	T* _data;
	Int _count = 0;
	Int _capacity = 0;
};

// A byte array that uses the caller's fixed buffer whenever it is free and large enough.
struct FixedBufferByteArray
{
	FixedBufferByteArray(Char* buffer, Int size) : _fixedBuffer(buffer), _fixedSize(size), _data(reinterpret_cast<Char*>(this)) {}
	FixedBufferByteArray(const FixedBufferByteArray&) = delete;
	FixedBufferByteArray& operator=(const FixedBufferByteArray&) = delete;
	~FixedBufferByteArray()
	{
		if (_capacity > 0 && !_fixedInUse)
			systemMethodTable.Free(_data);
	}

	Char* _fixedBuffer;
	Int _fixedSize;
	Bool _fixedInUse = false;
	Char* _data;
	Int _count = 0;
	Int _capacity = 0;
};

// One instance's operation table and the flag byte that guards its filling
// (0 clear, 1 being filled, 2 filled).
struct GuardedArrayAdapterTable
{
	ArrayAdapterTable _table;
	std::atomic<UInt8> _flag;
};

// The three instances, in the string unit's order.
enum class ADAPTERTABLE
{
	CHAR_ARRAY = 1,
	FIXED_CHAR_ARRAY = 2,
	UINT32_ARRAY = 3,
	UTF16_CHAR_ARRAY = 4,
};

extern GuardedArrayAdapterTable charArrayAdapterTable;
extern GuardedArrayAdapterTable fixedCharArrayAdapterTable;
extern GuardedArrayAdapterTable uint32ArrayAdapterTable;
extern GuardedArrayAdapterTable utf16CharArrayAdapterTable;

inline ArrayAdapter MakeArrayAdapter(AdapterArray<Char>& array)
{
	return {&charArrayAdapterTable._table, &array};
}

inline ArrayAdapter MakeArrayAdapter(FixedBufferByteArray& array)
{
	return {&fixedCharArrayAdapterTable._table, &array};
}

inline ArrayAdapter MakeArrayAdapter(AdapterArray<UInt32>& array)
{
	return {&uint32ArrayAdapterTable._table, &array};
}

inline ArrayAdapter MakeArrayAdapter(AdapterArray<Utf16Char>& array)
{
	return {&utf16CharArrayAdapterTable._table, &array};
}

// Slot 16 of every adapter table: a new out-of-memory error.
[[nodiscard]] ErrorMarker UnsupportedAdapterOperation();

// Writes the 23 operations of `instance` into `table` when its flag is clear
// and returns true; a later call does nothing and returns false, after
// waiting for a fill that another thread has begun, so that every caller
// leaves with the complete table.
[[nodiscard]] Bool FillArrayAdapterTable(GuardedArrayAdapterTable& table, ADAPTERTABLE instance);

// Fills the four instances' tables; true when this call filled any.
[[nodiscard]] Bool InitArrayAdapterTables();

namespace internal
{
// Every unit that uses an adapter carries this guarded initialiser, so that
// the tables are filled before the unit's own static initialisation uses them.
[[maybe_unused]] static const Bool arrayAdapterTablesInitialized = InitArrayAdapterTables();
} // namespace internal

} // namespace tarvo
