// The state both run loops share: the exit and filter observables with their
// owners, the wake-up and loop-started conditions, the exit flag and the
// platform handler. Creation and teardown take one lock, so a wake-up from
// any thread never meets half-built or freed objects.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

// True when the observables, owners and wake-up condition exist (made now or before).
Bool EnsureRunLoopObjects();
Bool AreRunLoopObjectsCreated();
// A new reference to the observable (made on demand), or null.
ObservableObject*& GetExitLoopObservable(ObservableObject*& out);
ObservableObject*& GetFilterSystemMessageObservable(ObservableObject*& out);

// Notifies the filter observable with the message pointer; the combined Bool,
// the shared null-return error without an observable, an IllegalState error
// for a result that is not a Bool.
Result<Bool> NotifyFilterSystemMessage(void* message);
// Notifies the exit observable; its combined error with one reference held, or null.
ErrorInterface* NotifyExitLoop();

// Runs the main-thread queue's pending jobs without time limit.
void ServeMainThreadQueue();

// Makes a new loop-started condition and sets it; false when it cannot be made.
Bool StartLoopCondition();
// The same, left unset unless set is true.
Bool MakeLoopCondition(Bool set);
void SignalLoopStarted();
// Waits without limit until the loop-started condition is set; false at once
// when there is none.
Bool WaitForLoopStarted();

// Sets the wake-up condition when it exists; with ensure, the objects are made first.
void SetWakeUpCondition(Bool ensure);
// Waits on the wake-up condition (or the interface's default one) for at most
// seconds; true when it was set, false on time-out or without any condition.
Bool WaitForWakeUp(Float64 seconds);

void SetExitRequested();
Bool IsExitRequested();

// Tears the shared objects down, serving the main queue first unless skipped.
void FreeRunLoopObjects(Bool skipQueueService);
// Releases both conditions (the process's end).
void ReleaseRunLoopConditions();

void GetPlatformHandler(void** handler, UInt32* word);
void SetPlatformHandler(void* handler, UInt32 word);

} // namespace tarvo
