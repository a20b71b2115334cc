// The String and CString operations that search, compare, edit and convert
// texts: the remaining slots of both implementations and their shared rules.
#pragma once

#include "implementation/strings/xstring_impl.h"
#include "tarvo/unicodeutils.h"

namespace tarvo
{

namespace xstring
{

// The count of a range word, its end measured against length, from start.
inline Int CountOfRange(Int rangeWord, Int start, Int length)
{
	// A set low bit marks a plain count in the upper bits: 7 gives 3, whatever start and length
	// are.
	if (rangeWord & 1)
		return rangeWord >> 1;
	// A clear low bit marks an end position, exclusive, in the upper bits: 12 means up to position
	// 6, so start 2 gives 4.
	Int end = rangeWord >> 1;
	// Negative ends count back from just past the text, so -1 is the length itself. The word -2
	// thus means "to the end": with length 10 and start 3, end becomes 10 and the count 7.
	if (end < 0)
		end += length + 1;
	// The result is not clamped: an end before start gives a negative count, and an end past the
	// text stays past it.
	return end - start;
}

} // namespace xstring

// Search and comparison.
Int FindString(const String* s, const String* pattern, Int start);
Int FindLastString(const String* s, const String* pattern, Int start);
Int FindStringChar(const String* s, Utf32Char c, Int start);
Int FindLastStringChar(const String* s, Utf32Char c, Int start);
Int FindStringUpper(const String* s, const String* pattern, Int start);
Int FindLastStringUpper(const String* s, const String* pattern, Int start);
// Start 0 with rangeWord -2 takes in the whole text.
Int32 CompareString(const String* s, const String* other, Int32 mode, Int start, Int rangeWord);
UInt GetStringHashCode(const String* s);

// Editing.
String* AppendStringChars(String* s, const Utf32Char* characters, Int count);
ErrorMarker EraseString(String* s, Int start, Int rangeWord);
ErrorMarker InsertString(String* s, Int position, const String* other, Int start, Int rangeWord);
ErrorMarker InsertStringChar(String* s, Int position, Utf32Char c);
String* GetStringPart(const String* s, Int start, Int rangeWord);
String* StringToUpperCopy(const String* s);
String* StringToLowerCopy(const String* s);
ErrorMarker TrimStringLeading(String* s);
ErrorMarker TrimStringTrailing(String* s);
ErrorMarker SplitString(const String* s, const String* separator, Bool trim, BaseArray<String*>& parts);
Int ReplaceStringChar(String* s, Utf32Char old, Utf32Char replacement);
CountResult ReplaceString(String* s, const String* search, const String* replacement);
CountResult ReplaceStringCharWithString(String* s, Utf32Char c, const String* replacement);

// Widths and encodings.
CountResult EncodeStringToBuffer(const String* s, CharBuffer buffer, const StreamConversion* encoding);
// Appends after what the collector already holds; a null encoding takes the low 8 bits of each
// character.
ErrorMarker EncodeStringToCollector(const String* s, const ArrayAdapter& collector, const StreamConversion* encoding);
ByteArrayResult EncodeStringToArray(const String* s, const StreamConversion* encoding);
ByteArrayResult EncodeStringUtf8ToArray(const String* s);
ErrorMarker GetStringUtf16Buffer(const String* s, Utf16Buffer& buffer);
// A count of -1 reads up to the first 0 unit.
ErrorMarker SetStringUtf16Chars(String* s, const UInt16* units, Int count);
String* EnumToString(String* out, UInt value, const Char* typeName, Int valueSize, Bool flagSet, const UInt* values,
	const Char* names);

} // namespace tarvo
