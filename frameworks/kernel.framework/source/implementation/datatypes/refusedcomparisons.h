// Operations of types whose values must never be compared or hashed (object
// references, results without a value): asking is a mistake of the caller.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

// IsEqual, Compare and GetHashCode each report "Stop" and answer false, -2 and 0.
void RefuseComparisons(DataTypeOperations& operations);

} // namespace tarvo
