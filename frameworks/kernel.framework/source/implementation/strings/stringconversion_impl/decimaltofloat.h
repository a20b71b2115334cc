// The double nearest to a decimal w x 10^q, from integers only (the method of
// Clinger for small exponents, then that of Eisel and Lemire).
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// True with the bits of the correctly rounded double of w x 10^q (infinity
// above the largest, zero below the smallest subnormal); false in the few
// cases a 128-bit product cannot decide, which need an exact reader.
Bool DecimalToFloat64Bits(UInt w, Int q, UInt& bits);

} // namespace tarvo
