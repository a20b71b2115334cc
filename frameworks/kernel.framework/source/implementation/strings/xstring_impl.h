// The String and CString implementations (XStringImpl, CStringImpl): the
// functions their tables hold and the helpers their units share.
#pragma once

#include "tarvo/arrayadapter.h"
#include "tarvo/errorbase.h"
#include "tarvo/objectbase.h"
#include "tarvo/streamconversion.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

struct CStringInterfaceTable;
struct InterfaceImplementation;
struct StringInterfaceTable;

// Key of the String implementation's unit: out-of-range GetChar is silent while set.
extern Bool g_disableStringAccessCheck;

namespace xstring
{

inline Int GetCount(const String* s)
{
	return s->_byteCount >> (s->_shift & 63);
}

inline Bool IsBorrowed(const String* s)
{
	return s->_capacity == String::BORROWED;
}

// The character at index i (0 .. count - 1), zero-extended.
inline Utf32Char CharAt(const String* s, Int i)
{
	switch (s->_shift & 63)
	{
	case 0:
		return s->_text[i];
	case 1:
		return reinterpret_cast<const UInt16*>(s->_text)[i];
	default:
		return reinterpret_cast<const UInt32*>(s->_text)[i];
	}
}

// Stores c's low 8, 16 or 32 bits at index i.
inline void StoreChar(String* s, Int i, Utf32Char c)
{
	switch (s->_shift & 63)
	{
	case 0:
		s->_text[i] = UChar(c);
		break;
	case 1:
		reinterpret_cast<UInt16*>(s->_text)[i] = UInt16(c);
		break;
	default:
		reinterpret_cast<UInt32*>(s->_text)[i] = c;
		break;
	}
}

// The shift of a kind: 0 for 8-bit, 1 for UCS2, 2 for UTF32.
inline UInt8 ShiftOf(STRINGKIND kind)
{
	return Int8(kind) < 0 ? 0 : UInt8(Int8(kind) + 1);
}

// The byte count of a text: a negative length counts up to the first 0 byte; null is empty.
inline Int TextLength(const Char* text, Int length)
{
	if (!text)
		return 0;
	return length < 0 ? Int(__builtin_strlen(text)) : length;
}

// The narrowest kind of a whole sequence of code points.
STRINGKIND KindOfCharacters(const Utf32Char* characters, Int count);

// Storage of exactly `capacity` bytes holding the first bytes of the text:
// the inline room up to 16 bytes, else a heap block. False (nothing changed)
// when the block cannot be had.
Bool SetStorage(String* s, Int capacity);
// Gives back a heap block and returns to the empty inline state.
void ReleaseStorage(String* s);
// Making room: k uncleared bytes at byte position q, the later bytes moved up;
// the gap, or null (nothing changed) when q is beyond the text or out of memory.
UChar* MakeRoom(String* s, Int q, Int k);
// Widening and narrowing in place; reserve 0 means the current count.
ErrorMarker ChangeKind(String* s, STRINGKIND kind, Int reserve);
// Widening for one character about to be stored.
ErrorMarker WidenFor(String* s, Utf32Char c);

// An error of the class at the location with the message, one reference for the caller.
ErrorInterface* MakeMessageErrorObject(ObjectDeclaration& errorClass, const SourceLocation* location, const char* message);
// The same error handed to the thread.
ErrorMarker CreateMessageError(ObjectDeclaration& errorClass, const SourceLocation* location, const char* message);
// The stop that reports an error of an operation that returns none, unless
// the thread is inside the null-allocator scope.
void StopWithError(ErrorMarker error, const SourceLocation* location);

// The size hint of the String layer's whole-text conversions.
inline constexpr Int CONVERSION_SIZE_HINT = 65536;

// Entries and buckets of the String (false) or CString (true) literal cache.
Int GetLiteralCacheCount(Bool cstrings);
Int GetLiteralCacheBucketCount(Bool cstrings);

// The shared empty String and CString while the implementations hold them.
String* GetDefaultString();
CString* GetDefaultCString();

} // namespace xstring

// The String implementation's slots.
void FreeString(String* s);
Int GetStringLength(const String* s);
ErrorMarker FillString(String* s, Int count, Utf32Char c);
ErrorMarker CompactString(String* s);
String* AppendString(String* s, const String* other);
void SetStringChar(String* s, Int index, Utf32Char c);
Utf32Char GetStringChar(const String* s, Int index);
ErrorMarker GetStringUtf32Buffer(const String* s, Utf32Buffer& buffer);
String* CreateString(const SourceLocation* location);
String* CloneString(const SourceLocation* location, const String* source);
ErrorMarker SetStringChars(String* s, const Char* text, Int length, const StreamConversion* decoding);
ErrorMarker SetStringUtf8Chars(String* s, const Char* text, Int length);
ErrorMarker SetStringUtf32Chars(String* s, const Utf32Char* characters, Int count);
String* const& GetStringUtf32Literal(const Utf32Char* literal, Int count);
String* const& GetStringLiteralEntry(const Char* literal, Int length, Int mode);
StringBlock& GetStringBlock(StringBlock& block, const String* s);
Int GetStringCharacterSize(const String* s);

// The CString implementation's slots.
void FreeCString(CString* s);
Int GetCStringLength(const CString* s);
CString* CreateCString(const SourceLocation* location);
CString* CloneCString(const SourceLocation* location, const CString* source);
ErrorMarker SetCStringChars(CString* s, const Char* text, Int length);
CharPointer GetCStringCharPointer(const CString* s);
CString* const& GetCStringLiteralEntry(const Char* literal, Int length);

// The default objects: made when the object model initialises the
// implementations, freed when it frees them.
CreatedObject MakeDefaultString();
void FreeDefaultString(void* object);
CreatedObject MakeDefaultCString();
void FreeDefaultCString(void* object);

namespace xstring
{
// Every slot of the String and CString client tables.
void FillStringTable(StringInterfaceTable& table);
void FillCStringTable(CStringInterfaceTable& table);
// The three implementation records: XStringImpl, CStringImpl and UnicodeUtilsImpl.
const InterfaceImplementation& GetStringImplementationRecord();
const InterfaceImplementation& GetCStringImplementationRecord();
const InterfaceImplementation& GetUnicodeUtilsImplementationRecord();
} // namespace xstring

// The object model's start and end of the string layer.
Bool InitStringInterfaces();
void FreeStringInterfaces();

} // namespace tarvo
