// The UTF-8 byte sequences as the registered codec reads and writes them,
// shared with the String layer's whole-text decoding so that both give one
// answer: lead bytes, sequence values, refusals and the staged appends.
#pragma once

#include "tarvo/arrayadapter.h"
#include "tarvo/streamconversion.h"

namespace tarvo::utf8
{

// Output is staged in pieces of this many elements per call.
inline constexpr Int STAGE_SIZE = 1024;

// The length of the sequence a lead byte starts, 0 for a byte none starts with.
inline Int SequenceLength(UInt32 lead)
{
	if (lead < 0x80)
		return 1;
	if ((lead & 0xE0) == 0xC0)
		return 2;
	if ((lead & 0xF0) == 0xE0)
		return 3;
	return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

// The code point of a whole sequence; continuation bytes are taken by their low six bits.
inline UInt32 SequenceValue(const UChar* bytes, Int length)
{
	static constexpr UInt32 LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
	UInt32 value = bytes[0] & LEAD_MASK[length];
	for (Int i = 1; i < length; ++i)
		value = (value << 6) | (bytes[i] & 0x3F);
	return value;
}

// The refusal of a lead byte no sequence starts with (length 0), "unknown
// UTF8 code", or of a sequence of that length cut by the end of the input.
[[nodiscard]] ErrorMarker RefuseSequence(Int length);

// True when the staged elements (if any) were appended.
template <typename T>
Bool Flush(const ArrayAdapter& destination, const T* staged, Int count)
{
	return count == 0 || destination._table->InsertBlock(&destination, destination._table->GetCount(&destination), {staged, count});
}

} // namespace tarvo::utf8
