/*
 * Holds the two replaceable memory functions, preset to the C library's, and the text copy built
 * on them.
 */
#include "implementation/host/configmemory.h"

#include <cstdlib>
#include <cstring>

namespace tarvo
{

namespace internal
{
void* (*configMalloc)(size_t size) = &malloc;
void (*configFree)(void* block) = &free;
} // namespace internal

char* ConfigCopyText(const char* text, size_t length)
{
	char* copy = static_cast<char*>(ConfigAlloc(length + 1));
	if (!copy)
		return nullptr;
	// With length 0 the text is not touched and may be null.
	if (length)
		memcpy(copy, text, length);
	copy[length] = 0;
	return copy;
}

} // namespace tarvo
