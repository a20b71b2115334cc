// Errors at a source location: the six basic error kinds made at the caller's
// location and handed to the current thread, the two shared errors for
// functions that must return a null value, and the hand-over itself.
//
// A marker is the address of a slot that holds the error (null: success).
// These never give a null marker for a failure: an error whose class is not
// bound comes back as a shared error, and a null error handed over comes back
// as the address of the static null object reference.
#pragma once

#include "tarvo/sourcelocation.h"

namespace tarvo
{

using ErrorKind = Int32;

struct ERRORKIND
{
	static constexpr ErrorKind OUT_OF_MEMORY = 0;
	static constexpr ErrorKind NULLPTR = 1;
	static constexpr ErrorKind ILLEGAL_ARGUMENT = 2;
	static constexpr ErrorKind ILLEGAL_STATE = 3;
	static constexpr ErrorKind FUNCTION_NOT_IMPLEMENTED = 4;
	// Any other value makes an error of "tarvo.UnknownErrorObject".
};

// A new error of the kind at the location, handed to the current thread.
[[nodiscard]] ErrorMarker CreateErrorAtLocation(const SourceLocation* location, ErrorKind kind);
[[nodiscard]] ErrorMarker MakeErrorOfKind(const SourceLocation* location, ErrorKind kind);

// Reasons 0 and 1: the shared Nullptr error; 3 and 4: the shared
// FunctionNotImplemented error; any other reason is reported as a stop and
// answered like 0.
[[nodiscard]] ErrorMarker PrivateGetNullReturnError(UInt32 reason);

// "tarvo.System#1" slots 21 (the thread gets a reference of its own) and 22
// (the slot's reference moves to the thread and the slot becomes null).
[[nodiscard]] ErrorMarker HandOverErrorCopy(ErrorInterface** error);
[[nodiscard]] ErrorMarker HandOverErrorMove(ErrorInterface** error);

} // namespace tarvo
