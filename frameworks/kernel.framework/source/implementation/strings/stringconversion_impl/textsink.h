// Appending ASCII texts, single characters and runs of a fill character to
// a caller's 32-bit character buffer; false when the buffer cannot grow.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/string.h"

namespace tarvo
{

inline Utf32Char* AppendRoom(Utf32Buffer& buffer, Int n)
{
	Utf32Char* room = buffer.PrepareAppend(n);
	if (room)
		// Within the room just prepared: cannot fail.
		static_cast<void>(buffer.Resize(buffer.GetCount() + n, RESIZEFLAGS::NO_CONSTRUCT));
	return room;
}

inline Bool AppendAscii(Utf32Buffer& buffer, const Char* text, Int n)
{
	Utf32Char* room = AppendRoom(buffer, n);
	if (!room)
		return false;
	for (Int i = 0; i < n; ++i)
		room[i] = UChar(text[i]);
	return true;
}

inline Bool AppendFill(Utf32Buffer& buffer, Utf32Char c, Int n)
{
	if (n <= 0)
		return true;
	Utf32Char* room = AppendRoom(buffer, n);
	if (!room)
		return false;
	for (Int i = 0; i < n; ++i)
		room[i] = c;
	return true;
}

} // namespace tarvo
