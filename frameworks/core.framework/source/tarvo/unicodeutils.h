// The client table of "tarvo.UnicodeUtils#1" (tarvo/coreclienttables.h):
// case mapping, decomposition and character order from the Unicode tables.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/string.h"

namespace tarvo
{

// Kinds of NormalizeString; no other kind is implemented.
struct NORMALIZATION
{
	static constexpr Int32 DECOMPOSE = 2;
	static constexpr Int32 DECOMPOSE_CANONICAL = 5;
};

} // namespace tarvo
