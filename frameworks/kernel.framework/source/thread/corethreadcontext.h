// Every thread record is entered in one list and carries a small thread
// number; threads that serve no queue wait in one idle pool per priority and
// surplus idle threads are ended by a trimming rule.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"
#include "thread/corethread.h"
#include "thread/segmentedqueue.h"

namespace tarvo
{

using IdlePool = PointerQueue<CoreThread, 16>;

struct TrimRecord
{
	Spinlock lock;
	UInt8 firstStatistics = 0;
	Int idleCountAfterLastTrim = 0;
	Float64 timeOfLastTrim = 0;
};

// The fixed records and the worker count of the thread system.
CoreThread* GetMainThreadContext();
CoreThread* GetPlaceholderThread();
void SetMainThreadContext(CoreThread* thread);
void SetPlaceholderThread(CoreThread* thread);
Int GetWorkerCount();
void SetWorkerCount(Int count);

void RegisterThreadContext(CoreThread* thread, Bool withNumber);
void AssignThreadNumber(CoreThread* thread);
void ReleaseThreadNumber(Int number);
// Unlinks a linked record and gives its number back.
void UnregisterThreadContext(CoreThread* thread, Int number);
// Calls callback(data, thread) under the list lock until it answers false.
void ForEachThreadContext(Bool (*callback)(void* data, CoreThread* thread), void* data);

// The pool of a priority; any other priority uses the pool of DEFAULT.
IdlePool& GetIdlePool(THREADPRIORITY priority);
CoreThread* PopIdleThread(THREADPRIORITY priority);
// A pooled thread of the priority, else of 0, 63, -63, -127, else a new registered record.
CoreThread* AcquireIdleThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, Int16 index, THREADPRIORITY priority);

// Ends surplus idle threads; at most one caller at a time.
void TrimIdleThreads(Int limit);
// Tells a running record to end; with wake, a sleeping OS thread is woken.
void QuitThread(CoreThread* thread, Bool wake);
// Runs the deferred callbacks of every thread that no published epoch holds
// back, then those of the shared list; skipped when the list lock is taken.
void ProcessDeferredCallbacks();
// Runs every pending deferred callback, due or not: for the kernel's end,
// when no job runs any more.
void RunAllDeferredCallbacks();
// The calls deferred on threads outside the list (no record of their own, the
// timer thread, assimilated threads) and those handed on by ending records.
DeferredCallbackList& GetOutsideDeferredCalls();

namespace internal
{
// For tests: the trim record, the time trimming last ended a thread and the safe epoch.
TrimRecord& GetTrimRecord();
Float64& GetLastTrimEndTime();
// Empties the pools, unlinks and releases every record but `kept`, and
// empties the number stack.
void ResetThreadContexts(CoreThread* kept = nullptr);
} // namespace internal

} // namespace tarvo
