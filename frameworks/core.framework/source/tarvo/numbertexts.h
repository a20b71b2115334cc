// The core's front ends of "tarvo.StringConversion#1": '@' formatting, number
// texts and reading numbers from Strings and CStrings.
#pragma once

#include "tarvo/stringconversion.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

class Id;

// The format text decoded as UTF-8 and formatted (a text that does not
// decode counts as a null format); take the result with TakeBoxedString.
StringBox* FormatString(const char* format, Int count, const void* const* arguments, const ToStringFunction* functions);

// The shared String "\n"; the caller does not own it.
String* const& GetLineEnd();

// out = the Id's text, "@", then "0x" and the 16 upper-case digits of the address.
String*& FormatIdAtAddress(String*& out, const Id& id, const void* address);

// With a statement: the value's integer text (width 1); without: the byte decoded as UTF-8.
String*& CharToString(String*& out, Char value, const FormatStatement* const* statement);
String*& UCharToString(String*& out, UChar value, const FormatStatement* const* statement);
String*& Int16ToString(String*& out, Int16 value, const FormatStatement* const* statement);
String*& Int32ToString(String*& out, Int32 value, const FormatStatement* const* statement);
String*& Int64ToString(String*& out, Int value, const FormatStatement* const* statement);
String*& UInt16ToString(String*& out, UInt16 value, const FormatStatement* const* statement);
String*& UInt32ToString(String*& out, UInt32 value, const FormatStatement* const* statement);
String*& UInt64ToString(String*& out, UInt value, const FormatStatement* const* statement);
String*& Utf16CharToString(String*& out, UInt16 value, const FormatStatement* const* statement);
String*& Utf32CharToString(String*& out, UInt32 value, const FormatStatement* const* statement);

// Up to three decimals without trailing zeros (charsBefore -1, charsAfter -3, fill '0').
String*& Float32ToString(String*& out, const FormatStatement* const* statement, Float32 value);
String*& Float64ToString(String*& out, const FormatStatement* const* statement, Float64 value);
String*& FormatFloat32(String*& out, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, Float32 value);
String*& FormatFloat64(String*& out, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, Float64 value);

// Appends the decimal text to the String; returns it.
String*& Int64ToDecimalString(String*& string, Int value);
String*& UInt64ToDecimalString(String*& string, UInt value);

String*& MemorySizeToString(String*& out, Int size, Bool binaryUnits);
// All digits, upper case; "0x" first with prefix.
String*& UInt32ToHexString(String*& out, UInt32 value, Bool prefix);
String*& UInt64ToHexString(String*& out, UInt value, Bool prefix);
String*& PointerToString(String*& out, const void* address);
// The statement's "int" entry, or "x" (16 lower-case digits) without one.
String*& UInt64ToHexDefault(String*& out, UInt value, const FormatStatement* const* statement);

// Appends the decimal text; returns the CString.
CString*& CStringFromInt64(CString*& string, Int value);
// out = all 8 hexadecimal digits, "0x" first with prefix.
CString*& CStringFromUInt32Hex(CString*& out, UInt32 value, Bool prefix);

} // namespace tarvo
