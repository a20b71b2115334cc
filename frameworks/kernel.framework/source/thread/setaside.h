// Jobs of one kind set aside while a thread is inside a run or a wait for that
// kind: they are parked on a stack of the kind and given back afterwards.
#pragma once

#include "tarvo/apibase.h"
#include "thread/corethread.h"

namespace tarvo
{

// Registers the kind with the thread: its jobs are parked while registered.
// False when the registered list cannot grow (the jobs then run as usual).
Bool RegisterSetAsideKey(CoreThread* thread, const void* key);
// Ends the registration: the parked jobs go back to the inbox, newest first,
// at most 16 per move; the rest waits on the list to drain.
void HandBackSetAsideKey(CoreThread* thread, const void* key);
// Parks the job when its kind is registered; true when it was parked.
Bool ParkIfRegistered(CoreThread* thread, CoreJob* job);
// The next job of the kinds to drain, at most 16 moves per call; null when none is due.
CoreJob* TakeSetAsideJob(CoreThread* thread);

} // namespace tarvo
