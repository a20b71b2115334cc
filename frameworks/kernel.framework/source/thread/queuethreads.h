// The threads of a queue: assigning them, retiring them, cancelling their
// work and ending them when the queue or the whole thread system goes.
#pragma once

#include "tarvo/apibase.h"
#include "thread/corejobqueue.h"
#include "thread/corethread.h"

namespace tarvo
{

// The static queue records "Default Queue" and "Alien Threads".
CoreJobQueue* GetDefaultQueue();
CoreJobQueue* GetAlienThreadsQueue();

// Fills a queue without threads with `count` threads (the given ones or
// acquired ones); a failure leaves only real records in the array and is false.
Bool InitQueueThreads(CoreJobQueue* queue, THREADPRIORITY priority, Int count, CoreThread** given);
// Hands the record's OS thread to a fresh pooled record (or ends it).
Bool RetireCoreThread(CoreThread* thread, Bool cancel);
void CancelQueueJobs(CoreJobQueue* queue, Bool wait);
void CloseBalancer(CoreJobQueue* queue);
void ReleaseQueueThreads(CoreJobQueue* queue);
// Ends the queue's threads; for the "Default Queue" every OS thread of the
// system but the main one has returned when it comes back. The records stay.
void EndQueueThreads(CoreJobQueue* queue);
// Ends the threads, then (for the "Default Queue") frees every record but the main one.
void ShutDownThreadContexts(CoreJobQueue* queue);
// Shuts the queue's threads down and drops the references it still holds
// (the main record of the queue the main thread serves).
void DestroyQueueRecord(CoreJobQueue* queue);
// Cancels every job of the thread system at its stop; for the "Default Queue" only.
void CancelAllJobs(CoreJobQueue* queue, Bool flag);

} // namespace tarvo
