// The code page 437 encoder's table as its tests see it.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo::internal
{

// 0 not built, 1 being built, 2 built.
UInt32 GetCodePage437BuildState();
// How many times the table has been built since the process started.
Int GetCodePage437BuildCount();
// The shut-down of the file's initialisation entry: frees the table.
void FreeCodePage437Table();

} // namespace tarvo::internal
