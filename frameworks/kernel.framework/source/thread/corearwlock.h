// The reader-index registry under the per-thread reader/writer locks: a lock
// is an index in a block of 512; every thread number has a 64-byte record of
// reader bits in every block, and every index its own writer spin word.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/lockservices.h"
#include "tarvo/system.h"

namespace tarvo
{

// 512 reader bits of one thread: index i is bit 7 - (i mod 8) of byte i / 8.
struct alignas(64) ReaderRecord
{
	std::atomic<UInt8> bytes[64];
};

struct ReaderIndexBlock
{
	static constexpr Int INDEX_COUNT = 512;

	struct Cell
	{
		std::atomic<UInt16> sequence;
		std::atomic<Int16> index;
	};

	// Grown only inside the reserve: readers use them without a lock.
	ReaderRecord* records;
	std::atomic<Int> recordCount;
	Int recordCapacity;
	void* recordStorage;
	// How the block and its records are given back.
	decltype(SystemMethodTable::Free) release;
	// The blocks kept by a reset because locks still use them.
	ReaderIndexBlock* nextRetained;
	Cell cells[INDEX_COUNT];
	// Padding keeps each position on a cache line of its own without asking
	// the allocator for more than its usual alignment.
	UInt8 beforeEnqueue[64];
	std::atomic<UInt16> enqueuePosition;
	UInt8 beforeDequeue[64];
	std::atomic<UInt16> dequeuePosition;
	UInt8 afterDequeue[64];
	std::atomic<UInt8> closed;
	Spinlock spinWords[INDEX_COUNT];

	// The next free index (first in, first out), or -1.
	Int16 TakeIndex();
	void ReturnIndex(Int16 index);
	Int GetFreeIndexCount() const { return UInt16(enqueuePosition.load() - dequeuePosition.load()); }
};

// Fills the lock record with a free index, from a new block when none is
// left; without any, the lock gets index -1 and is a plain spin lock.
void TakeReaderIndex(ARWLock* lock);
void ReturnReaderIndex(ARWLock* lock);
// Makes every open block cover the thread number; a block whose reserve is
// too small for it is closed.
void CoverThreadNumber(Int number);
// Frees every block none of whose indices is handed out and keeps the others,
// with no thread's record, until the process ends.
void ResetReaderIndexRegistry();

namespace internal
{
// For tests.
Int GetReaderRecordCount();
Int GetReaderIndexBlockCount();
ReaderIndexBlock* GetReaderIndexBlock(Int position);
ReaderIndexBlock* GetFallbackReaderIndexBlock();
} // namespace internal

} // namespace tarvo
