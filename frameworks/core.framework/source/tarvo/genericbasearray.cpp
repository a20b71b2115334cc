/*
 * Manages a growable array through the operations in a run-time type record, which each caller
 * must pass consistently for the array's whole life. Resize and SetCapacityHint decide on a
 * capacity, and Reallocate alone changes buffers. Inserting and erasing shift the tail and then
 * build or destroy the elements at the freed places. With capacity 0 the data pointer is the
 * array's own address, so only a positive capacity means there is a buffer to free.
 */
#include "tarvo/genericbasearray.h"

#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

constexpr Int CHUNK = 16;

char* At(void* data, const DataType* type, Int index)
{
	return static_cast<char*>(data) + index * type->_size;
}

} // namespace

// Adds half as much again once a buffer exists, then rounds up to a multiple of CHUNK. With
// capacity 0, target 5 gives 16; with capacity 16, target 17 gives 25 and so 32.
Int GenericBaseArray::GrownCapacity(Int target, RESIZEFLAGS flags) const
{
	if (HasResizeFlag(flags, RESIZEFLAGS::NO_RESERVE))
		return target;
	const Int g = _capacity == 0 ? target : target * 3 / 2;
	return g <= 0 ? CHUNK : (g + CHUNK - 1) / CHUNK * CHUNK;
}

// newCapacity must be at least the count, as all elements move over. The allocation comes first,
// so a failure leaves the array unchanged. Capacity 0 goes back to the array's own address.
Bool GenericBaseArray::Reallocate(const DataType* type, Int newCapacity)
{
	void* data = this;
	if (newCapacity > 0)
	{
		data = systemMethodTable.Alloc(newCapacity * type->_size, TARVO_SOURCE_LOCATION);
		if (!data)
			return false;
		type->_operations.MoveConstruct(type, data, _data, _count);
	}
	// Moved-from elements are still objects and need destroying before their buffer goes.
	type->_operations.Destruct(type, _data, _count);
	if (_capacity > 0)
		systemMethodTable.Free(_data);
	_data = data;
	_capacity = newCapacity;
	return true;
}

void GenericBaseArray::Trim(const DataType* type)
{
	if (_capacity > _count)
		// A failed trim keeps the larger buffer: the count is still right.
		static_cast<void>(Reallocate(type, _count));
}

Bool GenericBaseArray::SetCapacityHint(const DataType* type, Int requested, RESIZEFLAGS flags)
{
	if (requested == _capacity || requested <= _count)
		return true;
	if (requested < _capacity)
		return !HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE) || Reallocate(type, requested);
	return Reallocate(type, GrownCapacity(requested, flags));
}

Bool GenericBaseArray::Resize(const DataType* type, Int newCount, RESIZEFLAGS flags)
{
	if (newCount == _count)
		return true;
	if (newCount < 0)
		return false;
	if (newCount < _count)
	{
		type->_operations.Destruct(type, At(_data, type, newCount), _count - newCount);
		_count = newCount;
		if (HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE))
			Trim(type);
		return true;
	}
	const Bool grows = newCount > _capacity;
	if (grows && !Reallocate(type, GrownCapacity(newCount, flags)))
		return false;
	// With NO_CONSTRUCT the count below covers raw memory, which the caller must construct before
	// another operation touches it.
	if (!HasResizeFlag(flags, RESIZEFLAGS::NO_CONSTRUCT))
		type->_operations.Construct(type, At(_data, type, _count), newCount - _count);
	_count = newCount;
	if (!grows && HasResizeFlag(flags, RESIZEFLAGS::FIT_TO_SIZE))
		Trim(type);
	return true;
}

Bool GenericBaseArray::InsertBlockMove(const DataType* type, Int index, const GenericBlock& block)
{
	const Int n = block._count;
	const Bool inRange = index >= 0 && index <= _count && n >= 0;
	TARVO_ASSERT_MESSAGE(inRange, "0 <= index && index <= count && 0 <= n");
	if (!inRange)
		return false;
	const Int oldCount = _count;
	if (index == oldCount)
	{
		if (!Resize(type, oldCount + n, RESIZEFLAGS::NO_CONSTRUCT))
			return false;
	}
	else
	{
		// The new end slots are constructed because MoveFrom assigns to live elements. With count
		// 5, index 2 and n 3, elements 2 to 4 move to 5 to 7, then slots 2 to 4 are destroyed to
		// leave a raw gap.
		if (!Resize(type, oldCount + n, RESIZEFLAGS::NONE))
			return false;
		type->_operations.MoveFrom(type, At(_data, type, index + n), At(_data, type, index), oldCount - index);
		type->_operations.Destruct(type, At(_data, type, index), n);
	}
	if (block._first)
		type->_operations.MoveConstruct(type, At(_data, type, index), block._first, n);
	return true;
}

void* GenericBaseArray::InsertDefault(const DataType* type, Int index)
{
	if (!InsertBlockMove(type, index, {nullptr, 1}))
		return nullptr;
	void* element = At(_data, type, index);
	type->_operations.Construct(type, element, 1);
	return element;
}

Bool GenericBaseArray::InsertCopy(const DataType* type, Int index, const GenericBlock& block)
{
	if (!InsertBlockMove(type, index, {nullptr, block._count}))
		return false;
	if (!block._first)
		return true;
	void* gap = At(_data, type, index);
	// CopyFrom assigns, so the raw gap needs live elements first.
	type->_operations.Construct(type, gap, block._count);
	return type->_operations.CopyFrom(type, gap, block._first, block._count) == nullptr;
}

Bool GenericBaseArray::Erase(const DataType* type, Int index, Int n)
{
	// Counts may come from documents: a range outside the array changes nothing.
	const Bool inRange = index >= 0 && n >= 0 && index <= _count && n <= _count - index;
	TARVO_ASSERT_MESSAGE(inRange, "0 <= index && 0 <= n && index + n <= count");
	if (!inRange)
		return false;
	const Int oldCount = _count;
	// With count 8, index 2 and n 3, elements 5 to 7 move to 2 to 4, and the leftover slots 5 to 7
	// are destroyed.
	_count -= n;
	type->_operations.MoveFrom(type, At(_data, type, index), At(_data, type, index + n), oldCount - index - n);
	type->_operations.Destruct(type, At(_data, type, _count), n);
	return true;
}

void GenericBaseArray::Reset(const DataType* type)
{
	type->_operations.Destruct(type, _data, _count);
	if (_capacity > 0)
		systemMethodTable.Free(_data);
	_data = this;
	_count = 0;
	_capacity = 0;
}

void GenericBaseArray::Flush(const DataType* type)
{
	type->_operations.Destruct(type, _data, _count);
	_count = 0;
}

// Overwrites the fields without releasing anything, so this array must hold no elements or buffer
// beforehand.
void GenericBaseArray::TakeStorage(GenericBaseArray& source)
{
	// An empty source's buffer is its own address: this one keeps its own.
	_data = source._capacity > 0 ? source._data : this;
	_count = source._count;
	_capacity = source._capacity;
	source._data = &source;
	source._count = 0;
	source._capacity = 0;
}

ErrorMarker GenericBaseArray::CopyFrom(const DataType* type, const GenericBaseArray& source)
{
	// Elements already present stay and are assigned over; NO_RESERVE makes a needed new buffer
	// exactly as large as the source's count.
	if (!Resize(type, source._count, RESIZEFLAGS::NO_RESERVE))
		return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	return type->_operations.CopyFrom(type, _data, source._data, _count);
}

Bool GenericBaseArray::IsEqual(const DataType* type, const GenericBaseArray& other, Int32 mode) const
{
	if (this == &other)
		return true;
	if (_count != other._count)
		return false;
	for (Int i = 0; i < _count; ++i)
		if (!type->_operations.IsEqual(type, At(_data, type, i), At(other._data, type, i), mode))
			return false;
	return true;
}

// Order matters: element hashes 2 and 3 give 2 * 31 + 3 = 65, the reverse order 95. An empty array
// gives 0.
UInt GenericBaseArray::GetHashCode(const DataType* type) const
{
	UInt h = 0;
	for (Int i = 0; i < _count; ++i)
		h = h * 31 + type->_operations.GetHashCode(type, At(_data, type, i));
	return h;
}

} // namespace tarvo
