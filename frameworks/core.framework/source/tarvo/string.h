// The client tables of "tarvo.StringInterface#1" and "tarvo.CStringInterface#1"
// in slot order; slots the core does not call yet keep their place untyped. A
// String is a counted block (tarvo/countedblock.h); a reference is a pointer.
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/stringtypes.h"

namespace tarvo
{

struct ArrayAdapter;
template <typename T>
struct AdapterArray;

// The caller's 16-bit unit buffer: 512 units inline, grown in steps of 512.
using Utf16Buffer = BufferedBaseArray<UInt16, 512>;

// Comparison modes. RAW is an equality test only: across widths it answers 1
// both ways, and 16- and 32-bit texts order by their little-endian bytes, so
// nothing may sort by it.
struct COMPAREMODE
{
	static constexpr Int32 RAW = 0;
	static constexpr Int32 CHARACTERS = 1;
	static constexpr Int32 CHARACTERS_NUMBERS = 2;
	static constexpr Int32 NOCASE = 3;
	static constexpr Int32 NOCASE_NUMBERS = 4;
};

// A caller's fixed character buffer.
struct CharBuffer
{
	Char* _chars;
	Int _size;
};

// An error, or a count.
struct CountResult
{
	ErrorMarker _error;
	Int _count;
};

// An error, or a byte array with a 0 byte stored after its count (freed with FreeByteArray).
struct ByteArrayResult
{
	ErrorMarker _error;
	AdapterArray<Char>* _array;
};

struct StringInterfaceTable
{
	void (*Free)(String* string);
	Int (*GetLength)(const String* string);
	ErrorMarker (*Fill)(String* string, Int count, Utf32Char c);
	ErrorMarker (*Compact)(String* string);
	String* (*Append)(String* string, const String* other);
	String* (*AppendChars)(String* string, const Utf32Char* characters, Int count);
	Int (*Find)(const String* string, const String* pattern, Int start);
	Int (*FindLast)(const String* string, const String* pattern, Int start);
	Int (*FindChar)(const String* string, Utf32Char c, Int start);
	Int (*FindLastChar)(const String* string, Utf32Char c, Int start);
	Int (*FindUpper)(const String* string, const String* pattern, Int start);
	Int (*FindLastUpper)(const String* string, const String* pattern, Int start);
	ErrorMarker (*Erase)(String* string, Int start, Int rangeWord);
	ErrorMarker (*Insert)(String* string, Int position, const String* other, Int start, Int rangeWord);
	ErrorMarker (*InsertChar)(String* string, Int position, Utf32Char c);
	String* (*GetPart)(const String* string, Int start, Int rangeWord);
	String* (*ToUpperCopy)(const String* string);
	String* (*ToLowerCopy)(const String* string);
	Int32 (*Compare)(const String* string, const String* other, Int32 mode, Int start, Int rangeWord);
	UInt (*GetHashCode)(const String* string);
	void (*SetChar)(String* string, Int index, Utf32Char c);
	Utf32Char (*GetChar)(const String* string, Int index);
	ErrorMarker (*GetUtf32Buffer)(const String* string, Utf32Buffer& buffer);
	ErrorMarker (*TrimLeading)(String* string);
	ErrorMarker (*TrimTrailing)(String* string);
	ErrorMarker (*Split)(const String* string, const String* separator, Bool trim, BaseArray<String*>& parts);
	Int (*ReplaceChar)(String* string, Utf32Char old, Utf32Char replacement);
	CountResult (*Replace)(String* string, const String* search, const String* replacement);
	CountResult (*ReplaceCharWithString)(String* string, Utf32Char c, const String* replacement);
	String* (*Create)(const SourceLocation* location);
	String* (*Clone)(const SourceLocation* location, const String* source);
	CountResult (*EncodeToBuffer)(const String* string, CharBuffer buffer, const StreamConversion* encoding);
	ErrorMarker (*EncodeToCollector)(const String* string, const ArrayAdapter& collector, const StreamConversion* encoding);
	ByteArrayResult (*EncodeToArray)(const String* string, const StreamConversion* encoding);
	ErrorMarker (*SetChars)(String* string, const Char* text, Int length, const StreamConversion* decoding);
	ByteArrayResult (*EncodeUtf8ToArray)(const String* string);
	ErrorMarker (*SetUtf8Chars)(String* string, const Char* text, Int length);
	ErrorMarker (*SetUtf32Chars)(String* string, const Utf32Char* characters, Int count);
	ErrorMarker (*GetUtf16Buffer)(const String* string, Utf16Buffer& buffer);
	ErrorMarker (*SetUtf16Chars)(String* string, const UInt16* units, Int count);
	String* const& (*GetUtf32Literal)(const Utf32Char* literal, Int count);
	String* const& (*GetLiteral)(const Char* literal, Int length, Int mode);
	String* (*EnumToString)(String* out, UInt value, const Char* typeName, Int valueSize, Bool flagSet, const UInt* values,
		const Char* names);
	StringBlock& (*GetBlock)(StringBlock& block, const String* string);
	Int (*GetCharacterSize)(const String* string);
};

struct CStringInterfaceTable
{
	void (*Free)(CString* string);
	Int (*GetLength)(const CString* string);
	ErrorMarker (*Fill)(CString* string, Int count, Char c);
	ErrorMarker (*Compact)(CString* string);
	CString* (*Append)(CString* string, const CString* other);
	CString* (*AppendChars)(CString* string, const Char* chars, Int count);
	Int (*Find)(const CString* string, const CString* pattern, Int start);
	Int (*FindLast)(const CString* string, const CString* pattern, Int start);
	Int (*FindChar)(const CString* string, UInt32 c, Int start);
	Int (*FindLastChar)(const CString* string, UInt32 c, Int start);
	Int (*FindUpper)(const CString* string, const CString* pattern, Int start);
	Int (*FindLastUpper)(const CString* string, const CString* pattern, Int start);
	ErrorMarker (*Erase)(CString* string, Int start, Int rangeWord);
	ErrorMarker (*Insert)(CString* string, Int position, const CString* other, Int start, Int rangeWord);
	ErrorMarker (*InsertChar)(CString* string, Int position, Char c);
	CString* (*GetPart)(const CString* string, Int start, Int rangeWord);
	CString* (*ToUpperCopy)(const CString* string);
	CString* (*ToLowerCopy)(const CString* string);
	Int32 (*Compare)(const CString* string, const CString* other, Int32 mode, Int start, Int rangeWord);
	UInt (*GetHashCode)(const CString* string);
	void (*SetChar)(CString* string, Int index, UInt32 c);
	Char (*GetChar)(const CString* string, Int index);
	ErrorMarker (*GetUtf32Buffer)(const CString* string, Utf32Buffer& buffer);
	ErrorMarker (*TrimLeading)(CString* string);
	ErrorMarker (*TrimTrailing)(CString* string);
	ErrorMarker (*Split)(const CString* string, const CString* separator, Bool trim, BaseArray<CString*>& parts);
	Int (*ReplaceChar)(CString* string, UInt32 old, UInt32 replacement);
	CountResult (*Replace)(CString* string, const CString* search, const CString* replacement);
	CountResult (*ReplaceCharWithString)(CString* string, UInt32 c, const CString* replacement);
	CString* (*Create)(const SourceLocation* location);
	CString* (*Clone)(const SourceLocation* location, const CString* source);
	Int (*CopyToBuffer)(const CString* string, CharBuffer buffer);
	ErrorMarker (*AppendToCollector)(const CString* string, const ArrayAdapter& collector);
	ErrorMarker (*SetChars)(CString* string, const Char* text, Int length);
	ByteArrayResult (*GetCharArray)(const CString* string);
	CharPointer (*GetCharPointer)(const CString* string);
	CString* const& (*GetLiteral)(const Char* literal, Int length);
};

inline constexpr Int STRING_INTERFACE_SLOT_COUNT = 45;
inline constexpr Int CSTRING_INTERFACE_SLOT_COUNT = 37;

static_assert(sizeof(StringInterfaceTable) == sizeof(void*) * STRING_INTERFACE_SLOT_COUNT);
static_assert(sizeof(CStringInterfaceTable) == sizeof(void*) * CSTRING_INTERFACE_SLOT_COUNT);
static_assert(offsetof(StringInterfaceTable, Create) == sizeof(void*) * 29);
static_assert(offsetof(CStringInterfaceTable, Clone) == sizeof(void*) * 30);

extern StringInterfaceTable stringInterfaceTable;
extern CStringInterfaceTable cstringInterfaceTable;

// Drops one reference; the last one hands the String to slot 0.
void ReleaseStringRef(const String* string);

// Frees the byte array of a ByteArrayResult (null is ignored).
void FreeByteArray(AdapterArray<Char>* array);

} // namespace tarvo
