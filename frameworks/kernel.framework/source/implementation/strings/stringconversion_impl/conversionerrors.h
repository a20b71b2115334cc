// The six shared errors of failed text-to-number conversions. Each is made by
// its start-up entry, or on first need when a parse runs before that, and
// is the same object for every failure of its kind until shut-down.
#pragma once

#include "implementation/strings/stringconversion_impl/numberparse.h"

namespace tarvo
{

// The error of a failure (never null): a shared error for the six kinds, a new
// "Illegal base." error or an out-of-memory error for the other two. The
// thread gets a reference of its own.
ErrorMarker GetParseError(PARSEFAILURE failure);

// Start-up entry k: makes shared error k unless a first use already did.
Bool CreateSharedParseError(Int index);
// Shut-down of entry k.
void ReleaseSharedParseError(Int index);

} // namespace tarvo
