/*
 * Turns numbers into String and CString text and text back into numbers, as the functions that
 * FillStringConversionTable puts into a client table. The formatting functions build their text in
 * a local UTF-32 buffer and touch the caller's string only once that text is complete or has
 * failed. The reading functions wrap ParseFloatChars and ParseIntChars and turn a PARSEFAILURE
 * into an error object through Fail. The To functions also refuse trailing characters and narrow
 * the range, while ParseFloat, ParseInteger and ScanValue hand back how many characters were used.
 */
#include "implementation/strings/stringconversion_impl/conversionslots.h"

#include "implementation/strings/stringconversion_impl/conversionerrors.h"
#include "implementation/strings/stringconversion_impl/numberoptions.h"
#include "implementation/strings/stringconversion_impl/stringresult.h"
#include "implementation/strings/stringconversion_impl/textsink.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/stringfrontends.h"

namespace tarvo::stringconversion
{

namespace
{

// Held as a Float64 so that ToFloat32 compares before it narrows; after the cast the excess could
// no longer be told.
constexpr Float64 LARGEST_FLOAT32 = 3.4028234663852886e38;
constexpr Char LINE_END[] = "\n";

// Shared by both float widths. The layout built from the arguments counts only without a
// statement, since AppendFloatText replaces it as a whole by the statement's "float" option.
void FormatFloat(String*& result, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, const FormatStatement* const* statement,
	Float64 value)
{
	FloatLayout layout;
	layout.charsBefore = charsBefore;
	layout.charsAfter = charsAfter;
	layout.exponent = exponent;
	layout.fill = fill;
	Utf32Buffer text;
	if (!AppendFloatText(text, value, layout, StatementOf(statement)))
	{
		ClearResultString(result);
		return;
	}
	SetResultString(result, text.GetFirst(), text.GetCount());
}

// Shared by the four integer slots, with `append` choosing the string class. The value travels as
// raw bits and isSigned tells how to read them. When the text cannot be made, target keeps what it
// had, unlike the float and hexadecimal slots, which clear their result.
template <typename TARGET, typename APPEND>
void AppendInteger(TARGET*& target, UInt bits, Bool isSigned, Int byteWidth, const FormatStatement* const* statement, APPEND append)
{
	if (!target)
		return;
	Utf32Buffer text;
	if (AppendIntegerText(text, bits, isSigned, byteWidth, StatementOf(statement), 0))
		append(target, text.GetFirst(), text.GetCount());
}

// With a statement, its "int" option shapes the text and prefix and fullWidth are not looked at;
// digitCount / 2 is the byte width, so 8 digits stand for 4 bytes. Without one, 255 with 8 digits,
// prefix and fullWidth gives "0x000000FF".
void HexString(String*& result, UInt value, Int digitCount, Bool prefix, Bool fullWidth, const FormatStatement* const* statement)
{
	Utf32Buffer text;
	Bool written;
	if (const FormatStatement* s = StatementOf(statement))
		written = AppendIntegerText(text, value, false, digitCount / 2, s, 'x');
	else
	{
		Char digits[HEX_TEXT_SIZE];
		written = (!prefix || AppendAscii(text, "0x", 2)) && AppendAscii(text, digits, HexText(digits, value, digitCount, !fullWidth, false));
	}
	if (!written)
	{
		ClearResultString(result);
		return;
	}
	SetResultString(result, text.GetFirst(), text.GetCount());
}

// The value beside an error is 0, so a caller that reads it anyway gets a defined number.
template <typename T>
Result<T> Fail(PARSEFAILURE failure)
{
	return {GetParseError(failure), T(0)};
}

// The checks every text-to-number slot shares: the reader's failure, then trailing characters.
template <typename T, typename PARSED>
Bool Checked(const PARSED& parsed, const CharBlock& chars, Int flags, Result<T>& failed)
{
	// The reader's failure comes first: a failed parse mostly has used == 0, which would otherwise
	// be reported as trailing characters.
	if (parsed.failure != PARSEFAILURE::NONE)
	{
		failed = Fail<T>(parsed.failure);
		return false;
	}
	// With "12ab" the reader stops at used == 2 of 4 characters: an error here, but 12 when the
	// flag is set.
	if (!(flags & TEXTFLAGS_ALLOW_TRAILING) && parsed.used < chars._count)
	{
		failed = Fail<T>(PARSEFAILURE::TRAILING_CHARACTERS);
		return false;
	}
	return true;
}

// Reads at 64 bits and narrows afterwards. The range test must precede the cast to T, which would
// silently drop the upper bits. `low` is used for signed types only.
template <typename T>
Result<T> ReadInteger(const CharBlock& chars, Int flags, Bool isSigned, Int low, UInt high)
{
	// Base 10 with the prefix allowed, so "0x1F" reads as 31.
	const IntParse parsed = ParseIntChars(chars._chars, chars._count, 10, true, isSigned);
	Result<T> result{nullptr, T(0)};
	if (!Checked(parsed, chars, flags, result))
		return result;
	// Unsigned values arrive as bits in an Int, so they are compared as UInt; "5000000000" exceeds
	// 4294967295 and fails for UInt32.
	if (isSigned ? (parsed.value < low || parsed.value > Int(high)) : UInt(parsed.value) > high)
		return Fail<T>(PARSEFAILURE::RANGE);
	return {nullptr, T(parsed.value)};
}

// False for a null String, so a scan without a format falls through to decimal.
Bool IsOneCharacterText(const String* s, Utf32Char c)
{
	return s && xstring::GetCount(s) == 1 && xstring::CharAt(s, 0) == c;
}

} // namespace

void FormatFloat32(String*& result, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, const FormatStatement* const* statement,
	Float32 value)
{
	// Widening is exact, so the digits shown are those of the Float32 itself, not of the decimal
	// it was written as.
	FormatFloat(result, charsBefore, charsAfter, exponent, fill, statement, Float64(value));
}

void FormatFloat64(String*& result, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, const FormatStatement* const* statement,
	Float64 value)
{
	FormatFloat(result, charsBefore, charsAfter, exponent, fill, statement, value);
}

void FormatInt(String*& target, Int value, Int byteWidth, const FormatStatement* const* statement)
{
	// The cast keeps the bit pattern and AppendIntegerText casts it back, so -1 still prints as
	// "-1".
	AppendInteger(target, UInt(value), true, byteWidth, statement, &AppendToString);
}

void FormatUInt(String*& target, UInt value, Int byteWidth, const FormatStatement* const* statement)
{
	AppendInteger(target, value, false, byteWidth, statement, &AppendToString);
}

void FormatIntCString(CString*& target, Int value, Int byteWidth, const FormatStatement* const* statement)
{
	AppendInteger(target, UInt(value), true, byteWidth, statement, &AppendToCString);
}

void FormatUIntCString(CString*& target, UInt value, Int byteWidth, const FormatStatement* const* statement)
{
	AppendInteger(target, value, false, byteWidth, statement, &AppendToCString);
}

void MemorySizeToString(String*& result, Int size, Bool binaryUnits)
{
	Utf32Buffer text;
	if (!AppendMemorySize(text, size, binaryUnits))
	{
		ClearResultString(result);
		return;
	}
	SetResultString(result, text.GetFirst(), text.GetCount());
}

void UInt32ToHexString(String*& result, UInt32 value, Bool prefix, Bool fullWidth, const FormatStatement* const* statement)
{
	HexString(result, value, 8, prefix, fullWidth, statement);
}

void UInt64ToHexString(String*& result, UInt value, Bool prefix, Bool fullWidth, const FormatStatement* const* statement)
{
	HexString(result, value, 16, prefix, fullWidth, statement);
}

Result<Float32> ToFloat32(const CharBlock& chars, Int flags)
{
	const FloatParse parsed = ParseFloatChars(chars._chars, chars._count);
	Result<Float32> result{nullptr, 0.0f};
	if (!Checked(parsed, chars, flags, result))
		return result;
	// NaN fails neither comparison and stays NaN; an infinity fails one.
	if (parsed.value > LARGEST_FLOAT32 || parsed.value < -LARGEST_FLOAT32)
		return Fail<Float32>(PARSEFAILURE::FLOAT32_RANGE);
	return {nullptr, Float32(parsed.value)};
}

Result<Float64> ToFloat64(const CharBlock& chars, Int flags)
{
	const FloatParse parsed = ParseFloatChars(chars._chars, chars._count);
	Result<Float64> result{nullptr, 0.0};
	if (!Checked(parsed, chars, flags, result))
		return result;
	return {nullptr, parsed.value};
}

Result<Int> ToInt64(const CharBlock& chars, Int flags)
{
	// These limits exclude no Int; a number beyond 64 bits has already failed in ParseIntChars
	// with RANGE.
	return ReadInteger<Int>(chars, flags, true, INT64_MIN, UInt(INT64_MAX));
}

Result<Int32> ToInt32(const CharBlock& chars, Int flags)
{
	return ReadInteger<Int32>(chars, flags, true, INT32_MIN, UInt(INT32_MAX));
}

Result<UInt> ToUInt64(const CharBlock& chars, Int flags)
{
	return ReadInteger<UInt>(chars, flags, false, 0, UINT64_MAX);
}

Result<UInt32> ToUInt32(const CharBlock& chars, Int flags)
{
	return ReadInteger<UInt32>(chars, flags, false, 0, UINT32_MAX);
}

Result<Float64> ParseFloat(const CharBlock& chars, Int& used)
{
	const FloatParse parsed = ParseFloatChars(chars._chars, chars._count);
	// Set before the failure test, so the caller gets it in both cases; a failed float parse
	// reports 0.
	used = parsed.used;
	if (parsed.failure != PARSEFAILURE::NONE)
		return Fail<Float64>(parsed.failure);
	return {nullptr, parsed.value};
}

Result<Int> ParseInteger(const CharBlock& chars, UInt base, Bool allowHexPrefix, Bool isSigned, Int& used)
{
	const IntParse parsed = ParseIntChars(chars._chars, chars._count, base, allowHexPrefix, isSigned);
	// A number out of range still reports its digits as used, so a caller can step over it; the
	// other failures report 0.
	used = parsed.used;
	if (parsed.failure != PARSEFAILURE::NONE)
		return Fail<Int>(parsed.failure);
	// An unsigned number above INT64_MAX comes back as its bit pattern: "18446744073709551615"
	// gives -1.
	return {nullptr, parsed.value};
}

String* const& GetLineEnd()
{
	return GetStringLiteralEntry(LINE_END, 1, -1);
}

CString* const& GetCLineEnd()
{
	return GetCStringLiteralEntry(LINE_END, 1);
}

Int ScanValue(const CharBlock& chars, Bool isSigned, Int& used, const String* format, Bool& failed)
{
	failed = false;
	// The format 'c' reads no number: it yields the code of the first character, so "A" gives 65.
	if (IsOneCharacterText(format, 'c'))
	{
		used = 1;
		return chars._count > 0 ? Int(chars._chars[0]) : 0;
	}
	// No prefix is allowed even for 'x': "0x1F" stops at the 'x' and gives 0 with one character
	// used.
	const UInt base = IsOneCharacterText(format, 'x') ? 16 : 10;
	const IntParse parsed = ParseIntChars(chars._chars, chars._count, base, false, isSigned);
	if (parsed.failure != PARSEFAILURE::NONE)
	{
		// Failure is only a flag here; no error object is made, and `used` is left as the caller
		// had it.
		failed = true;
		return 0;
	}
	used = parsed.used;
	return parsed.value;
}

// Entries are assigned by name, so the table type alone fixes their positions; a slot added there
// needs a line here too.
void FillStringConversionTable(StringConversionTable& table)
{
	table.FormatFloat32 = &FormatFloat32;
	table.FormatFloat64 = &FormatFloat64;
	table.FormatInt = &FormatInt;
	table.FormatUInt = &FormatUInt;
	table.FormatIntCString = &FormatIntCString;
	table.FormatUIntCString = &FormatUIntCString;
	table.MemorySizeToString = &MemorySizeToString;
	table.UInt32ToHexString = &UInt32ToHexString;
	table.UInt64ToHexString = &UInt64ToHexString;
	table.ToFloat32 = &ToFloat32;
	table.ToFloat64 = &ToFloat64;
	table.ToInt64 = &ToInt64;
	table.ToInt32 = &ToInt32;
	table.ToUInt64 = &ToUInt64;
	table.ToUInt32 = &ToUInt32;
	table.ParseFloat = &ParseFloat;
	table.ParseInteger = &ParseInteger;
	table.GetLineEnd = &GetLineEnd;
	table.GetCLineEnd = &GetCLineEnd;
	table.FormatString = &FormatString;
	table.ScanString = &ScanString;
	table.ScanValue = &ScanValue;
}

} // namespace tarvo::stringconversion
