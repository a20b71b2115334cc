// The host's entry: starts the kernel, prepares the thread that runs the
// executions, hands the main thread to the run loop and derives the exit code.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The marker text kept in the executable.
extern const char EXECUTABLE_MARKER[];
// Whether the marker contains the text.
Bool CheckExecutableMarker(const char* text);

// Runs on the main thread and blocks in the run loop; 0, -1 or an error's code.
Int HostMain(Int32 argc, char** argv);

// 0 without error and for a plain error; for an aggregated error the code of
// its first IllegalState error, else -1. A plain error is what Run gives when
// the loop itself could not run: that is a failure too, so it gives -1.
Int ExitCodeFromError(ErrorInterface* error);

// The first IllegalState error an aggregated error holds (index order), or null.
ErrorInterface* FindIllegalStateError(ErrorInterface* aggregated);
// The error's PrivateGetCode.
Int GetErrorCode(ErrorInterface* error);

// Drops the host's reference to the thread of the executions, if it is held.
void ReleaseHostThreadReference();

struct JobInterface;

namespace internal
{
// The three steps between the start and the run loop, and the closure job's
// start of the thread; a test host wraps them to make them fail.
struct HostSteps
{
	JobInterface* (*makeUnitTestThread)();
	Bool (*enqueueClosureJob)();
	Bool (*addExitObserver)();
	ErrorMarker (*startUnitTestThread)();
};
extern HostSteps hostSteps;
} // namespace internal

// The configuration database's option word that HostMain sets before the start.
inline constexpr UInt HOST_CONFIGURATION_OPTIONS = 3;

} // namespace tarvo
