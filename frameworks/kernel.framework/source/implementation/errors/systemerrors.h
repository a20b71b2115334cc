// The error hand-over behind "tarvo.System#1": the rings of the threads'
// last errors, the shared slots answered while the object model is not up,
// and the global error hook.
#pragma once

#include "tarvo/declaration.h"

namespace tarvo
{

// "tarvo.ShutdownErrorObject": its value is the slot of the shared shut-down error.
extern ObjectDeclaration shutdownErrorClass;

// The slot of a shared static error, resolved on first use; null while the
// declaration is unresolved or its slot holds no error.
ErrorMarker GetSharedErrorSlot(ObjectDeclaration& errorClass);
// The shut-down error's slot; a static slot holding a static error when that
// cannot be had, never null and never holding null.
ErrorMarker GetShutdownErrorSlot();

// The slot answered as the last error of a thread that handed over none.
ErrorMarker GetStaticEmptyErrorSlot();

struct ErrorRing;
// Empties the ring and releases the errors it kept: done while the object
// model still runs, since each error holds its class.
void ReleaseRingErrors(ErrorRing* ring);

} // namespace tarvo
