// The main thread serves the run loop instead of the worker loop: work handed
// to its record wakes the run loop, which then serves the record's jobs.
#pragma once

#include "tarvo/apibase.h"
#include "thread/corenotification.h"
#include "thread/corethread.h"

namespace tarvo
{

// The run loop's wake-up: RunLoop::WakeUp of the bound loop (nothing while
// none is bound); tests replace it.
extern void (*runLoopWakeUp)();

// The static notification that the main record's wake state finishes.
CoreNotification& GetMainWakeNotification();
void RunLoopWakeHook(UInt data);
// Closes the gate and waits for wake-ups in flight.
void DisableRunLoopWake();
// The worker index; the main record without one wakes the run loop at most once per epoch.
Int GetThreadIndexOrWakeRunLoop(CoreThread* thread);
// Runs the main record's jobs for up to `seconds` (enabling the wake on the first call).
void ServiceMainThread(Float64 seconds);
// Runs at least one pending job, then until the time is up; answers the first clock reading.
Float64 RunJobsFor(CoreThread* thread, Float64 seconds);

// The state at the thread system's start: the gate open, the wake disabled
// until the run loop first serves the main thread.
void ResetRunLoopWake();

} // namespace tarvo
