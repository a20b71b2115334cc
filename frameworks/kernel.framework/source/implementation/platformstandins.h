// What the configuration database and the processor switches take from the
// host's platform layer: the CRC-32C of key names, the processor-feature
// record, the start-up file "config.txt", the application's folders and the
// existence of a path. Each is reached through one seam here, so the host
// (and the tests) can plug in the real service.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Which processor extensions may be used, in storage order.
struct ProcessorFeatureFlags
{
	Bool sse2;
	Bool sse3;
	Bool sse41;
	Bool sse42;
	Bool avx;
	Bool fma;
	Bool aes;
	Bool pclmulqdq;
	Bool avx2;
};

// Written during start-up only.
extern ProcessorFeatureFlags processorFeatureFlags;

namespace internal
{

// The standard Castagnoli checksum (reflected, all-ones start, final complement).
UInt32 ComputeCrc32c(const void* data, Int size);

// Opens a file beside the start path close-on-exec: a descriptor, or -1.
// Null: no start-up file can be opened.
extern int (*openStartupFile)(const char* name);

// The file-system path of a folder kind (0 start-up, 1 application bundle,
// 3 corelibs, 5 temporary, 6 preferences) as UTF-8 into buffer; false when the
// application cannot tell it or it does not fit. Null: no folder is known.
extern Bool (*getFolderPath)(Int32 kind, char* buffer, Int size);

// Whether a file-system path names nothing at all ("not found"); a path that
// exists, or that cannot be checked, answers false.
extern Bool (*isPathMissing)(const char* path);

} // namespace internal

} // namespace tarvo
