// The function symbol of a module file's own symbol tables (".symtab", else
// ".dynsym") that encloses an address: what the dynamic loader cannot name
// when the symbol is not exported.
#pragma once

#include <string>

#include "tarvo/apibase.h"

namespace tarvo
{

struct ElfSymbol
{
	std::string _name;
	// The symbol's run-time start address.
	UInt _start = 0;
};

// loadBase is where the loader mapped the file. False when the file cannot be
// read, is no well-formed 64-bit ELF file, or has no symbol around the address.
Bool FindElfSymbol(const char* path, UInt loadBase, UInt address, ElfSymbol& found);

} // namespace tarvo
