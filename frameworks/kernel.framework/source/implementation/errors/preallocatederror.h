// The out-of-memory error that object creation hands out when memory runs
// out: a private copy of the class's default error, made while memory is
// still there, with a location in the object model's own source.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The slot holding the error while the object model runs, else null.
ErrorInterface* const* GetPreallocatedOutOfMemoryError();

// The error of an instance that got no memory: the reserve while it is
// there, else a new out-of-memory error. Making that error makes an object
// too; when it gets no memory either, the class's shared default error
// answers instead of a recursion without end.
ErrorMarker GetInstanceOutOfMemoryError(const SourceLocation* location);

// The object model's initialisation entry: false when no copy can be made.
Bool StartPreallocatedOutOfMemoryError();
void StopPreallocatedOutOfMemoryError();

} // namespace tarvo
