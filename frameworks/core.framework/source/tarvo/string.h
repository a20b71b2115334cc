// The client tables of "tarvo.StringInterface#1" and "tarvo.CStringInterface#1"
// (tarvo/coreclienttables.h) and the types their slots pass. A String is a
// counted block (tarvo/countedblock.h); a reference is a pointer.
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/stringtypes.h"

namespace tarvo
{

// Comparison modes. RAW is an equality test only: across widths it answers 1
// both ways, and 16- and 32-bit texts order by their little-endian bytes, so
// nothing may sort by it.
struct COMPAREMODE
{
	static constexpr Int32 RAW = 0;
	static constexpr Int32 CHARACTERS = 1;
	static constexpr Int32 CHARACTERS_NUMBERS = 2;
	static constexpr Int32 NOCASE = 3;
	static constexpr Int32 NOCASE_NUMBERS = 4;
};

// Drops one reference; the last one hands the String to slot 0.
void ReleaseStringRef(const String* string);

// Frees the byte array of a ByteArrayResult (null is ignored).
void FreeByteArray(AdapterArray<Char>* array);

} // namespace tarvo
