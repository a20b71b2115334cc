// "tarvo.StringConversion#1": numbers to text, text to numbers, '@'
// formatting and scanning. Its client table (slot order fixed, modules loaded
// at run time call the slots by position) is in tarvo/coreclienttables.h:
//  0 FormatFloat32, 1 FormatFloat64, 2 FormatInt, 3 FormatUInt,
//  4 FormatIntCString, 5 FormatUIntCString, 6 MemorySizeToString,
//  7 UInt32ToHexString, 8 UInt64ToHexString, 9 ToFloat32, 10 ToFloat64,
//  11 ToInt64, 12 ToInt32, 13 ToUInt64, 14 ToUInt32, 15 ParseFloat,
//  16 ParseInteger, 17 GetLineEnd, 18 GetCLineEnd, 19 FormatString (the
//  format goes in and is replaced by the result, null on failure),
//  20 ScanString, 21 ScanValue.
//
// A ToStringFunction replaces out by the text of its value. A
// ScanArgumentFunction reads one value from the start of the remaining input
// and sets used (at most the remaining count), or sets failed; its option is
// the placeholder's statement in lower case, null for a plain '@'.
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/string.h"

namespace tarvo
{

// Text flag of the text-to-number slots: characters after the number are accepted.
inline constexpr Int TEXTFLAGS_ALLOW_TRAILING = 1;

inline constexpr Int STRING_CONVERSION_SLOT_COUNT = 22;

} // namespace tarvo
