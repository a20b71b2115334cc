// Strict UTF-8 checks for texts that come from the system (files, names,
// C library texts).
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no NUL.
Bool IsValidUtf8(const char* text, Int length);

} // namespace tarvo
