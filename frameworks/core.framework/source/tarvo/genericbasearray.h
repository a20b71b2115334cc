// GenericBaseArray: a BaseArray whose element type is known only at run time.
// The type is passed to every operation and every element operation goes
// through its record, so one body serves every registered type.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/datatype.h"

namespace tarvo
{

// n elements at first; a null first means elements still to be made.
struct GenericBlock
{
	void* _first;
	Int _count;
};

class GenericBaseArray
{
public:
	GenericBaseArray() : _data(this) {}
	// The owner destroys the elements with Reset: the record does not know their type.
	GenericBaseArray(const GenericBaseArray&) = delete;
	GenericBaseArray& operator=(const GenericBaseArray&) = delete;

	Int GetCount() const { return _count; }
	Int GetCapacity() const { return _capacity; }
	void* GetFirst() const { return _data; }
	void* GetElement(const DataType* type, Int index) const { return static_cast<char*>(_data) + index * type->_size; }

	// A capacity of at least requested; shrinks only with FIT_TO_SIZE. False
	// (nothing changed) when the buffer cannot be had.
	[[nodiscard]] Bool SetCapacityHint(const DataType* type, Int requested, RESIZEFLAGS flags);
	// Destroys or constructs (unless NO_CONSTRUCT) elements up to newCount.
	[[nodiscard]] Bool Resize(const DataType* type, Int newCount, RESIZEFLAGS flags);
	// Moves the block's elements in at index; with a null block the gap stays
	// unconstructed for the caller to fill.
	[[nodiscard]] Bool InsertBlockMove(const DataType* type, Int index, const GenericBlock& block);
	// A new default element at index, or null.
	void* InsertDefault(const DataType* type, Int index);
	// Copies of the block's elements at index; a CopyFrom error gives false
	// with the elements inserted and constructed.
	[[nodiscard]] Bool InsertCopy(const DataType* type, Int index, const GenericBlock& block);
	// Removes n elements at index; a range outside the array is reported and
	// changes nothing.
	[[nodiscard]] Bool Erase(const DataType* type, Int index, Int n);
	// Destroys the elements and frees the buffer: the empty state.
	void Reset(const DataType* type);
	// Destroys the elements and keeps the buffer.
	void Flush(const DataType* type);
	// Takes over source's storage and elements; source is left empty.
	void TakeStorage(GenericBaseArray& source);
	// Exactly source's elements, copied.
	[[nodiscard]] ErrorMarker CopyFrom(const DataType* type, const GenericBaseArray& source);
	Bool IsEqual(const DataType* type, const GenericBaseArray& other, Int32 mode) const;
	UInt GetHashCode(const DataType* type) const;
	// "{" + the elements' texts (the type's ToString) joined by "," + "}";
	// null when the text cannot be made.
	String*& ToString(String*& out, const DataType* type, const FormatStatement* const* format) const;

	// The operation of element types that need none: success.
	static Int NoOperation(...) { return 0; }

private:
	Int GrownCapacity(Int target, RESIZEFLAGS flags) const;
	[[nodiscard]] Bool Reallocate(const DataType* type, Int newCapacity);
	// Down to exactly count elements; the larger buffer stays when that fails.
	void Trim(const DataType* type);

	void* _data;
	Int _count = 0;
	Int _capacity = 0;
};

static_assert(sizeof(GenericBaseArray) == 3 * sizeof(void*));

} // namespace tarvo
