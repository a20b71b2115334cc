// The shortest decimal text of a double that reads back as the same double
// (Grisu2 digits, then this system's layout). Works on the value's bits only,
// so flush-to-zero and denormals-are-zero modes cannot change the text.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Room of every buffer handed to the shortest formatter; the longest text is 26
// bytes, and the room past it serves as scratch for fixed-size digit moves.
inline constexpr Int SHORTEST_BUFFER_SIZE = 256;

// Digits d1...dn (1 to 17, no sign, no point) with value = d1...dn x 10^k;
// value finite and greater than 0.
void ShortestDigits(Char* buffer, Int32& length, Int32& k, Float64 value);

// Rewrites n digits with exponent k in place as the final text, NUL-terminated;
// the text's length.
Int32 PlaceDecimalPoint(Char* buffer, Int32 n, Int32 k);

// The whole text of a finite value ("0.0" for both zeros, '-' for negative
// ones) into a buffer of SHORTEST_BUFFER_SIZE bytes; returns its length.
Int FormatShortestToBuffer(Char* buffer, Float64 value);

} // namespace tarvo
