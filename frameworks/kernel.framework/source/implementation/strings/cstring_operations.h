// The CString implementation's operations beyond the object itself.
#pragma once

#include "implementation/strings/xstring_operations.h"

namespace tarvo
{

// Edits, searches, compares and converts CString text byte by byte. An ErrorMarker of null means
// success, and a CountResult pairs such a marker with the number of replacements. The append
// functions return the CString they were given, or null on failure, whereas the part and case
// functions return a new one whose reference belongs to the caller.
ErrorMarker FillCString(CString* s, Int count, Char c);
ErrorMarker CompactCString(CString* s);
CString* AppendCString(CString* s, const CString* other);
CString* AppendCStringChars(CString* s, const Char* chars, Int count);
Int FindCString(const CString* s, const CString* pattern, Int start);
Int FindLastCString(const CString* s, const CString* pattern, Int start);
Int FindCStringChar(const CString* s, UInt32 c, Int start);
Int FindLastCStringChar(const CString* s, UInt32 c, Int start);
Int FindCStringUpper(const CString* s, const CString* pattern, Int start);
Int FindLastCStringUpper(const CString* s, const CString* pattern, Int start);
// In the range word a set low bit marks a count and a clear one an end position; the value sits in
// the bits above.
ErrorMarker EraseCString(CString* s, Int start, Int rangeWord);
ErrorMarker InsertCString(CString* s, Int position, const CString* other, Int start, Int rangeWord);
ErrorMarker InsertCStringChar(CString* s, Int position, Char c);
CString* GetCStringPart(const CString* s, Int start, Int rangeWord);
CString* CStringToUpperCopy(const CString* s);
CString* CStringToLowerCopy(const CString* s);
Int32 CompareCString(const CString* s, const CString* other, Int32 mode, Int start, Int rangeWord);
UInt GetCStringHashCode(const CString* s);
void SetCStringChar(CString* s, Int index, UInt32 c);
Char GetCStringChar(const CString* s, Int index);
ErrorMarker GetCStringUtf32Buffer(const CString* s, Utf32Buffer& buffer);
ErrorMarker TrimCStringLeading(CString* s);
ErrorMarker TrimCStringTrailing(CString* s);
// The array's former parts are released first, and each new part carries one reference that the
// array's owner must release.
ErrorMarker SplitCString(const CString* s, const CString* separator, Bool trim, BaseArray<CString*>& parts);
Int ReplaceCStringChar(CString* s, UInt32 old, UInt32 replacement);
CountResult ReplaceCString(CString* s, const CString* search, const CString* replacement);
CountResult ReplaceCStringCharWithString(CString* s, UInt32 c, const CString* replacement);
Int CopyCStringToBuffer(const CString* s, CharBuffer buffer);
ErrorMarker AppendCStringToCollector(const CString* s, const ArrayAdapter& collector);
ByteArrayResult GetCStringCharArray(const CString* s);

} // namespace tarvo
