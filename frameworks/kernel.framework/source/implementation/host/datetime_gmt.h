// The time-zone set-up of the kernel start.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Reads TZ (else the system's zone) for every later local-time conversion; always true.
Bool SetTimeZoneFromEnvironment();

} // namespace tarvo
