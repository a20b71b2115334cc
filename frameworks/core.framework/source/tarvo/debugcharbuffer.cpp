/*
 * Grows a line buffer from inline storage to the C heap; callers pair each Append with an earlier
 * MakeRoom, since Append checks no bounds.
 */
#include "tarvo/debugcharbuffer.h"

#include <cstdlib>
#include <cstring>

namespace tarvo
{

namespace internal
{
void* (*debugBufferRealloc)(void* block, size_t size) = &realloc;
} // namespace internal

Int DebugCharBuffer::GetGrownCapacity(Int capacity, Int added)
{
	if (capacity + added <= INLINE_CAPACITY)
		return INLINE_CAPACITY;
	// From 2048 with 100 added: 2148 * 3 / 2 = 3222, rounded up to 3232.
	const Int grown = capacity == 0 ? added : (capacity + added) * 3 / 2;
	const Int rounded = (grown + 15) & ~Int(15);
	return rounded < INLINE_CAPACITY ? INLINE_CAPACITY : rounded;
}

DebugCharBuffer::~DebugCharBuffer()
{
	if (!_inlineInUse)
		free(_data);
}

Bool DebugCharBuffer::MakeRoom(Int added, Bool exact)
{
	const Int needed = _count + added;
	if (needed <= _capacity)
		return true;
	const Int capacity = exact ? needed : GetGrownCapacity(_capacity, added);
	// The inline array is no heap block, so null makes realloc allocate afresh; on failure the old
	// block stays valid.
	char* data = static_cast<char*>(internal::debugBufferRealloc(_inlineInUse ? nullptr : _data, size_t(capacity)));
	if (!data)
		return false;
	if (_inlineInUse)
		memcpy(data, _inline, size_t(_count));
	_data = data;
	_inlineInUse = false;
	_capacity = capacity;
	return true;
}

void DebugCharBuffer::Append(const char* text, Int length)
{
	memcpy(_data + _count, text, size_t(length));
	_count += length;
}

} // namespace tarvo
