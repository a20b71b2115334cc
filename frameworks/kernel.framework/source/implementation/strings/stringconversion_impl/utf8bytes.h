// Code points as UTF-8 bytes, for statement texts, CString targets and reports.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/string.h"

namespace tarvo
{

// The bytes of one code point (at most 4); their count.
inline Int EncodeUtf8(Utf32Char c, Char* out)
{
	if (c < 0x80)
	{
		out[0] = Char(c);
		return 1;
	}
	if (c < 0x800)
	{
		out[0] = Char(0xC0 | (c >> 6));
		out[1] = Char(0x80 | (c & 0x3F));
		return 2;
	}
	if (c < 0x10000)
	{
		out[0] = Char(0xE0 | (c >> 12));
		out[1] = Char(0x80 | ((c >> 6) & 0x3F));
		out[2] = Char(0x80 | (c & 0x3F));
		return 3;
	}
	out[0] = Char(0xF0 | ((c >> 18) & 0x07));
	out[1] = Char(0x80 | ((c >> 12) & 0x3F));
	out[2] = Char(0x80 | ((c >> 6) & 0x3F));
	out[3] = Char(0x80 | (c & 0x3F));
	return 4;
}

// Appends the characters' bytes and a NUL that is not counted; false without memory.
template <Int INLINE>
Bool AppendUtf8(BufferedBaseArray<Char, INLINE>& bytes, const Utf32Char* chars, Int count)
{
	Char* room = bytes.PrepareAppend(4 * count + 1);
	if (!room)
		return false;
	Int n = 0;
	for (Int i = 0; i < count; ++i)
		n += EncodeUtf8(chars[i], room + n);
	room[n] = 0;
	return bytes.Resize(bytes.GetCount() + n, RESIZEFLAGS::NO_CONSTRUCT);
}

} // namespace tarvo
