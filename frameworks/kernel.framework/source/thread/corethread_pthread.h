// The POSIX side of the thread system's start: signals, the worker count, the
// four priorities' thread attribute sets and the sleep primitive.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "tarvo/apibase.h"
#include "thread/corethread.h"

namespace tarvo
{

inline constexpr Int MIN_THREAD_STACK_SIZE = 1024 * 1024;

// SIGPIPE ignored, SIGINT to the empty handler; failures are stops.
void InstallThreadSignals();
void EmptySignalHandler(int signal);
// The processor count, or `threadCount` when it is above 0; an unreadable
// count is a stop and counts as 1.
Int ComputeWorkerCount(Int threadCount);
// Four detached attribute sets with max(their default, the thread stack size)
// of stack; false when one cannot be made.
Bool InitThreadAttributes();
void DestroyThreadAttributes();
pthread_attr_t* GetThreadAttributes(THREADPRIORITY priority);
Int GetThreadStackSize();
// Sleeps the given seconds (1 ms for a negative value); the main thread first
// announces that it sleeps.
void CoreThreadSleep(Float64 seconds);

namespace internal
{
// Seams: the signal call, the processor count (sysctl "hw.ncpu"), the sleep
// and the creation of a record's OS thread.
extern int (*setSignalAction)(int signal, const struct sigaction* action, struct sigaction* old);
extern Int32 (*readProcessorCount)();
extern int (*sleepMicroseconds)(useconds_t microseconds);
extern int (*createCoreThread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*main)(void*), void* argument);
} // namespace internal

} // namespace tarvo
