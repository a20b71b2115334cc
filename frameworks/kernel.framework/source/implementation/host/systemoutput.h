// The kernel's end of all diagnostic output: every finished line is kept
// when it is critical, written to the log file when one is open and printed
// on standard output. Also the log-file handle and the kept-line reset.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

// The output channels, configuration keys of the "general" unit.
extern Bool g_diagnostic;
extern Bool g_warning;
extern Bool g_critical;

namespace System
{

// Slot 0: one finished line, written as received.
void WriteOutput(const char* text);
// Slot 1: bit 0 g_diagnostic, bit 1 g_warning, bit 2 g_critical.
UInt32 GetOutputChannels();
// Slot 14: kept line `index` (null outside the list, or when its text could
// not be had); `count`, when given, receives the number of kept lines.
const char* GetCriticalLine(Int index, Int* count);

} // namespace System

// Kernel end: no line is kept from now on, and every kept line is freed.
void ResetSystemGlobals();

// Creates the log file anew (owner read and write only, never through a
// symbolic link, closed on exec); false when it cannot be created.
Bool OpenLogFile(const char* path);
void CloseLogFile();
FILE* GetLogFile();

// The C heap under the kept-line list; a seam so tests can make it fail.
struct CriticalLineHeap
{
	void* (*Malloc)(size_t size);
	void (*Free)(void* block);
};

extern const CriticalLineHeap defaultCriticalLineHeap;
extern CriticalLineHeap criticalLineHeap;

// The guard of the kept-line list; only ever tried.
Spinlock& GetCriticalLineLock();

} // namespace tarvo
