// Where the containers take their memory from. A container holds its allocator
// as its allocator word; the stateless ones below take no room at all.
#pragma once

#include <cstdlib>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/system.h"

namespace tarvo
{

// The system method table: every block carries the caller's location. Named
// apart from the kernel's allocator classes, which the same programs link.
struct SystemTableAllocator
{
	static void* Alloc(Int size, const SourceLocation* location) { return systemMethodTable.Alloc(size, location); }
	static void* Realloc(void* block, Int size, const SourceLocation* location) { return systemMethodTable.Realloc(block, size, location); }
	static void Free(void* block) { systemMethodTable.Free(block); }
};

// The C runtime's heap, for containers that live before or after the host's
// allocators (the configuration database).
struct MallocAllocator
{
	static void* Alloc(Int size, const SourceLocation* /*location*/) { return malloc(size_t(size)); }
	static void* Realloc(void* block, Int size, const SourceLocation* /*location*/) { return realloc(block, size_t(size)); }
	static void Free(void* block) { free(block); }
};

} // namespace tarvo
