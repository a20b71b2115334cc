// Starting and stopping the thread system with the kernel: the current-thread
// key, the worker count, the attribute sets, the main thread's record with the
// placeholder and timer-thread records, and the "Default Queue" workers.
#pragma once

#include <pthread.h>

#include "tarvo/apibase.h"
#include "thread/corejobqueue.h"
#include "thread/corethread.h"

namespace tarvo
{

// A record for the calling OS thread with an own job of its own; null when out of memory.
CoreThread* CreateCoreThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, pthread_t osThread, UInt stackTop, Int stackSize,
	Int threadNumber, THREADPRIORITY priority);
// Frees a record's own job: the job object and the record.
void FreeOwnJob(CoreJob* record);
CoreThread* CreateMainCoreThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, pthread_t osThread);
void FreeMainCoreThread();
// Makes the queue the main thread's queue; answers the main record.
CoreThread* SetMainThreadQueue(CoreJobQueue* queue);
CoreThread* GetTimerThreadRecord();

// False when the key, an attribute set, the main record or the workers cannot be had.
Bool InitCoreThreads(Int threadCount);
void StopCoreThreads();
// Waits until every OS thread but the main one has left all job code and
// ended; jobs posted to the workers afterwards run on the posting thread.
void EndCoreThreads();
void FreeCoreThreadGlobals();
// True from a successful InitCoreThreads until FreeCoreThreadGlobals begins.
Bool IsCoreThreadSystemStarted();

} // namespace tarvo
