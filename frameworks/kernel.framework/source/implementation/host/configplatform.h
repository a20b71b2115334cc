// What the configuration database takes from the host around it: the start-up
// file "config.txt", the application's folders and the existence of a path.
// Each is reached through one seam, so the host (and the tests) can plug in
// the service.
#pragma once

#include <cstdio>

#include "tarvo/apibase.h"

namespace tarvo
{

namespace internal
{

// Opens a file beside the start path for reading, close-on-exec; null when
// it cannot. OpenStartupFile unless replaced.
extern FILE* (*openStartupFile)(const char* name);

// The file-system path of a folder kind (0 start-up, 1 application bundle,
// 3 corelibs, 5 temporary, 6 preferences) as UTF-8 into buffer; false when the
// application cannot tell it or it does not fit. Null: no folder is known.
extern Bool (*getFolderPath)(Int32 kind, char* buffer, Int size);

// Whether a file-system path names nothing at all ("not found"); a path that
// exists, or that cannot be checked, answers false.
extern Bool (*isPathMissing)(const char* path);

} // namespace internal

} // namespace tarvo
