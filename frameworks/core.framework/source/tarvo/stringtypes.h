// The types the String and CString client tables pass: characters, the 32-bit
// character buffer, the String block view and a CString's C text.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/basearray.h"

namespace tarvo
{

class String;
class CString;
class StreamConversion;

using Utf32Char = UInt32;

// The caller's 32-bit character buffer: 256 characters inline, grown in steps of 256.
using Utf32Buffer = BufferedBaseArray<Utf32Char, 256>;

// A strided view of a String's characters, valid while the String is unchanged.
struct StringBlock
{
	const void* _data;
	Int _count;
	Int _stride;
};

// A CString's NUL-terminated text and its length.
struct CharPointer
{
	const Char* _text;
	Int _length;
};

} // namespace tarvo
