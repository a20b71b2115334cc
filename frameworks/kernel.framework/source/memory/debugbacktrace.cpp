/*
 * Records return addresses in a block's backtrace area and later turns them into one text. The
 * area has two states: raw addresses ended by a 0 word, or a text pointer in word 0 with a flag
 * bit on the other words. SymboliseBacktrace makes the change once, and GetSymbolisedBacktrace
 * reads only the second state.
 */
#include "memory/debugbacktrace.h"

#include <execinfo.h>

#include <cstdio>
#include <cstring>

#include "memory/debugallocator.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfacevalues.h"

namespace tarvo
{

namespace
{

constexpr Int MODULE_BUFFER_SIZE = 256;
constexpr Int SYMBOL_BUFFER_SIZE = 128;
// Tab, symbol, blank, module, blank, offset and line feed of one address.
constexpr Int LINE_ROOM = SYMBOL_BUFFER_SIZE + MODULE_BUFFER_SIZE + 32;

Bool IsSymbolised(const UInt* area)
{
	// Word 1 is tested because word 0 holds a plain pointer in either state.
	return (area[1] & DebugBlock::SYMBOLISED) != 0;
}

// Appends one address's line; the length afterwards.
Int AppendFrame(char* text, Int length, const void* address)
{
	char symbol[SYMBOL_BUFFER_SIZE];
	char module[MODULE_BUFFER_SIZE];
	FixedBuffer symbolBuffer{symbol, SYMBOL_BUFFER_SIZE};
	FixedBuffer moduleBuffer{module, MODULE_BUFFER_SIZE};
	Int offset = 0;
	// Without a module the symbol buffer holds the address text.
	stackTraceTable.GetSymbolForAddress(address, symbolBuffer, moduleBuffer, &offset);
	const char* blank = symbol[0] && module[0] ? " " : "";
	const int written = offset != 0
		? snprintf(text + length, size_t(LINE_ROOM), "\t%s%s%s %lld\n", symbol, blank, module, (long long)offset)
		: snprintf(text + length, size_t(LINE_ROOM), "\t%s%s%s\n", symbol, blank, module);
	// snprintf returns the untruncated length, so a cut line counts as 415 characters, and a
	// failed one adds nothing.
	return length + (written < 0 ? 0 : written < LINE_ROOM ? Int(written) : LINE_ROOM - 1);
}

} // namespace

// Not inlined: the first frame is this function's caller, the allocator.
__attribute__((noinline)) void CaptureBacktrace(UInt* area)
{
	void* frames[DebugBlock::BACKTRACE_WORDS];
	// With 5 frames found, words 0 to 3 are filled and the rest zeroed; a full 16 leave one ending
	// 0.
	const int count = backtrace(frames, int(DebugBlock::BACKTRACE_WORDS));
	Int kept = 0;
	for (int i = 1; i < count; ++i)
		area[kept++] = reinterpret_cast<UInt>(frames[i]);
	memset(area + kept, 0, size_t(DebugBlock::BACKTRACE_WORDS - kept) * sizeof(UInt));
}

void SymboliseBacktrace(UInt* area, DebugAllocator& keeper)
{
	if (area[0] == 0 || IsSymbolised(area))
		return;
	char text[DebugBlock::BACKTRACE_FRAMES * LINE_ROOM + 1];
	Int length = 0;
	for (Int i = 0; i < DebugBlock::BACKTRACE_FRAMES && area[i]; ++i)
		length = AppendFrame(text, length, reinterpret_cast<const void*>(area[i]));
	const char* kept = keeper.KeepText(text, length);
	// Without a copy the raw addresses stay, and the area still counts as not symbolised.
	if (!kept)
		return;
	area[0] = reinterpret_cast<UInt>(kept);
	// Zero words are flagged too, so a backtrace of one frame is also recognised.
	for (Int i = 1; i < DebugBlock::BACKTRACE_WORDS; ++i)
		area[i] |= DebugBlock::SYMBOLISED;
}

const char* GetSymbolisedBacktrace(const UInt* area)
{
	return IsSymbolised(area) ? reinterpret_cast<const char*>(area[0]) : nullptr;
}

} // namespace tarvo
