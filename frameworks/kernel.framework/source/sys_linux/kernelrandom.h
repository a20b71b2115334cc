// Random bytes from the kernel's random source (getrandom(2)), the one source
// of every random identifier and secure random block.
#pragma once

#include <sys/types.h>

#include "tarvo/apibase.h"

namespace tarvo
{

// Fills count bytes at bytes, continuing partial reads and interrupted calls;
// false when the kernel stops giving bytes (the rest is left as it was).
Bool FillFromKernelRandom(void* bytes, Int count);

namespace internal
{
// The system call; tests make it fail.
extern ssize_t (*getRandom)(void* buffer, size_t length, unsigned int flags);
} // namespace internal

} // namespace tarvo
