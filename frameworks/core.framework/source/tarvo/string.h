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

struct StringInterfaceTable
{
	void (*Free)(String* string);
	Int (*GetLength)(const String* string);
	ErrorMarker (*Fill)(String* string, Int count, Utf32Char c);
	ErrorMarker (*Compact)(String* string);
	String* (*Append)(String* string, const String* other);
	MethodSlot AppendChars;
	MethodSlot Find;
	MethodSlot FindLast;
	MethodSlot FindChar;
	MethodSlot FindLastChar;
	MethodSlot FindUpper;
	MethodSlot FindLastUpper;
	MethodSlot Erase;
	MethodSlot Insert;
	MethodSlot InsertChar;
	MethodSlot GetPart;
	MethodSlot ToUpperCopy;
	MethodSlot ToLowerCopy;
	MethodSlot Compare;
	MethodSlot GetHashCode;
	void (*SetChar)(String* string, Int index, Utf32Char c);
	Utf32Char (*GetChar)(const String* string, Int index);
	ErrorMarker (*GetUtf32Buffer)(const String* string, Utf32Buffer& buffer);
	MethodSlot TrimLeading;
	MethodSlot TrimTrailing;
	MethodSlot Split;
	MethodSlot ReplaceChar;
	MethodSlot Replace;
	MethodSlot ReplaceCharWithString;
	String* (*Create)(const SourceLocation* location);
	String* (*Clone)(const SourceLocation* location, const String* source);
	MethodSlot EncodeToBuffer;
	MethodSlot EncodeToCollector;
	MethodSlot EncodeToArray;
	ErrorMarker (*SetChars)(String* string, const Char* text, Int length, const StreamConversion* decoding);
	MethodSlot EncodeUtf8ToArray;
	ErrorMarker (*SetUtf8Chars)(String* string, const Char* text, Int length);
	ErrorMarker (*SetUtf32Chars)(String* string, const Utf32Char* characters, Int count);
	MethodSlot GetUtf16Buffer;
	MethodSlot SetUtf16Chars;
	String* const& (*GetUtf32Literal)(const Utf32Char* literal, Int count);
	String* const& (*GetLiteral)(const Char* literal, Int length, Int mode);
	MethodSlot EnumToString;
	StringBlock& (*GetBlock)(StringBlock& block, const String* string);
	Int (*GetCharacterSize)(const String* string);
};

struct CStringInterfaceTable
{
	void (*Free)(CString* string);
	Int (*GetLength)(const CString* string);
	MethodSlot Fill;
	MethodSlot Compact;
	MethodSlot Append;
	MethodSlot AppendChars;
	MethodSlot Find;
	MethodSlot FindLast;
	MethodSlot FindChar;
	MethodSlot FindLastChar;
	MethodSlot FindUpper;
	MethodSlot FindLastUpper;
	MethodSlot Erase;
	MethodSlot Insert;
	MethodSlot InsertChar;
	MethodSlot GetPart;
	MethodSlot ToUpperCopy;
	MethodSlot ToLowerCopy;
	MethodSlot Compare;
	MethodSlot GetHashCode;
	MethodSlot SetChar;
	MethodSlot GetChar;
	MethodSlot GetUtf32Buffer;
	MethodSlot TrimLeading;
	MethodSlot TrimTrailing;
	MethodSlot Split;
	MethodSlot ReplaceChar;
	MethodSlot Replace;
	MethodSlot ReplaceCharWithString;
	CString* (*Create)(const SourceLocation* location);
	CString* (*Clone)(const SourceLocation* location, const CString* source);
	MethodSlot CopyToBuffer;
	MethodSlot AppendToCollector;
	ErrorMarker (*SetChars)(CString* string, const Char* text, Int length);
	MethodSlot GetCharArray;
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

} // namespace tarvo
