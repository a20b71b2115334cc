// The out-of-memory error that object creation hands out when memory runs
// out: a private copy of the class's default error, made while memory is
// still there, with a location in the object model's own source.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The slot holding the error while the object model runs, else null.
ErrorInterface* const* GetPreallocatedOutOfMemoryError();

// The object model's initialisation entry: false when no copy can be made.
Bool StartPreallocatedOutOfMemoryError();
void StopPreallocatedOutOfMemoryError();

} // namespace tarvo
