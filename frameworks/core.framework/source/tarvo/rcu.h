// The client table of "tarvo.RCU#1" (tarvo/coreclienttables.h): DeferCall
// runs a function once every thread of the job system has passed a later
// epoch, so a writer frees an old structure only when no reader can still be
// inside it. Read sides are tracked only on threads of the job system; a call
// deferred on any other thread is run with the others, but that thread's own
// reads do not hold it back.
#pragma once

#include "tarvo/coreclienttables.h"
