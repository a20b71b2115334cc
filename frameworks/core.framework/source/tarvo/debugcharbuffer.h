// The character buffer in which debug output assembles a line: 2048 bytes of
// its own, then the C heap, so that it works before the allocators exist.
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"

namespace tarvo
{

class DebugCharBuffer
{
public:
	static constexpr Int INLINE_CAPACITY = 2048;

	// The capacity after growing by `added` bytes: 2048 while that suffices,
	// else half as much again (the added count alone from an empty buffer), in
	// multiples of 16 and never below 2048.
	static Int GetGrownCapacity(Int capacity, Int added);

	DebugCharBuffer() = default;
	~DebugCharBuffer();
	DebugCharBuffer(const DebugCharBuffer&) = delete;
	DebugCharBuffer& operator=(const DebugCharBuffer&) = delete;

	// Room for `added` more bytes: exactly that much when asked, else by the
	// growth rule. False, with the contents kept, when the heap refuses.
	[[nodiscard]] Bool MakeRoom(Int added, Bool exact);
	// The caller made room first.
	void Append(const char* text, Int length);

	const char* GetData() const { return _data; }
	Int GetCount() const { return _count; }
	Int GetCapacity() const { return _capacity; }
	Bool IsInline() const { return _data == _inline; }

private:
	char _inline[INLINE_CAPACITY];
	Bool _inlineInUse = true;
	char* _data = _inline;
	Int _count = 0;
	Int _capacity = INLINE_CAPACITY;
};

namespace internal
{
// Where the buffer takes heap memory (the C runtime's realloc); tests replace
// it to make growing fail.
extern void* (*debugBufferRealloc)(void* block, size_t size);
} // namespace internal

} // namespace tarvo
