// Whether a debugger is attached to this process.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo::Debugger
{

// True while the process is traced (a non-zero TracerPid).
Bool IsPresent();

} // namespace tarvo::Debugger
