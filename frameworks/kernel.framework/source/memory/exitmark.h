// An exit without the kernel's end: exit() while the memory is still started.
// Other threads keep running then and may still use what the exit handlers of
// the core copies release, so frees through the system table are left to the
// process's end from the first exit handler on.
#pragma once

#include <atomic>

#include "memory/memoryglobals.h"
#include "tarvo/apibase.h"

namespace tarvo
{

// Set by MarkExit; only IsExitWithoutEnd reads it, inline because every free asks.
extern constinit std::atomic<Bool> exitUnderWay;

// Makes the mark the next exit handler to run, ahead of every one registered
// so far (the process's statics at the memory start, a module library's
// after it is loaded).
void WatchForExit();
// The handler WatchForExit registers.
void MarkExit();
// True from the mark on while the memory is started.
inline Bool IsExitWithoutEnd()
{
	return exitUnderWay.load() && IsMemoryStarted();
}
// A new memory start: no exit is under way.
void ClearExitMark();

} // namespace tarvo
