// The configuration database is filled before the kernel's allocators exist
// and freed after them, so it takes its memory straight from the C library.
// Tests replace the two functions to make a chosen allocation fail.
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

namespace internal
{
extern void* (*configMalloc)(size_t size);
extern void (*configFree)(void* block);
} // namespace internal

inline void* ConfigAlloc(size_t size)
{
	return internal::configMalloc(size);
}

inline void ConfigFree(void* block)
{
	internal::configFree(block);
}

// A NUL-terminated copy of length bytes of text, or null.
char* ConfigCopyText(const char* text, size_t length);

// The allocator policy of the core's containers for database-side tables.
struct ConfigMallocAllocator
{
	static void* Alloc(Int size, const SourceLocation* /*location*/) { return ConfigAlloc(size_t(size)); }
	static void Free(void* block) { ConfigFree(block); }
};

} // namespace tarvo
