// Bounded reads of small system files (/proc, /sys, configuration texts).
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Reads at most capacity - 1 bytes and terminates them with a NUL; the byte
// count, or -1 when the file cannot be opened or read. A longer file is cut.
Int ReadSmallFile(const char* path, char* buffer, Int capacity);

} // namespace tarvo

namespace tarvo
{

namespace internal
{
// Prefix of every /proc and /sys path read for system values; tests point it at
// a fake tree. Empty in the product.
extern const char* systemFileRoot;
} // namespace internal

// The system file path with the root prefix; false when it does not fit.
Bool ComposeSystemFilePath(char* path, Int capacity, const char* first, const char* second = "");

} // namespace tarvo
