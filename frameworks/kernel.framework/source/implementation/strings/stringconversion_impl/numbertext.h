// Number texts on character buffers: decimal and hexadecimal digits, memory
// sizes and the fixed, exponent and shortest float forms. No String is made here.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/string.h"

namespace tarvo
{

// Room for the longest decimal text of a 64-bit value with its sign.
inline constexpr Int DECIMAL_TEXT_SIZE = 22;
// Room for 16 hexadecimal digits.
inline constexpr Int HEX_TEXT_SIZE = 18;

// The decimal digits of the value, '-' first for a negative one; the length.
Int SignedDecimalText(Char* out, Int value);
Int UnsignedDecimalText(Char* out, UInt value);

// The last `digitCount` (1..16) upper-case hexadecimal digits of the value;
// `trimZeros` drops the leading zeros but keeps one digit. The length.
Int HexText(Char* out, UInt value, Int digitCount, Bool trimZeros, Bool lowerCase);

// The size with " bytes", " KiB" ... (units of 1024) or " KB" ... (units of 1000).
Bool AppendMemorySize(Utf32Buffer& out, Int size, Bool binaryUnits);

// How a float is written: see AppendFloat.
struct FloatLayout
{
	// Minimum characters before the point, sign included; negative: no
	// padding; SHORTEST: the shortest form.
	Int charsBefore = -1;
	// min(abs, 18) digits after the point; negative: trailing zeros dropped.
	Int charsAfter = 3;
	Bool exponent = false;
	Utf32Char fill = ' ';

	static constexpr Int SHORTEST = -2;
};

// "nan", "inf", "-inf", the shortest form, the exponent form (also for
// magnitudes beyond the 64-bit integer range) or the fixed form; the sign is
// taken from the sign bit.
Bool AppendFloat(Utf32Buffer& out, Float64 value, const FloatLayout& layout);

} // namespace tarvo
