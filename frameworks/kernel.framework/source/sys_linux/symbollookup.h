// Code addresses to module, symbol and offset, from the dynamic loader's
// tables and, for symbols it does not export, the module file's own ELF
// symbol tables.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct FixedBuffer;

// Clears both buffers and the offset. True when the address lies in a loaded
// module: the module buffer gets the file's base name, the symbol buffer the
// demangled name of the enclosing function, or the address as "%p", a blank
// and the raw name when it does not demangle (offset: the distance from the
// function's start); without any symbol the "%p" address and the offset from
// the module's load base. False, with the "%p" text in the symbol buffer,
// when no module holds the address.
Bool GetSymbolForAddress(const void* address, FixedBuffer& symbol, FixedBuffer& module, Int* offset);

} // namespace tarvo
