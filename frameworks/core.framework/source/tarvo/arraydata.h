// Array values in a Data: a BaseArray's elements taken over by a counted array
// object of "tarvo.ArrayFactory#1", which a Data holds under the copy-on-write
// reference form of "Array" of the element type.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/data.h"
#include "tarvo/genericbasearray.h"

namespace tarvo
{

namespace internal
{
// array: a base array of the element type in the generic record's layout.
[[nodiscard]] ErrorMarker MoveArrayIntoData(Data& data, void* array, const DataType* elementType);
} // namespace internal

// Moves the array's elements into a new array object held by data (the array
// is left empty). Without memory an out-of-memory error and data unchanged
// (the array keeps its elements); without the array type an
// illegal-argument error and data left empty.
template <typename T>
[[nodiscard]] ErrorMarker MoveArrayIntoData(Data& data, BaseArray<T>& array, const DataType* elementType)
{
	// The factory takes the storage over as the generic record {buffer, count, capacity}.
	static_assert(sizeof(BaseArray<T>) == sizeof(GenericBaseArray));
	return internal::MoveArrayIntoData(data, &array, elementType);
}

} // namespace tarvo
