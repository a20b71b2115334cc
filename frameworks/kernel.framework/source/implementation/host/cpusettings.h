// Two small routines of the kernel's general unit that other subsystems call.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The processor's brand text without "(R)", "(C)", "(TM)", the "@ ...HZ"
// clock tail, doubled blanks and the blanks around it; cut to capacity.
void CleanCpuBrandString(const char* brand, char* cleaned, Int capacity);

// True sets flush-to-zero (MXCSR 0x8000), then denormals-are-zero (0x40);
// false changes nothing.
void SetFlushDenormalsToZero(Bool on);

} // namespace tarvo
