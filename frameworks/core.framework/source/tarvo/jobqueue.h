// The client table of "tarvo.JobQueueInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

// The owner tokens CancelAndWait accepts for the default worker queue handle
// and the "Main Thread Queue" in place of the queue itself.
inline const void* const JOBQUEUE_DRAIN_TOKEN = reinterpret_cast<const void*>(2);
inline const void* const JOBQUEUE_CANCEL_AND_WAIT_TOKEN = reinterpret_cast<const void*>(3);

} // namespace tarvo
