// The errors the containers make themselves (out of memory, illegal argument).
// Every container failure that becomes an error passes through here, so that
// the error carries the container header's location.
#pragma once

#include "tarvo/sourcelocation.h"
#include "tarvo/system.h"

namespace tarvo
{

// A non-null marker for an allocation that failed at `location`.
ErrorMarker CreateContainerOutOfMemoryError(const SourceLocation* location);

// A non-null marker for an argument refused at `location`.
ErrorMarker CreateContainerIllegalArgumentError(const SourceLocation* location);

} // namespace tarvo
