// What a document reader accepts of the counts, lengths, values and classes that a
// document states: documents come from outside, so every number they give is
// checked before memory is taken for it.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/errorbase.h"

namespace tarvo
{

// Containers, array values and text lengths: 0 to 2^31 - 1.
inline constexpr Int MAX_DOCUMENT_COUNT = 0x7FFFFFFF;
// Values of any kind in one document, zero-width ones included.
inline constexpr Int MAX_DOCUMENT_VALUES = Int(1) << 28;
// How far storage grown for a count may run ahead of the bytes read.
inline constexpr Int MAX_STORAGE_AHEAD = Int(1) << 20;

class ClassImpl;
struct DataType;

// Whether objects of the class implement every interface the reference
// type's target lists: asked of the class's table, before any object is made.
Bool ClassFitsReference(const ClassImpl* cls, const DataType* referenceType);

// "Count @ out of range", an illegal-state error.
[[nodiscard]] ErrorMarker CountOutOfRange(Int count);
// "More than @ values in document", an illegal-state error.
[[nodiscard]] ErrorMarker TooManyValues();

} // namespace tarvo
