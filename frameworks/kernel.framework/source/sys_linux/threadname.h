// OS names of threads: Linux keeps 15 bytes, so a worker's name keeps the
// start of its queue's name and its index ("Default Queu#12").
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

inline constexpr Int OS_THREAD_NAME_SIZE = 16;

// The short form of a worker's name into `out` (16 bytes).
void MakeShortWorkerName(char* out, const char* queueName, Int index);
// Names the calling OS thread with at most 15 bytes of `name`; false when refused.
Bool SetOsThreadName(const char* name);

} // namespace tarvo
