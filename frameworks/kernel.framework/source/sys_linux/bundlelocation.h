// Where the application lives: the executable from /proc/self/exe and the
// bundle around it. Paths are byte texts of at most PATH_MAX bytes.
#pragma once

#include <limits.h>

#include "tarvo/apibase.h"

namespace tarvo
{

inline constexpr Int PATH_CAPACITY = PATH_MAX;

namespace internal
{
// Stands in for /proc/self/exe so tests can use fixture layouts; null in the product.
extern const char* executablePathOverride;
} // namespace internal

// The executable with every link resolved; false when it cannot be found.
// path holds PATH_CAPACITY bytes.
Bool GetExecutablePath(char* path);

// The enclosing X.app folder when the executable lies in X.app/Contents/MacOS/,
// otherwise the executable's own folder; path holds PATH_CAPACITY bytes.
Bool GetBundlePathText(char* path);

// Removes the last slash and what follows it; a path whose only slash is its
// first character becomes empty, a path without slash stays.
void CutAtLastSlash(char* path);

// Appends "/" and name when the result fits capacity bytes with its NUL.
Bool AppendPathName(char* path, Int capacity, const char* name);

} // namespace tarvo
