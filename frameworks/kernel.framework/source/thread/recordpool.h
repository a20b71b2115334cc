// A never-shrinking store of fixed-size records with a lock-free queue of the
// released ones. New records are handed out in block order; a record goes back
// to memory only when the pool is destroyed.
#pragma once

#include <atomic>
#include <new>

#include "tarvo/apibase.h"
#include "tarvo/debugoutput.h"
#include "tarvo/spinlock.h"
#include "thread/segmentedqueue.h"

namespace tarvo
{

// RECORD is default-constructed into its empty state when first handed out.
template <typename RECORD, Int BLOCK_RECORDS, Int FREE_CAPACITY>
class RecordPool
{
public:
	explicit RecordPool(const BlockMemory& memory = systemBlockMemory) : _memory(&memory), _free(memory) {}
	~RecordPool() { Destroy(); }
	RecordPool(const RecordPool&) = delete;
	RecordPool& operator=(const RecordPool&) = delete;

	// A released record, else the next new one; null when out of memory.
	RECORD* Acquire()
	{
		if (RECORD* record = _free.TryDequeue())
			return record;
		ScopedLock<Spinlock> lock(_lock);
		if (_used == BLOCK_RECORDS * _blockCount && !AddBlock())
			return nullptr;
		RECORD* record = new (&_blocks[_used / BLOCK_RECORDS][_used % BLOCK_RECORDS]) RECORD();
		++_used;
		return record;
	}

	// False only when the free queue cannot take the record.
	Bool Release(RECORD* record) { return _free.Enqueue(record); }

	// Calls visit(record) for every record handed out so far, in block order.
	template <typename VISIT>
	void ForEachRecord(VISIT visit)
	{
		for (Int i = 0; i < _used; ++i)
			visit(&_blocks[i / BLOCK_RECORDS][i % BLOCK_RECORDS]);
	}

	// Empties the free queue, destroys every record and frees the blocks.
	void Destroy()
	{
		_generation.fetch_add(1);
		while (_free.TryDequeue())
		{
		}
		_free.Destroy();
		for (Int i = 0; i < _used; ++i)
			_blocks[i / BLOCK_RECORDS][i % BLOCK_RECORDS].~RECORD();
		for (Int i = 0; i < _blockCount; ++i)
			_memory->free(_blocks[i]);
		if (_blocks)
			_memory->free(_blocks);
		TARVO_ASSERT_MESSAGE(!_lock.IsLocked(), "The Spinlock is still set while being destructed.");
		_blocks = nullptr;
		_blockCount = 0;
		_blockCapacity = 0;
		_used = 0;
	}

	Int GetRecordCount() const { return _used; }
	// Changes with every Destroy: records kept outside the pool from an older
	// generation are gone.
	UInt GetGeneration() const { return _generation.load(std::memory_order_relaxed); }
	Int ApproximateFreeCount() const { return _free.ApproximateCount(); }

private:
	Bool AddBlock()
	{
		if (_blockCount == _blockCapacity)
		{
			const Int capacity = _blockCapacity ? _blockCapacity * 2 : 16;
			auto* blocks = static_cast<RECORD**>(_memory->realloc(_blocks, capacity * Int(sizeof(RECORD*)), TARVO_SOURCE_LOCATION));
			if (!blocks)
				return false;
			_blocks = blocks;
			_blockCapacity = capacity;
		}
		auto* block = static_cast<RECORD*>(_memory->alloc(Int(sizeof(RECORD)) * BLOCK_RECORDS, TARVO_SOURCE_LOCATION));
		if (!block)
			return false;
		_blocks[_blockCount++] = block;
		return true;
	}

	Spinlock _lock;
	RECORD** _blocks = nullptr;
	Int _blockCount = 0;
	Int _blockCapacity = 0;
	Int _used = 0;
	std::atomic<UInt> _generation{0};
	const BlockMemory* _memory;
	PointerQueue<RECORD, FREE_CAPACITY> _free;
};

} // namespace tarvo
