/*
 * Filters, assembles and writes diagnostic lines. DebugOutput fetches the level mask, drops
 * unwanted levels, joins prefix, text and location in a DebugCharBuffer and hands the line to
 * WriteLine, which picks the host's slot or standard output. The mask, the debugger answer and the
 * console switch are shared atomics. The debugger answer also sets the location format and decides
 * whether a stop may trap.
 */
#include "tarvo/debugoutput.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <atomic>

#include "tarvo/corebindings.h"
#include "tarvo/debugcharbuffer.h"
#include "tarvo/debugger.h"
#include "tarvo/debugglobals.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace internal
{
Bool (*detectDebugger)() = &Debugger::IsPresent;
} // namespace internal

namespace
{

constexpr UInt32 LEVEL_BITS = 7;
// While set the mask is provisional and the host is asked again.
constexpr UInt32 PROVISIONAL = 0x20000000;
constexpr UInt32 INITIAL_MASK = PROVISIONAL | LEVEL_BITS;
constexpr size_t LOCATION_CAPACITY = 1024;
constexpr char WARNING_PREFIX[] = "WARNING: ";
constexpr char CRITICAL_PREFIX[] = "CRITICAL: ";

// Relaxed atomics: concurrent first calls compute the same values.
std::atomic<UInt32> levelMask{INITIAL_MASK};
std::atomic<Bool> maskInitialized{false};
// Constant initialisation keeps an answer stored by another unit's static initialiser from being
// overwritten later.
std::atomic<Bool> debuggerPresent{false};
std::atomic<Bool> consoleOutputDisabled{false};

UInt32 GetLevelMask()
{
	if (!maskInitialized.load(std::memory_order_relaxed))
	{
		DetectDebugger();
		levelMask.store(INITIAL_MASK, std::memory_order_relaxed);
		maskInitialized.store(true, std::memory_order_relaxed);
	}
	UInt32 mask = levelMask.load(std::memory_order_relaxed);
	// A host mask without the provisional bit ends the asking; one that still carries it serves
	// this line and is fetched again for the next.
	if ((mask & PROVISIONAL) && IsBindingInitialized(systemBinding) && systemMethodTable.GetOutputChannels)
	{
		mask = systemMethodTable.GetOutputChannels();
		levelMask.store(mask, std::memory_order_relaxed);
	}
	return mask;
}

const char* BaseName(const char* path)
{
	if (const char* slash = strrchr(path, '/'))
		return slash + 1;
	if (const char* backslash = strrchr(path, '\\'))
		return backslash + 1;
	return path;
}

void WriteLine(const char* line)
{
	if (IsBindingInitialized(systemBinding) && IsBindingInitialized(threadServicesBinding) && systemMethodTable.WriteOutput)
	{
		systemMethodTable.WriteOutput(line);
		return;
	}
	printf("%s", line);
	// Flushed at once, so the text is out before a break that may follow.
	fflush(stdout);
}

} // namespace

void DetectDebugger()
{
	debuggerPresent.store(internal::detectDebugger(), std::memory_order_relaxed);
}

void SetConsoleOutputDisabled(Bool disabled)
{
	consoleOutputDisabled.store(disabled, std::memory_order_relaxed);
}

Bool IsConsoleOutputDisabled()
{
	return consoleOutputDisabled.load(std::memory_order_relaxed);
}

namespace internal
{
void ResetDebugOutput()
{
	maskInitialized.store(false, std::memory_order_relaxed);
	levelMask.store(INITIAL_MASK, std::memory_order_relaxed);
}
} // namespace internal

void DebugOutput(UInt32 flags, const char* text, Int line, const char* file)
{
	const UInt32 mask = GetLevelMask();
	// LEVEL_BITS is needed because NOLINEBREAK and PROVISIONAL share the value 0x20000000; without
	// it, a call with no level bit could pass.
	if (IsConsoleOutputDisabled() || (mask & flags & LEVEL_BITS) == 0)
		return;
	if (!text)
		text = "";
	const Bool debugger = debuggerPresent.load(std::memory_order_relaxed);

	char location[LOCATION_CAPACITY];
	Int locationLength = 0;
	if (flags & OUTPUT_WITHLOCATION)
	{
		const char* where = file ? file : "";
		// At most 1022 characters.
		const int n = debugger ? snprintf(location, LOCATION_CAPACITY - 1, "%s(%d): ", where, int(line))
													 : snprintf(location, LOCATION_CAPACITY - 1, " [%s(%d)]", BaseName(where), int(line));
		locationLength = n < 0 ? 0 : Int(strlen(location));
	}
	const char* prefix = (flags & OUTPUT_WARNING) ? WARNING_PREFIX : (flags & OUTPUT_CRITICAL) ? CRITICAL_PREFIX : "";
	const Int prefixLength = Int(strlen(prefix));
	const Int textLength = Int(strlen(text));
	const Bool lineBreak = (flags & OUTPUT_NOLINEBREAK) == 0;

	DebugCharBuffer buffer;
	// The final 1 is for the terminator: "WARNING: " with "abc", a line break and no location
	// needs 9 + 3 + 1 + 1 = 14 bytes.
	if (!buffer.MakeRoom(locationLength + prefixLength + textLength + (lineBreak ? 1 : 0) + 1, true))
		return;
	if (debugger)
		buffer.Append(location, locationLength);
	buffer.Append(prefix, prefixLength);
	buffer.Append(text, textLength);
	if (!debugger)
		buffer.Append(location, locationLength);
	if (lineBreak)
		buffer.Append("\n", 1);
	// Copies the empty string's zero byte, which terminates the line for WriteLine.
	buffer.Append("", 1);
	WriteLine(buffer.GetData());
}

void ReportStop(const char* text, Int line, const char* file)
{
	DebugOutput(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, text, line, file);
	BreakIntoDebuggerIfEnabled();
}

void BreakIntoDebuggerIfEnabled()
{
	// Untraced, SIGTRAP would by default end the process, hence the test of the remembered answer.
	if (debuggerPresent.load(std::memory_order_relaxed) && g_enableDebugBreak)
		raise(SIGTRAP);
}

} // namespace tarvo
