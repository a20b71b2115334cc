// Flush-to-zero and denormals-are-zero for the calling thread (MXCSR bits
// 0x8000 and 0x40), set for every thread of the job system.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

void SetFlushDenormalsToZero(Bool flag);

} // namespace tarvo
