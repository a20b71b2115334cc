// Array values in a Data: a BaseArray moved into a counted array object that a
// Data holds under the copy-on-write reference form of "Array" of the element type.
#pragma once

#include <new>
#include <utility>

#include "tarvo/basearray.h"
#include "tarvo/countedblock.h"
#include "tarvo/data.h"
#include "tarvo/system.h"

namespace tarvo
{

// The counted object behind an array value: its virtual table, then the array.
class ArrayObjectBase
{
public:
	virtual ~ArrayObjectBase() = default;
};

template <typename T>
class ArrayObject final : public ArrayObjectBase
{
public:
	BaseArray<T> _array;
};

// Drops one reference; the last one hands the object to the host's object free.
void ReleaseArrayObject(void* object);

namespace internal
{
// Stores a new array object (one reference, taken over) under the array type
// of the element type; null object: the allocation failed.
[[nodiscard]] ErrorMarker StoreArrayObject(Data& data, const DataType* elementType, void* object, const SourceLocation* location);
} // namespace internal

// Moves the array's elements into a new array object held by data (the array
// is left empty). Without memory an out-of-memory error and data unchanged;
// without the array type an illegal-argument error and data left empty.
template <typename T>
[[nodiscard]] ErrorMarker MoveArrayIntoData(Data& data, BaseArray<T>& array, const DataType* elementType, const SourceLocation* location)
{
	ArrayObject<T>* object = nullptr;
	if (void* memory = systemMethodTable.Alloc(Int(sizeof(ArrayObject<T>)), location))
	{
		object = new (memory) ArrayObject<T>();
		object->_array = std::move(array);
		AddReference(object);
	}
	return internal::StoreArrayObject(data, elementType, object, location);
}

} // namespace tarvo
