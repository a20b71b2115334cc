// The switch that the crash handler sets while it runs.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// While set, a contended spin lock proceeds without the lock: the crash path
// must not wait for a thread that will never run again.
extern Bool g_inCrashhandler;

} // namespace tarvo
