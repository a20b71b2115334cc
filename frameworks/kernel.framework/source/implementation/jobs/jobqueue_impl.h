// The job queue interface: queue handles, their set-up, the rules that guard
// cancelling them, the destination queue of a thread and the kernel's own
// queues. Registered as "JobQueueImpl" of "tarvo.JobQueueInterface#1".
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/jobqueue.h"

namespace tarvo
{

struct CoreJobQueue;

namespace JobQueueImpl
{

void Free(JobQueueObject* queue);
JobQueueObject* Alloc(const SourceLocation* location, Int allocationWords);
ErrorMarker Init(JobQueueObject* queue, Int32 type, Int threadCount, Int32 kind, const String* name);
Int GetThreadCount(JobQueueObject* queue);
Int GetParallelThreadCount(JobQueueObject* queue, Int depthLimit);
Int Cancel(JobQueueObject* queue, const void* owner);
Int CancelAndWait(JobQueueObject* queue, const void* owner);
JobQueueObject* GetCurrentQueue();
ErrorMarker SetDestinationQueue(JobQueueObject* queue);
JobQueueObject* GetMainThreadQueue();
JobQueueObject* GetServiceIoQueue();
Int ExecuteMainThreadJobs(JobQueueObject* queue, const Float64* timeout);

// Init with the name as UTF-8 text (null: "Job Queue"); the record itself, not a handle.
ErrorMarker InitQueue(CoreJobQueue* queue, Int32 type, Int threadCount, Int32 kind, const char* name);

// The start and end callbacks: the four kernel queues.
ErrorMarker StartKernelQueues();
void FreeKernelQueues();

} // namespace JobQueueImpl

// The implementation record (its type builder gives the queues' data type).
InterfaceImplementation& GetJobQueueImplementationRecord();

} // namespace tarvo
