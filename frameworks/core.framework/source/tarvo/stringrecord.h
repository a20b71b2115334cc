// The String and CString records as the kernel's implementations keep them,
// and the core's String front ends that work on whole references.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/string.h"

namespace tarvo
{

// Character kinds; code tests the sign only: negative 8-bit, 0 16-bit, positive 32-bit.
enum class STRINGKIND : Int8
{
	ASCII = -2,
	LATIN1 = -1,
	UCS2 = 0,
	UTF32 = 1,
};

class String
{
public:
	static constexpr Int INLINE_BYTES = 16;
	// The capacity of text the String borrows (a literal of the program).
	static constexpr Int BORROWED = Int(0x7fffffffffffffffLL);

	// out = a new String of the NUL-terminated UTF-8 text; null on failure.
	static String*& FromCText(String*& out, const char* text);
	// out = a new String of the CString's counted text decoded as UTF-8; null on failure.
	static String*& FromCStringUtf8(String*& out, const CString* text);
	// out = a new String of the CString's text up to its first 0 byte, decoded
	// with decoding (null: byte by byte); the setting's error, or the shared
	// null-pointer error when no String can be made.
	[[nodiscard]] static ErrorMarker FromCString(String*& out, const CString* text, const StreamConversion* decoding);
	// Appends the CString's text (UTF-8); the String is copied first when shared.
	// A failed append releases the String (it becomes null).
	static String*& AppendCString(String*& string, const CString* text);

	// Whether the pattern (or character) is found from start; the position
	// (-1 when not found) goes to position when given. A null pattern is empty.
	static Bool Find(const String* string, String* const& pattern, Int* position, Int start);
	static Bool FindLast(const String* string, String* const& pattern, Int* position, Int start);
	static Bool FindUpper(const String* string, String* const& pattern, Int* position, Int start);
	static Bool FindChar(const String* string, Utf32Char c, Int* position, Int start);
	static Bool FindLastChar(const String* string, Utf32Char c, Int* position, Int start);
	// Blanks and control characters off both ends of a writable String; the first error.
	[[nodiscard]] static ErrorMarker Trim(String* string);
	// out = a new CString of the String's encoded bytes; empty when encoding fails.
	static void ToCString(CString*& out, const String* string, const StreamConversion* encoding);

	// The number the whole text holds (tarvo/numbertexts.h); flags bit 0
	// accepts characters after it. ToInt is ToInt64.
	static Result<Float64> ToFloat64(const String* text, Int flags);
	static Result<Float32> ToFloat32(const String* text, Int flags);
	static Result<Int> ToInt64(const String* text, Int flags);
	static Result<Int> ToInt(const String* text, Int flags);
	static Result<Int32> ToInt32(const String* text, Int flags);
	static Result<UInt> ToUInt64(const String* text, Int flags);
	static Result<UInt32> ToUInt32(const String* text, Int flags);

	STRINGKIND _kind;
	UInt8 _shift;
	Int16 _reserved1;
	Int32 _reserved2;
	UChar _inline[INLINE_BYTES];
	UChar* _text;
	Int _byteCount;
	Int _capacity;
};

static_assert(sizeof(String) == 48);

class CString
{
public:
	// Capacities that mark borrowed text.
	static constexpr Int BORROWED = Int(0x7fffffffffffffffLL);
	static constexpr Int BORROWED_TOO = Int(-0x7fffffffffffffffLL - 1);

	// As the String searches, on bytes.
	static Bool Find(const CString* string, CString* const& pattern, Int* position, Int start);
	static Bool FindChar(const CString* string, Char c, Int* position, Int start);
	// Bytes up to blank off both ends of a writable CString; the first error.
	[[nodiscard]] static ErrorMarker Trim(CString* string);

	// As String::ToInt64 over the CString's bytes.
	static Result<Int> ToInt64(const CString* text, Int flags);

	Char* _text;
	// Stored bytes including the terminating 0 byte; 0 when nothing is stored.
	Int _storedCount;
	Int _capacity;
};

// out = a copy of base with the NUL-terminated UTF-8 text appended; null on failure.
String*& ConcatStringAndText(String*& out, const String* base, const char* text);

} // namespace tarvo
