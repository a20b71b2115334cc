// Front ends that turn Strings into CStrings and describe parameters as text.
#pragma once

#include "tarvo/stringfrontends.h"

namespace tarvo
{

// A reflection parameter as its text needs it: the type (null: none), the
// type's Id and the flags (bit 0 lvalue reference, bit 1 rvalue reference,
// bit 4 direction given, bits 2-3 the direction: 4 in, 8 out, else both).
struct ParameterDescription
{
	const void* _type;
	const Id* _typeId;
	Int32 _flags;
};

// out = the boxed String as a CString of its UTF-8 bytes (null for a null box); the box is freed.
CString*& TakeBoxedStringAsCString(CString*& out, StringBox* box);

// out = the parameter's type text with its reference and direction marks, or "nullptr".
String*& ParameterToString(String*& out, const ParameterDescription& parameter, const FormatStatement* const* format);

} // namespace tarvo
