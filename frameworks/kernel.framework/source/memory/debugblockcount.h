// How many blocks the debug allocators hold: what a test compares before and
// after an operation to see that it left nothing behind.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The live blocks of every debug allocator, counted at rest; 0 without any.
Int CountLiveDebugBlocks();

} // namespace tarvo
