// The kernel functions behind the 27 slots of "tarvo.System#1", in slot
// order. The host's forwarders call them; nothing else is in between.
#pragma once

#include "implementation/host/systemoutput.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace System
{

// Slots 0, 1 and 14 are the output functions of systemoutput.h; slots 10 to
// 13, 15, 19, 24 and 25 go straight to the service hooks (systemservicehooks.h).

// Slots 2 and 3: the calling thread's allocator; a null result is passed on.
void* Alloc(Int size, const SourceLocation* location);
void* AllocClear(Int size, const SourceLocation* location);
// Slot 4: a block shared by several strong references, or one whose weak
// references refuse to clear, is reported as a stop and left untouched (null).
void* Realloc(void* block, Int size, const SourceLocation* location);
// Slot 5: to the global allocator, unless its weak references refuse to clear.
void Free(void* block);
Int GetBlockSize(const void* block);
// Slot 7: by kind: -1 nothing, 1 with the statistics printed, 2 after the
// leak check, 3 and 4 enter and leave the null-allocator scope, others the
// bytes in use.
Int QueryMemory(Int kind, Int* second, Int* available);
// Slot 8: moves the delegate into an entry of notification list 0, 1 or 2.
Bool AddMemoryObserver(Int list, void* delegate);
// Slot 9: list 2 is notified once the memory in use reaches level (0: never).
MemoryCounter* SetMemoryThreshold(Int level);
// Slot 16: the calling thread's record, made on first use.
ThreadLocalRecord* GetThreadLocalRecord();
// Slots 17 and 18: the global error hook.
void* SetErrorHook(void* delegate);
void ClearErrorHook();
// Slot 20: the first call also empties the memory observer lists.
Bool UnregisterModuleChain(ModuleEntity* chain);
// Slots 21 to 23: the calling thread's error ring.
ErrorMarker HandOverErrorCopy(ErrorInterface** error);
ErrorMarker HandOverErrorMove(ErrorInterface** error);
ErrorInterface** GetLastError();
// Slot 26: runs the destructor and frees the object, unless its weak
// references refuse to clear.
Int FreeObject(void* object, void (*destructor)(void* object));

} // namespace System

} // namespace tarvo
