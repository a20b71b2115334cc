// Failure injection for tests: the Nth allocation request through any debug
// allocator after arming is refused, so that a test can walk every
// out-of-memory path of an operation. Not a configuration key.
#pragma once

#include "tarvo/sourcelocation.h"

namespace tarvo
{

// From now on the nth Alloc or growing Realloc through any debug allocator
// returns null (n counts from 1; below 1 nothing is refused); with
// `everyOneAfter` so does every one after it. Clears the fired state.
void ArmAllocationFailure(Int n, Bool everyOneAfter = false);
// Refuses nothing more; whether it fired and where stay readable.
void DisarmAllocationFailure();
// True once a request was refused since the last arming.
Bool HasAllocationFailureFired();
// The first refused request's location: its file text copied (empty when it
// had none; cut to PATH_MAX - 1 characters) and its line; no type text.
// An empty text and line 0 before anything was refused.
SourceLocation GetRefusedAllocationLocation();

// The debug allocators ask before each counted request: true refuses it.
Bool IsRefusedByCountdown(const SourceLocation* location);

} // namespace tarvo
