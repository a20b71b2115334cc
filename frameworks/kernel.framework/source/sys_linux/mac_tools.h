// The host clock and the initialisation entry of the platform tools.
#pragma once

#include <cstdio>

#include "tarvo/apibase.h"

namespace tarvo
{

// The command line as the program's entry received it; nothing is copied.
struct CommandLine
{
	Int32 count;
	char** arguments;
};
extern CommandLine commandLine;

void SetCommandLine(Int32 count, char** arguments);

// Set by OpenStartupFile when the file is not inside the bundle's "resource"
// folder: the resource and corelibs folders then lie beside the bundle.
extern Bool resourceOutsideBundle;

// Opens "resource/<name>" inside the bundle, else beside it, with mode "rb"
// and close-on-exec; null with warnings when neither can be opened.
FILE* OpenStartupFile(const char* name);

// The per-thread floating-point switch of other platforms: nothing to do
// here; always success.
ErrorMarker ReturnNullHook(Bool flag);

// Seconds per host clock tick; 0 until InitMacTools has run.
extern Float64 hostTimeFactor;

Bool InitMacTools();
// Releases the machine-information dictionary.
void FreeMacTools();

// Monotonic seconds with an arbitrary origin (the System table's host-time slot);
// 0 before InitMacTools.
Float64 GetHostTime();
// The raw monotonic clock in nanosecond ticks, for the thread system.
UInt GetHostTicks();

} // namespace tarvo
