// What base arrays and block arrays do alike, through the array's own table:
// walking the elements block by block, equality, hash, text and append.
#pragma once

#include "tarvo/array.h"

namespace tarvo
{

// Visits an array's elements in index order, one strided block at a time.
class ArrayElementCursor
{
public:
	explicit ArrayElementCursor(const ArrayInstance* array) : _array(array), _count(array->_table->GetCount(array)) {}

	// The next element, or null after the last.
	const void* Next();

private:
	const ArrayInstance* _array;
	Int _count;
	Int _next = 0;
	const char* _element = nullptr;
	Int _left = 0;
	Int _stride = 0;
};

// The same object: true; a null other: true for an empty array; else equal
// counts, matching element types and every element equal by the array's
// type as (type, other's element, own element, mode).
Bool ArrayIsEqual(const ArrayInstance* array, const ArrayInstance* other, Int32 mode);

// h = h * 31 + the element's hash, in index order.
UInt ArrayHashCode(const ArrayInstance* array);

// open + the elements' texts by the element type, joined by "," + close.
String*& ArrayToString(String*& out, const ArrayInstance* array, const FormatStatement* const* format, const char* open, const char* close);

// Insert at the count.
void* AppendElement(ArrayInstance* array);

} // namespace tarvo
