// Backtraces of debug blocks: captured when a block is allocated, symbolised
// once, before the module libraries whose symbols they name are unloaded.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class DebugAllocator;

// Up to 15 return addresses of the calling code, the first frame (the
// allocator's own) dropped, then a 0 word; the rest of the 16 words zeroed.
void CaptureBacktrace(UInt* area);
// Symbolises an area that holds addresses and was not symbolised before:
// one line per address (a tab, the symbol, a blank and the module, and a
// blank and the decimal offset when it is not 0), a copy kept by `keeper` in
// word 0 and the top bit set on the other words.
void SymboliseBacktrace(UInt* area, DebugAllocator& keeper);
// The symbolised text of an area, or null.
const char* GetSymbolisedBacktrace(const UInt* area);

} // namespace tarvo
