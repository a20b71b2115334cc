/*
 * Turns numbers into Strings and CStrings and reads them back, preparing the arguments and leaving
 * the conversion itself to the slots of stringConversionTable. Most integer formatting fills a new
 * String and swaps it into the caller's variable, whereas the two decimal functions and
 * CStringFromInt64 hand the caller's own string on, so that text is added to it. Reading goes the
 * other way: the characters are first widened to 32 bits, on the stack for short one-byte texts
 * and in a Utf32Buffer for the rest, and the block is then passed to the slot for the wanted type.
 */
#include "tarvo/numbertexts.h"

#include <cstdint>
#include <emmintrin.h>

#include "tarvo/basearray.h"
#include "tarvo/baseref.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/formatstatement.h"
#include "tarvo/id.h"
#include "tarvo/streamconversion.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

constexpr Char HEX_OPTION[] = "x";

// Takes over the caller's reference to the new String and releases the one the variable held. The
// variable is written before the release, so it does not refer to a released String at any moment.
// A null new String simply clears it.
String*& Replace(String*& out, String* made)
{
	String* const old = out;
	out = made;
	if (old)
		ReleaseStringRef(old);
	return out;
}

// A new empty String holding one reference, or null.
String* NewString()
{
	String* made = nullptr;
	return MakeStringWritable(&made, true);
}

// The byte width travels beside the value because the value has already been widened to 64 bits
// and no longer shows its source type. If no String can be made, out becomes null and its old text
// is released; it does not keep a stale number.
String*& NewWithInt(String*& out, Int value, Int byteWidth, const FormatStatement* const* statement)
{
	String* made = NewString();
	if (made)
		stringConversionTable.FormatInt(made, value, byteWidth, statement);
	return Replace(out, made);
}

String*& NewWithUInt(String*& out, UInt value, Int byteWidth, const FormatStatement* const* statement)
{
	String* made = NewString();
	if (made)
		stringConversionTable.FormatUInt(made, value, byteWidth, statement);
	return Replace(out, made);
}

Bool HasStatement(const FormatStatement* const* statement)
{
	// A statement arrives as the address of a reference, so a null address and a null reference
	// both count as having none.
	return statement && *statement;
}

// Number texts are short: up to this many characters they are widened on the stack.
constexpr Int STACK_CHARACTERS = 64;

// Eight bytes at a time in vector registers; the last eight overlap the ones before.
void WidenBytes(const UChar* bytes, Int count, Utf32Char* chars)
{
	// A vector load takes eight bytes, so shorter texts are copied singly to avoid reading past
	// their end. With a count of 0 the pointer is not touched and may be null.
	if (count < 8)
	{
		for (Int i = 0; i < count; ++i)
			chars[i] = bytes[i];
		return;
	}
	const __m128i zero = _mm_setzero_si128();
	for (Int i = 0;; i += 8)
	{
		// The last step is moved back to end exactly at the count. For 13 bytes the steps start at
		// 0 and 5, so characters 5 to 7 are written twice with the same values; for 16 bytes they
		// start at 0 and 8 without overlap.
		const Int at = i + 8 < count ? i : count - 8;
		// Interleaving with zero widens without a sign: byte 0xE9 becomes 0x00E9 here and
		// 0x000000E9 in the two stores below, which write the lower and upper four characters.
		const __m128i units = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at)), zero);
		_mm_storeu_si128(reinterpret_cast<__m128i*>(chars + at), _mm_unpacklo_epi16(units, zero));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(chars + at + 4), _mm_unpackhi_epi16(units, zero));
		if (at == count - 8)
			return;
	}
}

// The count must not exceed STACK_CHARACTERS, which both callers check. Just the first count
// elements are set, and the block points into this stack frame, so it is valid only during the
// slot's call.
template <typename T, typename SLOT>
Result<T> ReadShortNumber(const UChar* bytes, Int count, Int flags, SLOT slot)
{
	Utf32Char chars[STACK_CHARACTERS];
	WidenBytes(bytes, count, chars);
	return slot(CharBlock{chars, count}, flags);
}

// Long and wide texts through a buffer of the String interface.
template <typename T, typename SLOT>
[[gnu::noinline]] Result<T> ReadWideNumber(const String* text, Int flags, SLOT slot)
{
	Utf32Buffer chars;
	// A null text leaves the buffer empty, and the slot then decides what zero characters mean.
	if (text)
		if (ErrorMarker error = stringInterfaceTable.GetUtf32Buffer(text, chars))
			return {error, T(0)};
	return slot(CharBlock{chars.GetFirst(), chars.GetCount()}, flags);
}

// The characters of a String (null: the shared empty one) in a 32-bit block:
// one-byte texts of a number's length on the stack.
template <typename T, typename SLOT>
Result<T> ReadNumber(const String* text, Int flags, SLOT slot)
{
	if (!text)
		text = GetDefaultString();
	// If there is no text even after the default was tried, the stride stays 0, which selects the
	// wide path, where a null text is accepted.
	StringBlock block{nullptr, 0, 0};
	if (text)
		stringInterfaceTable.GetBlock(block, text);
	// Both conditions matter: the stack array holds 64 characters, so a text of 65 goes the wide
	// way, and the cast to bytes is right only for a stride of 1.
	if (block._count <= STACK_CHARACTERS && block._stride == 1)
		return ReadShortNumber<T>(static_cast<const UChar*>(block._data), block._count, flags, slot);
	return ReadWideNumber<T>(text, flags, slot);
}

} // namespace

StringBox* FormatString(const char* format, Int count, const void* const* arguments, const ToStringFunction* functions)
{
	String* text = NewString();
	if (text && stringInterfaceTable.SetChars(text, format, -1, GetUtf8Decoder()))
		Replace(text, nullptr);
	// The same variable carries the format in and, after the call, goes into the box as the
	// result. It is null here if the String could not be made or the format did not decode.
	stringConversionTable.FormatString(text, count, arguments, functions);
	if (!text)
		return nullptr;
	auto* box = static_cast<StringBox*>(systemMethodTable.Alloc(Int(sizeof(StringBox)), TARVO_SOURCE_LOCATION));
	if (!box)
	{
		// The box would have taken over the reference; without a box it has to be given back here.
		ReleaseStringRef(text);
		return nullptr;
	}
	box->_string = text;
	return box;
}

String* const& GetLineEnd()
{
	return stringConversionTable.GetLineEnd();
}

String*& FormatIdAtAddress(String*& out, const Id& id, const void* address)
{
	Id::ToString(out, id);
	String* hex = nullptr;
	stringConversionTable.UInt64ToHexString(hex, UInt(reinterpret_cast<uintptr_t>(address)), true, true, nullptr);
	String* const at = GetStringLiteral("@");
	// The text is built in place after the Id. If the hexadecimal text, the writable String or
	// either append fails, out is set to null, so the caller does not receive a partial text.
	String* const writable = hex ? MakeStringWritable(&out, true) : nullptr;
	if (!writable || !stringInterfaceTable.Append(writable, at) || !stringInterfaceTable.Append(writable, hex))
		Replace(out, nullptr);
	if (hex)
		ReleaseStringRef(hex);
	return out;
}

String*& CharToString(String*& out, Char value, const FormatStatement* const* statement)
{
	if (!HasStatement(statement))
		return CharToString(out, value);
	return NewWithInt(out, value, 1, statement);
}

String*& UCharToString(String*& out, UChar value, const FormatStatement* const* statement)
{
	if (!HasStatement(statement))
		return CharToString(out, Char(value));
	// The unsigned path keeps the upper half of the range positive: byte 200 is formatted as 200.
	return NewWithUInt(out, value, 1, statement);
}

String*& Int16ToString(String*& out, Int16 value, const FormatStatement* const* statement)
{
	return NewWithInt(out, value, 2, statement);
}

String*& Int32ToString(String*& out, Int32 value, const FormatStatement* const* statement)
{
	return NewWithInt(out, value, 4, statement);
}

String*& Int64ToString(String*& out, Int value, const FormatStatement* const* statement)
{
	return NewWithInt(out, value, 8, statement);
}

String*& UInt16ToString(String*& out, UInt16 value, const FormatStatement* const* statement)
{
	return NewWithUInt(out, value, 2, statement);
}

String*& UInt32ToString(String*& out, UInt32 value, const FormatStatement* const* statement)
{
	return NewWithUInt(out, value, 4, statement);
}

String*& UInt64ToString(String*& out, UInt value, const FormatStatement* const* statement)
{
	return NewWithUInt(out, value, 8, statement);
}

String*& Utf16CharToString(String*& out, UInt16 value, const FormatStatement* const* statement)
{
	// The value is widened from an unsigned type before it reaches the signed path, so 0xFFFF
	// arrives as 65535 and not as a negative number. The 32-bit variant below relies on the same
	// widening.
	return NewWithInt(out, Int(value), 2, statement);
}

String*& Utf32CharToString(String*& out, UInt32 value, const FormatStatement* const* statement)
{
	return NewWithInt(out, Int(value), 4, statement);
}

String*& Float32ToString(String*& out, const FormatStatement* const* statement, Float32 value)
{
	stringConversionTable.FormatFloat32(out, -1, -3, false, '0', statement, value);
	return out;
}

String*& Float64ToString(String*& out, const FormatStatement* const* statement, Float64 value)
{
	stringConversionTable.FormatFloat64(out, -1, -3, false, '0', statement, value);
	return out;
}

String*& FormatFloat32(String*& out, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, Float32 value)
{
	// No statement is passed, so the layout comes from the arguments alone.
	stringConversionTable.FormatFloat32(out, charsBefore, charsAfter, exponent, fill, nullptr, value);
	return out;
}

String*& FormatFloat64(String*& out, Int charsBefore, Int charsAfter, Bool exponent, Utf32Char fill, Float64 value)
{
	stringConversionTable.FormatFloat64(out, charsBefore, charsAfter, exponent, fill, nullptr, value);
	return out;
}

String*& Int64ToDecimalString(String*& string, Int value)
{
	stringConversionTable.FormatInt(string, value, 8, nullptr);
	return string;
}

String*& UInt64ToDecimalString(String*& string, UInt value)
{
	stringConversionTable.FormatUInt(string, value, 8, nullptr);
	return string;
}

String*& MemorySizeToString(String*& out, Int size, Bool binaryUnits)
{
	stringConversionTable.MemorySizeToString(out, size, binaryUnits);
	return out;
}

String*& UInt32ToHexString(String*& out, UInt32 value, Bool prefix)
{
	stringConversionTable.UInt32ToHexString(out, value, prefix, true, nullptr);
	return out;
}

String*& UInt64ToHexString(String*& out, UInt value, Bool prefix)
{
	stringConversionTable.UInt64ToHexString(out, value, prefix, true, nullptr);
	return out;
}

String*& PointerToString(String*& out, const void* address)
{
	return UInt64ToHexString(out, UInt(reinterpret_cast<uintptr_t>(address)), true);
}

// Builds a temporary statement holding just an "int" entry, so other entries of the caller's
// statement have no effect here. An empty "int" entry is treated like a missing one. With the
// default, 255 becomes 00000000000000ff.
String*& UInt64ToHexDefault(String*& out, UInt value, const FormatStatement* const* statement)
{
	FormatStatement* hex = nullptr;
	FormatStatement::Create(hex);
	CString* option = nullptr;
	FormatStatement::Get(option, statement ? *statement : nullptr, "int");
	if (option && cstringInterfaceTable.GetLength(option) > 0)
		// Out of memory leaves the option unset; the thread holds the error.
		static_cast<void>(FormatStatement::Set(hex, "int", option));
	else
		static_cast<void>(FormatStatement::Set(hex, "int", cstringInterfaceTable.GetLiteral(HEX_OPTION, 1)));
	if (option)
		ReleaseCStringRef(option);
	// The temporary statement is read during this call and can be freed only afterwards.
	NewWithUInt(out, value, 8, &hex);
	FormatStatement::Free(hex);
	return out;
}

CString*& CStringFromInt64(CString*& string, Int value)
{
	stringConversionTable.FormatIntCString(string, value, 8, nullptr);
	return string;
}

CString*& CStringFromUInt32Hex(CString*& out, UInt32 value, Bool prefix)
{
	String* hex = nullptr;
	UInt32ToHexString(hex, value, prefix);
	CString* made = nullptr;
	if (hex && MakeCStringWritable(&made, true))
	{
		Utf32Buffer chars;
		// The longest text expected is "0x" and 8 digits, 10 characters, so 24 bytes leave room.
		// Hexadecimal digits are ASCII, so narrowing each character to one byte loses nothing.
		Char bytes[24];
		if (!stringInterfaceTable.GetUtf32Buffer(hex, chars) && chars.GetCount() < Int(sizeof bytes))
		{
			for (Int i = 0; i < chars.GetCount(); ++i)
				bytes[i] = Char(chars[i]);
			if (cstringInterfaceTable.SetChars(made, bytes, chars.GetCount()))
			{
				ReleaseCStringRef(made);
				made = nullptr;
			}
		}
	}
	if (hex)
		ReleaseStringRef(hex);
	// As in Replace, the variable gets its new value before the old CString is released.
	CString* const old = out;
	out = made;
	if (old)
		ReleaseCStringRef(old);
	return out;
}

Result<Float64> String::ToFloat64(const String* text, Int flags)
{
	return ReadNumber<Float64>(text, flags, stringConversionTable.ToFloat64);
}

Result<Float32> String::ToFloat32(const String* text, Int flags)
{
	return ReadNumber<Float32>(text, flags, stringConversionTable.ToFloat32);
}

Result<Int> String::ToInt64(const String* text, Int flags)
{
	return ReadNumber<Int>(text, flags, stringConversionTable.ToInt64);
}

Result<Int> String::ToInt(const String* text, Int flags)
{
	return ToInt64(text, flags);
}

Result<Int32> String::ToInt32(const String* text, Int flags)
{
	// The 32-bit slot reads the text directly instead of narrowing a 64-bit result, which leaves
	// numbers outside the 32-bit range to that slot.
	return ReadNumber<Int32>(text, flags, stringConversionTable.ToInt32);
}

Result<UInt> String::ToUInt64(const String* text, Int flags)
{
	return ReadNumber<UInt>(text, flags, stringConversionTable.ToUInt64);
}

Result<UInt32> String::ToUInt32(const String* text, Int flags)
{
	return ReadNumber<UInt32>(text, flags, stringConversionTable.ToUInt32);
}

Result<Int> CString::ToInt64(const CString* text, Int flags)
{
	if (!text)
		text = GetDefaultCString();
	const CharPointer bytes = text ? cstringInterfaceTable.GetCharPointer(text) : CharPointer{nullptr, 0};
	// A null character pointer is treated as an empty text whatever length came with it.
	const Int count = bytes._text ? bytes._length : 0;
	if (count <= STACK_CHARACTERS)
		return ReadShortNumber<Int>(reinterpret_cast<const UChar*>(bytes._text), count, flags, stringConversionTable.ToInt64);
	Utf32Buffer chars;
	// The elements are left unconstructed because the loop below writes each of them before the
	// slot reads the block.
	if (!chars.Resize(count, RESIZEFLAGS::NO_CONSTRUCT))
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
	// Each byte counts as one character, without UTF-8 decoding. The cast to UChar keeps bytes
	// from 0x80 up from being sign-extended into huge character values.
	for (Int i = 0; i < count; ++i)
		chars[i] = UChar(bytes._text[i]);
	return stringConversionTable.ToInt64(CharBlock{chars.GetFirst(), count}, flags);
}

} // namespace tarvo
