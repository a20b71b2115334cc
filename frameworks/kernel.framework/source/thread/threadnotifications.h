// The three notification lists of the thread system (thread started, thread
// ended, main thread sleeping) and the closures run whenever a thread ends.
#pragma once

#include "tarvo/apibase.h"
#include "thread/corejob.h"
#include "thread/corenotification.h"

namespace tarvo
{

CoreNotification& GetThreadStartedList();
CoreNotification& GetThreadEndedList();
CoreNotification& GetMainThreadSleepingList();

// Runs function(data) whenever a thread of the job system ends; false when
// the closure cannot be made or the list cannot grow.
Bool AddClosureNotification(void (*function)(void* data), void* data);
// Releases every list's references and resets it to no entries.
void EmptyNotificationLists();

// Prints every pooled job record whose notification still has observers,
// resets it, then frees the pool.
void CheckCoreJobPool(CoreJobPool& pool);

} // namespace tarvo
