// CrashReportServicesImpl, the implementation of "tarvo.CrashReportServices#1":
// a thread records crash-report context on its own record, and a reporter
// reads the list of any core thread.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

namespace CrashReportServicesImpl
{

// Pushes {pointer, value} onto the calling thread's list: the new count, or -1
// on a thread without a record of its own or when the list cannot grow.
Int32 RegisterCrashContext(void* pointer, UInt value);
// Cuts the calling thread's list to level - 1 entries or pads it with zero
// entries; nothing for a level of 0 or below, on a thread without a record of
// its own, or when the list cannot grow.
void SetThreadCrashLevel(Int32 level);
// The CrashContextList of the core thread with the POSIX handle, or null. It
// is the thread's live list, handed out unguarded: read it only while that
// thread is stopped.
void* GetThreadRecord(UInt thread);

} // namespace CrashReportServicesImpl

} // namespace tarvo
