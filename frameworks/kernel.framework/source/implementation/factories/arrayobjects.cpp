/*
 * Implements array operations that need nothing but the array's own table, so contiguous and block
 * arrays can share them. ArrayElementCursor turns strided blocks into a plain sequence of element
 * pointers. Equality, hash and text walk that sequence and leave the work on each element to the
 * element type.
 */
#include "implementation/factories/arrayobjects.h"

#include "tarvo/datatype.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

const void* ArrayElementCursor::Next()
{
	// The table is asked again only when the current block is used up.
	if (_left == 0)
	{
		if (_next >= _count)
			return nullptr;
		StridedArrayBlock block{};
		const Int first = _array->_table->GetStridedBlock(_array, _next, block);
		// The block may begin before the wanted index: with _next 1030 and a block from 1024, skip
		// is 6 and the walk starts at its seventh element.
		const Int skip = _next - first;
		// A block that does not hold the next index ends the walk.
		if (skip < 0 || skip >= block._count)
		{
			// Makes later calls return null as well.
			_next = _count;
			return nullptr;
		}
		_element = static_cast<const char*>(block._data) + skip * block._stride;
		_left = block._count - skip;
		_stride = block._stride;
	}
	const void* element = _element;
	_element += _stride;
	--_left;
	++_next;
	return element;
}

Bool ArrayIsEqual(const ArrayInstance* array, const ArrayInstance* other, Int32 mode)
{
	if (array == other)
		return true;
	const Int count = array->_table->GetCount(array);
	if (!other)
		return count == 0;
	if (other->_table->GetCount(other) != count)
		return false;
	const DataType* type = array->_table->GetValueDataType(array);
	if (!DataTypesMatch(type, other->_table->GetValueDataType(other)))
		return false;
	ArrayElementCursor own(array);
	ArrayElementCursor theirs(other);
	for (const void* element = own.Next(); element; element = own.Next())
	{
		const void* otherElement = theirs.Next();
		// The counts matched, yet the other walk can still end early on a block that does not fit.
		if (!otherElement || !type->_operations.IsEqual(type, otherElement, element, mode))
			return false;
	}
	return true;
}

UInt ArrayHashCode(const ArrayInstance* array)
{
	const DataType* type = array->_table->GetValueDataType(array);
	// Element hashes 5 and 7 give 5 * 31 + 7 = 162; an empty array gives 0.
	UInt h = 0;
	ArrayElementCursor cursor(array);
	for (const void* element = cursor.Next(); element; element = cursor.Next())
		h = h * 31 + type->_operations.GetHashCode(type, element);
	return h;
}

namespace
{

struct ElementTexts
{
	const DataType* _type;
	const FormatStatement* const* _format;
	ArrayElementCursor* _cursor;
};

// The texts are asked for in index order, so the cursor serves them.
void NextElementText(String*& text, const void* source, Int /*index*/)
{
	// The record is const but the cursor behind its pointer is not, so each call moves one element
	// on.
	const ElementTexts& texts = *static_cast<const ElementTexts*>(source);
	if (const void* element = texts._cursor->Next())
		CallTypeToString(text, texts._type, element, texts._format);
}

} // namespace

String*& ArrayToString(String*& out, const ArrayInstance* array, const FormatStatement* const* format, const char* open, const char* close)
{
	ArrayElementCursor cursor(array);
	const ElementTexts texts{array->_table->GetValueDataType(array), format, &cursor};
	return JoinElementTexts(out, array->_table->GetCount(array), &NextElementText, &texts, open, close);
}

void* AppendElement(ArrayInstance* array)
{
	return array->_table->Insert(array, array->_table->GetCount(array));
}

} // namespace tarvo
