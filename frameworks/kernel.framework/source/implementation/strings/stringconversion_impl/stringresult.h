// Turning a finished character buffer into the slot's String or CString.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/string.h"

namespace tarvo
{

class FormatStatement;

// out = a new String of the characters (the narrowest width that holds them);
// null when it cannot be made, with the null-return error recorded.
void SetResultString(String*& out, const Utf32Char* chars, Int count);

// out = null, with the null-return error recorded.
void ClearResultString(String*& out);

// Appends the characters to the target, which is made writable first;
// nothing for a null target. A failed append leaves the target null.
void AppendToString(String*& target, const Utf32Char* chars, Int count);
// As AppendToString, the characters encoded as UTF-8.
void AppendToCString(CString*& target, const Utf32Char* chars, Int count);

// The statement behind a slot's statement argument, or null.
inline const FormatStatement* StatementOf(const FormatStatement* const* statement)
{
	return statement ? *statement : nullptr;
}

} // namespace tarvo
