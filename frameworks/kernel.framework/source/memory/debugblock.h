// What the debug allocator writes into every block it takes from its inner
// allocator: a 64-byte header, the caller's data, 0xBB padding up to the end
// marker and, on request, a backtrace area. The checks, the reports and the
// memory end read blocks through this layout.
#pragma once

#include "tarvo/sourcelocation.h"

namespace tarvo
{

struct DebugBlock
{
	// The markers are these keys XOR the type-text pointer.
	static constexpr UInt START_KEY = 0xdeadbeefdeadbeefull;
	static constexpr UInt END_KEY = 0xbeefdeadbeefdeadull;
	// start ^ end of every intact block, whatever its type text.
	static constexpr UInt MARKER_PAIR = START_KEY ^ END_KEY;
	static constexpr Int HEADER_SIZE = 64;
	// Header, data, padding and end marker take (n + OVERHEAD) rounded down to 8.
	static constexpr Int OVERHEAD = 79;
	static constexpr Int BACKTRACE_WORDS = 16;
	static constexpr Int BACKTRACE_SIZE = BACKTRACE_WORDS * Int(sizeof(UInt));
	// Return addresses kept in the area: one word is left for the ending 0.
	static constexpr Int BACKTRACE_FRAMES = BACKTRACE_WORDS - 1;
	// Set on the area's other words once its first word names the symbolised text.
	static constexpr UInt SYMBOLISED = UInt(1) << 63;
	static constexpr UInt8 FILL = 0x6d;
	static constexpr UInt8 PADDING = 0xBB;

	UInt startMarker;
	// The requested size n.
	UInt size;
	// The line in bits 0-23; bit 24: a backtrace area follows the end marker.
	UInt lineWord;
	const char* file;
	UInt unwritten[2];
	// Read as the slot header of the data: {0, 0} is neither a slot nor a large block.
	UInt zero[2];

	static DebugBlock* Of(const void* data)
	{
		return reinterpret_cast<DebugBlock*>(const_cast<char*>(static_cast<const char*>(data)) - HEADER_SIZE);
	}
	// Bytes of inner memory for n data bytes; 0 when that does not fit an Int.
	static Int BlockSize(Int n, Bool backtrace);
	static Int EndMarkerOffset(Int n) { return ((n + OVERHEAD) & ~Int(7)) - 8; }

	char* Data() { return reinterpret_cast<char*>(this) + HEADER_SIZE; }
	Int GetSize() const { return Int(size); }
	Int GetLine() const { return Int(lineWord & SourceLocation::LINE_MASK); }
	Bool HasBacktrace() const { return (lineWord & SourceLocation::EXTENDED) != 0; }
	const char* GetTypeText() const { return reinterpret_cast<const char*>(startMarker ^ START_KEY); }
	UInt& EndMarker() { return *reinterpret_cast<UInt*>(reinterpret_cast<char*>(this) + EndMarkerOffset(GetSize())); }
	UInt* BacktraceArea() { return &EndMarker() + 1; }
	// The size leaves the end marker (and area) inside `room` bytes of the
	// inner block; a negative room is no block at all.
	Bool FitsIn(Int room) const
	{
		const Int needed = BlockSize(GetSize(), HasBacktrace());
		return room >= 0 && needed != 0 && needed <= room;
	}
	// Call only on a block that FitsIn its room.
	Bool MarkersAgree() { return (startMarker ^ EndMarker()) == MARKER_PAIR; }
	// Both markers for a type text; the size must be written first.
	void SetMarkers(const char* typeText)
	{
		startMarker = reinterpret_cast<UInt>(typeText) ^ START_KEY;
		EndMarker() = reinterpret_cast<UInt>(typeText) ^ END_KEY;
	}
};

static_assert(sizeof(DebugBlock) == DebugBlock::HEADER_SIZE);

// The location the debug allocator makes when it records backtraces: a
// location with bit 24 in its line word and the allocating code's registers.
struct ExtendedSourceLocation
{
	SourceLocation location;
	const void* programCounter;
	const void* stackPointer;
	const void* framePointer;
};

// A text that is not terminated where it ends.
struct TextSpan
{
	const char* text;
	Int length;
};

// The type name of a type text: what follows "[T =" and one more character up
// to the next "]", else the whole text; at most 1023 characters; empty for none.
TextSpan TypeNameOf(const char* typeText);

// Whether a pointer is the data of a debug block whose markers agree and
// whose size fits the inner block that holds it (read after the debug
// allocators are gone; foreign pointers and slot blocks answer false).
Bool IsIntactDebugBlock(const void* data);

} // namespace tarvo
