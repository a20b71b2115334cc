// Heap copies of the texts that debug blocks point at (file names, type
// names, symbolised backtraces), kept until their allocator goes. They come
// from the C heap, never from a debug allocator. The owner's lock guards it.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class DebugTextStore
{
public:
	constexpr DebugTextStore() = default;
	~DebugTextStore() { FreeAll(); }
	DebugTextStore(const DebugTextStore&) = delete;
	DebugTextStore& operator=(const DebugTextStore&) = delete;

	// A terminated copy of the first `length` characters, kept here; null when
	// the heap is out.
	const char* Keep(const char* text, Int length);
	// Hands every text over; they stay where they are in memory.
	void MoveAllTo(DebugTextStore& other);
	void FreeAll();

private:
	// The text follows its node.
	struct Node
	{
		Node* next;
		char* Text() { return reinterpret_cast<char*>(this + 1); }
	};

	Node* _head = nullptr;
	Node* _tail = nullptr;
};

} // namespace tarvo
