// The core's String front ends: literals, boxed results, Strings of C texts,
// CStrings and Ids, and the shared empty objects that null references stand for.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/basearray.h"
#include "tarvo/coreinterfacetypes.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

class Id;
class FormatStatement;

// The cached String of a literal of the program. Only arrays of static
// storage are taken: the cache keys on the address and may borrow the bytes
// for the rest of the process, so a pointer to a buffer does not compile.
template <Int N>
String* const& GetStringLiteral(const char (&literal)[N])
{
	return stringInterfaceTable.GetLiteral(literal, N - 1, -1);
}

// The heap box a formatted String comes back in.
struct StringBox
{
	String* _string;
};

// out = the boxed String (null for a null box); the box is freed.
String*& TakeBoxedString(String*& out, StringBox* box);

// Appends the String / the text (UTF-8, up to its NUL) to target, which is
// copied first when shared; a failed append releases target (it becomes null).
String*& AppendStringToString(String*& target, const String* piece);
String*& AppendTextToString(String*& target, const char* text);

// out = open + the texts of count elements joined by "," + close;
// elementText makes element i's text from source, i in order (an element
// without a text adds nothing); null when the text cannot be made.
using ElementText = void (*)(String*& text, const void* source, Int index);
String*& JoinElementTexts(String*& out, Int count, ElementText elementText, const void* source, const char* open = "{",
	const char* close = "}");

// out = a new String of the one byte decoded as UTF-8; null when it does not decode.
String*& CharToString(String*& out, Char c);

// out = the Id's text, or the literal String "nullptr" for a null Id.
String*& ObjectToStringOrNullptr(String*& out, const Id* id, const FormatStatement* const* format);

// out = the text of the Id (the empty Id for null).
String*& IdPointerToString(String*& out, const Id* id);

// The data type of String values, a copy-on-write String reference (null
// while the String interface is unbound).
const DataType* GetStringValueType();

// The shared empty String and CString of the client bindings (null while unbound).
const String* GetDefaultString();
const CString* GetDefaultCString();

// The stop that reports an error of an operation that cannot return one.
void ReportErrorStop(ErrorMarker error, const SourceLocation* location);

// The text of arrays of 8-bit characters and of 32-bit characters, each
// element as the single value's text with the statement.
struct ArrayAdapter;
String*& CharArrayToString(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format);
String*& UInt32ArrayToString(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format);
String*& Utf16CharArrayToString(String*& out, const ArrayAdapter* adapter, const FormatStatement* const* format);
// The same texts for arrays of characters and of 32-bit characters.
String*& ArrayToString(String*& out, const BaseArray<Char>& array, const FormatStatement* const* format);
String*& ArrayToString(String*& out, const BaseArray<Utf32Char>& array, const FormatStatement* const* format);

} // namespace tarvo
