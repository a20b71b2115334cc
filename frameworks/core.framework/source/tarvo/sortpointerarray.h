// Sorting registry arrays by name: the pointed-to records begin with their Id,
// and the order is the byte order of the Id texts (as strcmp orders them).
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Sorts count record pointers by their id texts (introsort with depth limit
// 2 * floor(log2(count)) and a final insertion pass) and sets sorted, also
// for arrays of 0 or 1 element. Equal texts keep no particular order.
void SortPointerArray(const void** records, Int count, Bool& sorted);

} // namespace tarvo
