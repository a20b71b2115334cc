/*
 * Works out the size of a debug block, extracts type names and recognises intact blocks from a
 * bare data pointer. The layout in the header must match BlockSize, because FitsIn relies on it
 * before the end marker is read.
 */
#include "memory/debugblock.h"

#include <cstring>
#include <limits>

#include "memory/slotallocator.h"
#include "memory/slotcontainer.h"
#include "memory/systemallocator.h"

namespace tarvo
{

namespace
{

constexpr char TYPE_TAG[] = "[T =";
constexpr Int TYPE_TAG_LENGTH = Int(sizeof(TYPE_TAG)) - 1;
constexpr Int MAX_TYPE_NAME = 1023;

} // namespace

Int DebugBlock::BlockSize(Int n, Bool backtrace)
{
	const Int area = backtrace ? BACKTRACE_SIZE : 0;
	if (n < 0 || n > std::numeric_limits<Int>::max() - OVERHEAD - area)
		return 0;
	// 10 bytes take 89 rounded down to 88, or 216 with a backtrace area.
	return ((n + OVERHEAD) & ~Int(7)) + area;
}

TextSpan TypeNameOf(const char* typeText)
{
	if (!typeText)
		return {"", 0};
	const char* name = typeText;
	const char* end = nullptr;
	if (const char* tag = strstr(typeText, TYPE_TAG))
	{
		// For "[T = int]" the name starts at "int" and has length 3.
		name = tag + TYPE_TAG_LENGTH;
		// The blank after the tag.
		if (*name)
			++name;
		end = strchr(name, ']');
	}
	const Int length = end ? Int(end - name) : Int(strnlen(name, size_t(MAX_TYPE_NAME)));
	return {name, length < MAX_TYPE_NAME ? length : MAX_TYPE_NAME};
}

Bool IsIntactDebugBlock(const void* data)
{
	// A debug block's data has {0, 0} for a slot header and no system tag.
	const SlotHeader* header = SlotHeader::Of(data);
	if (header->Word(0) != 0 || header->Word(1) != 0 || SystemAllocator::IsSystemBlock(data))
		return false;
	DebugBlock* block = DebugBlock::Of(data);
	// The order matters: the end marker is located through the size, which must fit first.
	return block->FitsIn(SlotAllocatorBlockSize(block)) && block->MarkersAgree();
}

} // namespace tarvo
