// The client table of "tarvo.StringConversion#1" in slot order: numbers to
// text, text to numbers, '@' formatting and scanning. Modules loaded at run
// time call the slots by position.
#pragma once

#include "tarvo/string.h"

namespace tarvo
{

class FormatStatement;

// A block of 32-bit characters: the input of every text-to-number slot.
struct CharBlock
{
	const Utf32Char* _chars;
	Int _count;
};

// A value or an error (the value is 0 then).
template <typename T>
struct NumberResult
{
	ErrorMarker _error;
	T _value;
};

// Replaces out by the text of the value; the statement pointer is never null
// when called by the formatter.
using ToStringFunction = String*& (*)(String*& out, const void* value, const FormatStatement* const* statement);

// Reads one value from the start of the remaining input into value and sets
// used (at most the remaining count), or sets failed. The option is the
// placeholder's statement in lower case, null for a plain '@'.
using ScanArgumentFunction = void (*)(void* value, const CharBlock& remaining, Int& used, const String* option, Bool& failed);

// Text flag of the text-to-number slots: characters after the number are accepted.
inline constexpr Int TEXTFLAGS_ALLOW_TRAILING = 1;

struct StringConversionTable
{
	void (*FormatFloat32)(String*& result, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill,
		const FormatStatement* const* statement, Float32 value);
	void (*FormatFloat64)(String*& result, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill,
		const FormatStatement* const* statement, Float64 value);
	void (*FormatInt)(String*& target, Int value, Int byteWidth, const FormatStatement* const* statement);
	void (*FormatUInt)(String*& target, UInt value, Int byteWidth, const FormatStatement* const* statement);
	void (*FormatIntCString)(CString*& target, Int value, Int byteWidth, const FormatStatement* const* statement);
	void (*FormatUIntCString)(CString*& target, UInt value, Int byteWidth, const FormatStatement* const* statement);
	void (*MemorySizeToString)(String*& result, Int size, Bool binaryUnits);
	void (*UInt32ToHexString)(String*& result, UInt32 value, Bool prefix, Bool fullWidth, const FormatStatement* const* statement);
	void (*UInt64ToHexString)(String*& result, UInt value, Bool prefix, Bool fullWidth, const FormatStatement* const* statement);
	NumberResult<Float32> (*ToFloat32)(const CharBlock& chars, Int flags);
	NumberResult<Float64> (*ToFloat64)(const CharBlock& chars, Int flags);
	NumberResult<Int> (*ToInt64)(const CharBlock& chars, Int flags);
	NumberResult<Int32> (*ToInt32)(const CharBlock& chars, Int flags);
	NumberResult<UInt> (*ToUInt64)(const CharBlock& chars, Int flags);
	NumberResult<UInt32> (*ToUInt32)(const CharBlock& chars, Int flags);
	NumberResult<Float64> (*ParseFloat)(const CharBlock& chars, Int& used);
	NumberResult<Int> (*ParseInteger)(const CharBlock& chars, UInt base, Bool allowHexPrefix, Bool isSigned, Int& used);
	String* const& (*GetLineEnd)();
	CString* const& (*GetCLineEnd)();
	// The format goes in and is replaced by the result (null on failure).
	void (*FormatString)(String*& format, Int count, const void* const* arguments, const ToStringFunction* functions);
	Bool (*ScanString)(const String* input, const String* format, Int* consumed, Int count, void* const* values,
		const ScanArgumentFunction* functions);
	Int (*ScanValue)(const CharBlock& chars, Bool isSigned, Int& used, const String* format, Bool& failed);
};

inline constexpr Int STRING_CONVERSION_SLOT_COUNT = 22;
static_assert(sizeof(StringConversionTable) == sizeof(void*) * STRING_CONVERSION_SLOT_COUNT);

extern StringConversionTable stringConversionTable;

} // namespace tarvo
