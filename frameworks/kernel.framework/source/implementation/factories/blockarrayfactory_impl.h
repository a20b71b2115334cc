// Block arrays: array objects that keep their elements in blocks of 1024, so
// that appending never moves an element. One of 26 implementations serves an
// element type, chosen by its reference kind, by a map of well-known types
// filled at start-up, then by its size.
#pragma once

#include "tarvo/array.h"

namespace tarvo
{

inline constexpr Int BLOCK_ARRAY_IMPLEMENTATION_COUNT = 26;

// Makes an empty block array of one implementation; the source array and the
// flag byte are not used.
using BlockArrayCreator = Result<void*> (*)(const DataType* type, void* source, UInt8 flag);

// A new empty block array for the element type, with one reference for the
// caller; the source array and the flag byte are not used.
Result<void*> NewBlockArray(const DataType* type, void* source, UInt8 flag);

// A new empty block array of implementation 1 to 26.
Result<void*> NewBlockArrayOfImplementation(Int number, const DataType* type);

// The implementation number (1 to 26) of a block array, 0 for other arrays.
Int GetBlockArrayImplementation(const ArrayInstance* array);

// The start-up entry: fills the map of known element types and the table by
// element size. The shut-down entry empties both.
[[nodiscard]] ErrorMarker InitBlockArrayFactory();
void FreeBlockArrayFactory();

// The '@' argument text of a DataType: its text, or "nullptr".
String*& FormatDataTypeArgument(String*& out, const void* type, const FormatStatement* const* format);

} // namespace tarvo
