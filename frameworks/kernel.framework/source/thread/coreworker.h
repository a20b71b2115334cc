// The life of a record on its OS thread: starting and handing over OS
// threads, the worker loop, the search for the next job and load balancing.
#pragma once

#include "tarvo/apibase.h"
#include "thread/corejobqueue.h"
#include "thread/corethread.h"

namespace tarvo
{

// Gives the record an OS thread or wakes it; false when it cannot run.
Bool StartCoreThread(CoreThread* thread);
Bool HandOverCoreThread(CoreThread* idle, CoreThread* target, Bool wake);
void* CoreThreadMain(void* record);
// One record's life on an OS thread: the record to continue as, or null to end.
CoreThread* RunCoreThread(CoreThread* thread);
Bool RunNextJob(CoreThread* thread, Int mode);
// The step of a wait deep in waits: runs a job placed on the thread itself or
// sleeps until woken; it takes none from other threads and, its current-job
// slot kept, is given none by their balancing.
Bool RunOwnJob(CoreThread* thread);
CoreJob* NextJob(CoreJobQueue* queue, CoreThread* thread, Int mode);
// Sleeps until woken; false when the thread is to hand over or end.
Bool WaitForWork(CoreThread* thread);
CoreJob* StealJob(CoreThread* thread);
// Runs a job on the thread's record in the calling thread; index -1 keeps the thread's index.
void ExecuteJob(CoreThread* thread, CoreJob* job, Int index);
Bool EnqueueToThread(CoreThread* thread, CoreJob* job, Bool post);
// False when the job had been enqueued before (a stop) and is left alone.
Bool EnqueueJob(CoreJobQueue* queue, CoreThread* current, CoreJob* job);
void EnqueueJobToThread(CoreJobQueue* queue, CoreJob* job, Int index);
// Starts or wakes the queue's sleeping primary thread when the thread at
// `index` sleeps or is loaded.
void WakeExtraThread(CoreJobQueue* queue, Int index);
// No sleeper on the thread's wake state and an OS thread running it.
Bool IsAwake(CoreThread* thread);
Int GetRunningThreadCount();
// Hands the job to a thread of its own (a record without a queue index) and
// starts it; false when the job was enqueued before or the thread cannot run
// (the job is then finished as cancelled).
Bool StartJobOnOwnThread(CoreThread* thread, CoreThread* enqueuing, CoreJob* job);

} // namespace tarvo
