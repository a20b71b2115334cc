// Reading integers (bases 2 to 36) and floats from blocks of 32-bit
// characters. The failures are reasons, which the conversion slots turn into
// their shared errors.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/string.h"

namespace tarvo
{

// The reasons, numbered as the shared conversion errors; the last two are no shared ones.
enum class PARSEFAILURE : Int32
{
	NONE = -1,
	FLOAT_FAILED = 0,
	TRAILING_CHARACTERS = 1,
	FLOAT32_RANGE = 2,
	INT_FAILED = 3,
	SIGN = 4,
	RANGE = 5,
	ILLEGAL_BASE = 6,
	OUT_OF_MEMORY = 7,
};

inline constexpr Int SHARED_PARSE_ERROR_COUNT = 6;

struct IntParse
{
	PARSEFAILURE failure;
	// The bits of a UInt64 for an unsigned read.
	Int value;
	// Characters used, up to the first one after the digits.
	Int used;
};

struct FloatParse
{
	PARSEFAILURE failure;
	Float64 value;
	Int used;
};

// Blanks and tabs, then '+' or '-', then "0x" or "0X" when allowed (base 16
// from then on), then digits of the base; an overflow still consumes its digits.
IntParse ParseIntChars(const Utf32Char* chars, Int count, UInt base, Bool allowHexPrefix, Bool isSigned);

// The C library's reader under the C locale, with ',' read as the point. A
// range error counts only for an overflow or an underflow to zero.
FloatParse ParseFloatChars(const Utf32Char* chars, Int count);

} // namespace tarvo
