// The client table of "tarvo.LockServices#1" (tarvo/coreclienttables.h) and
// the records its two lock families work on: queued locks, whose holder runs
// the functions handed to the lock, and reader/writer locks whose readers set
// one bit in a cache line of their own thread.
#pragma once

#include <cstddef>

#include "tarvo/coreclienttables.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

struct ReaderIndexBlock;

// A reader/writer lock: a reader index in a block, filled by InitARWLock.
struct ARWLock
{
	ReaderIndexBlock* block;
	// -1: the lock got no index and is a plain spin lock.
	Int16 index;
	// Without an index these four bytes, zeroed, are the lock's spin word.
	alignas(4) UInt16 byteOffset;
	UInt8 mask;
	UInt8 inverseMask;
	Spinlock* spinWord;
};

static_assert(offsetof(ARWLock, byteOffset) % 4 == 0 && offsetof(ARWLock, inverseMask) == offsetof(ARWLock, byteOffset) + 3);

// What the construct function of EnqueueLocked fills in: the callable built in
// `room`, and the function the lock's holder calls with `argument`.
struct QueuedLockCall
{
	static constexpr Int ROOM_SIZE = 256;

	void (*function)(void* argument);
	void* argument;
	alignas(16) UInt8 room[ROOM_SIZE];
};

} // namespace tarvo
