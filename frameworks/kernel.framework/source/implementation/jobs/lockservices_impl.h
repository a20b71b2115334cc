// Lock services: queued locks whose holder runs the functions handed to the
// lock, and reader/writer locks whose readers write only their own thread's
// record. Registered as "LockServicesImpl" of "tarvo.LockServices#1".
#pragma once

#include "tarvo/lockservices.h"

namespace tarvo::LockServicesImpl
{

// Both return 0: the function having run is the only outcome.
Int ExecuteLocked(QueuedLock* lock, void (*function)(void* argument), void* argument);
Int EnqueueLocked(QueuedLock* lock, void (*construct)(void* call, const void* source), const void* source);
void InitARWLock(ARWLock* lock);
void FreeARWLock(ARWLock* lock);
void ReadLock(ARWLock* lock);
void ReadUnlock(ARWLock* lock);
void WriteLock(ARWLock* lock);
void WriteUnlock(ARWLock* lock);
[[nodiscard]] Bool AttemptWriteLock(ARWLock* lock);

} // namespace tarvo::LockServicesImpl
