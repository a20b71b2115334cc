// Array objects of element types known only at run time, as
// "tarvo.ArrayFactory#1" makes them: every object begins with its table of 23
// operations, called with the object itself. The objects are counted blocks
// whose last release calls the table's Free.
#pragma once

#include "tarvo/arrayadapter.h"
#include "tarvo/basearray.h"
#include "tarvo/baseref.h"
#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

struct ArrayInterface;

// An array object of any implementation.
struct ArrayInstance
{
	const ArrayInterface* _table;
};

struct ArrayInterface
{
	void (*Free)(ArrayInstance* array);
	Int (*GetCount)(const ArrayInstance* array);
	void* (*GetElement)(const ArrayInstance* array, Int index);
	// The block holding index: its elements and the index of its first one.
	Int (*GetBlock)(const ArrayInstance* array, Int index, ArrayBlock& block);
	Int (*GetStridedBlock)(const ArrayInstance* array, Int index, StridedArrayBlock& block);
	Bool (*Resize)(ArrayInstance* array, Int count, RESIZEFLAGS flags);
	Bool (*SetCapacityHint)(ArrayInstance* array, Int capacity, RESIZEFLAGS flags);
	// A new default element at index, or null.
	void* (*Insert)(ArrayInstance* array, Int index);
	// Copies of the block's elements at index.
	Bool (*InsertCopy)(ArrayInstance* array, Int index, const ArrayBlock& block);
	// The block's elements moved in at index; a null data pointer leaves the
	// gap unconstructed for the caller to fill.
	Bool (*InsertBlock)(ArrayInstance* array, Int index, const ArrayBlock& block);
	void* (*Append)(ArrayInstance* array);
	Bool (*Erase)(ArrayInstance* array, Int index, Int count);
	Bool (*SwapErase)(ArrayInstance* array, Int index, Int count);
	void (*Reset)(ArrayInstance* array);
	void (*Flush)(ArrayInstance* array);
	ErrorMarker (*CopyFrom)(ArrayInstance* array, const ArrayInstance* source);
	// A new array of the same kind, with one reference for the caller.
	Result<ArrayInstance*> (*Clone)(const ArrayInstance* array, Bool copyElements);
	const DataType* (*GetValueDataType)(const ArrayInstance* array);
	// 0x20000000 for base arrays, 0x40000000 for block arrays.
	UInt32 (*GetImplementationKind)(const ArrayInstance* array);
	String*& (*ToString)(String*& out, const ArrayInstance* array, const FormatStatement* const* format);
	Int (*GetMemoryUsage)(const ArrayInstance* array);
	// A null other equals only an empty array.
	Bool (*IsEqual)(const ArrayInstance* array, const ArrayInstance* other, Int32 mode);
	UInt (*GetHashCode)(const ArrayInstance* array);
};

// The adapters' table has the same slots, in the same order.
static_assert(sizeof(ArrayInterface) == sizeof(ArrayAdapterTable));

inline constexpr UInt32 BASE_ARRAY_KIND = 0x20000000;
inline constexpr UInt32 BLOCK_ARRAY_KIND = 0x40000000;

// An adapter over an array object, for code that fills arrays through
// adapters: each operation is the object's own. The array stays the caller's;
// the adapter's Free frees only an adapter made on the heap.
ArrayAdapter MakeArrayAdapter(ArrayInstance* array);

// Drops one reference to a non-null array; the last one frees it.
inline void ReleaseArrayRef(ArrayInstance* array)
{
	ReleaseCountedBlock(array, array->_table->Free);
}

} // namespace tarvo
