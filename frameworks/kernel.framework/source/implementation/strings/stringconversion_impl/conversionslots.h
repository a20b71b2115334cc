// The operations of "tarvo.StringConversion#1" in slot order.
#pragma once

#include "tarvo/stringconversion.h"

namespace tarvo::stringconversion
{

// The float slots replace result and clear it when no text can be made; a statement's "float"
// option overrides the layout arguments.
void FormatFloat32(String*& result, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, const FormatStatement* const* statement,
	Float32 value);
void FormatFloat64(String*& result, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, const FormatStatement* const* statement,
	Float64 value);
// The four integer slots append to target instead of replacing it, and do nothing when target is
// null.
void FormatInt(String*& target, Int value, Int byteWidth, const FormatStatement* const* statement);
void FormatUInt(String*& target, UInt value, Int byteWidth, const FormatStatement* const* statement);
void FormatIntCString(CString*& target, Int value, Int byteWidth, const FormatStatement* const* statement);
void FormatUIntCString(CString*& target, UInt value, Int byteWidth, const FormatStatement* const* statement);
void MemorySizeToString(String*& result, Int size, Bool binaryUnits);
void UInt32ToHexString(String*& result, UInt32 value, Bool prefix, Bool fullWidth, const FormatStatement* const* statement);
void UInt64ToHexString(String*& result, UInt value, Bool prefix, Bool fullWidth, const FormatStatement* const* statement);
// The six To slots expect the number to fill the block unless flags has TEXTFLAGS_ALLOW_TRAILING.
Result<Float32> ToFloat32(const CharBlock& chars, Int flags);
Result<Float64> ToFloat64(const CharBlock& chars, Int flags);
Result<Int> ToInt64(const CharBlock& chars, Int flags);
Result<Int32> ToInt32(const CharBlock& chars, Int flags);
Result<UInt> ToUInt64(const CharBlock& chars, Int flags);
Result<UInt32> ToUInt32(const CharBlock& chars, Int flags);
Result<Float64> ParseFloat(const CharBlock& chars, Int& used);
// `used` is written on failure too, and an unsigned result must be cast back to UInt.
Result<Int> ParseInteger(const CharBlock& chars, UInt base, Bool allowHexPrefix, Bool isSigned, Int& used);
String* const& GetLineEnd();
CString* const& GetCLineEnd();
// `format` is input and output: the finished text replaces it, and it is cleared when count and
// placeholders do not match.
void FormatString(String*& format, Int count, const void* const* arguments, const ToStringFunction* functions);
Bool ScanString(const String* input, const String* format, Int* consumed, Int count, void* const* values,
	const ScanArgumentFunction* functions);
// `used` is written only when `failed` comes back false.
Int ScanValue(const CharBlock& chars, Bool isSigned, Int& used, const String* format, Bool& failed);

// Writes the 22 operations into a client table in slot order.
void FillStringConversionTable(StringConversionTable& table);

} // namespace tarvo::stringconversion
