// The one output function of all diagnostics, warnings, critical messages,
// failed assertions and stops.
//
// Before the host's services are up every level is printed to standard output
// by the core itself. Once "tarvo.System#1" is bound and initialised the
// host's level mask (bit 0 diagnostics, bit 1 warnings, bit 2 critical) decides,
// and once "tarvo.ThreadServices#1" is too, lines go to the host's output slot.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

enum class OUTPUT : UInt32
{
	DIAGNOSTIC = 0x1,
	// Prefixed "WARNING: ".
	WARNING = 0x2,
	// Prefixed "CRITICAL: " (unless WARNING is set too).
	CRITICAL = 0x4,
	// The next call continues the line.
	NOLINEBREAK = 0x20000000,
	// The file and line of the reporting statement.
	WITHLOCATION = 0x40000000,
};

inline constexpr UInt32 OUTPUT_DIAGNOSTIC = UInt32(OUTPUT::DIAGNOSTIC);
inline constexpr UInt32 OUTPUT_WARNING = UInt32(OUTPUT::WARNING);
inline constexpr UInt32 OUTPUT_CRITICAL = UInt32(OUTPUT::CRITICAL);
inline constexpr UInt32 OUTPUT_NOLINEBREAK = UInt32(OUTPUT::NOLINEBREAK);
inline constexpr UInt32 OUTPUT_WITHLOCATION = UInt32(OUTPUT::WITHLOCATION);

// Never fails visibly: a line that cannot be assembled is dropped.
void DebugOutput(UInt32 flags, const char* text, Int line, const char* file);

// A failed assertion or a stop: the text as a critical message with location,
// then a break into the debugger when one is attached and g_enableDebugBreak is
// set. The caller goes on with its neutral path; a stop never ends the program.
void ReportStop(const char* text, Int line, const char* file);
// The break that follows a stop's text.
void BreakIntoDebuggerIfEnabled();

// The host's console switch: while set nothing at all is printed.
void SetConsoleOutputDisabled(Bool disabled);
Bool IsConsoleOutputDisabled();

// Detects the debugger now and remembers the answer for the location format
// and the break rule (the debugglobals unit does so at static initialisation).
void DetectDebugger();

namespace internal
{
// How the first output detects a debugger (Debugger::IsPresent); tests replace it.
extern Bool (*detectDebugger)();
// Back to the state before the first output: mask provisional, all levels on.
void ResetDebugOutput();
} // namespace internal

} // namespace tarvo

// Reports "Assertion failed: " and the condition text when the condition fails.
#define TARVO_ASSERT_MESSAGE(condition, conditionText)                                                             \
	do                                                                                                                \
	{                                                                                                                 \
		if (!(condition))                                                                                             \
			::tarvo::ReportStop("Assertion failed: " conditionText, __LINE__, __FILE__);                               \
	} while (false)

#define TARVO_ASSERT(condition) TARVO_ASSERT_MESSAGE(condition, #condition)

// Reports a stop ("Stop" or "Stop: ..."); the caller goes on with its neutral path.
#define TARVO_STOP(text) ::tarvo::ReportStop(text, __LINE__, __FILE__)
