#include "thread/corearwlock.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "tarvo/debugoutput.h"
#include "thread/corethreadcontext.h"

namespace tarvo
{

Int16 ReaderIndexBlock::TakeIndex()
{
	for (;;)
	{
		UInt16 position = dequeuePosition.load();
		Cell& cell = cells[position % INDEX_COUNT];
		const Int16 ahead = Int16(UInt16(cell.sequence.load() - UInt16(position + 1)));
		if (ahead < 0)
			return -1;
		if (ahead == 0 && dequeuePosition.compare_exchange_strong(position, UInt16(position + 1)))
		{
			const Int16 index = cell.index.load();
			cell.sequence.store(UInt16(position + INDEX_COUNT));
			return index;
		}
	}
}

void ReaderIndexBlock::ReturnIndex(Int16 index)
{
	for (;;)
	{
		UInt16 position = enqueuePosition.load();
		Cell& cell = cells[position % INDEX_COUNT];
		const Int16 ahead = Int16(UInt16(cell.sequence.load() - position));
		// A full ring cannot happen while every index is handed out once.
		if (ahead < 0)
			return;
		if (ahead == 0 && enqueuePosition.compare_exchange_strong(position, UInt16(position + 1)))
		{
			cell.index.store(index);
			cell.sequence.store(UInt16(position + 1));
			return;
		}
	}
}

namespace
{

constexpr Int MINIMUM_RECORD_COUNT = 64;
constexpr Int BLOCK_ARRAY_STEP = 256;

void InitEmptyBlock(ReaderIndexBlock* block)
{
	block->records = nullptr;
	block->recordCount.store(0);
	block->recordCapacity = 0;
	block->recordStorage = nullptr;
	block->nextRetained = nullptr;
	for (Int i = 0; i < ReaderIndexBlock::INDEX_COUNT; ++i)
		block->cells[i].sequence.store(UInt16(i));
	block->enqueuePosition.store(0);
	block->dequeuePosition.store(0);
	block->closed.store(0);
}

// Reports each spin word still set.
void CheckSpinWords(ReaderIndexBlock* block)
{
	for (Spinlock& word : block->spinWords)
		TARVO_ASSERT_MESSAGE(!word.IsLocked(), "The Spinlock is still set while being destructed.");
}

void DestroyBlock(ReaderIndexBlock* block)
{
	const auto release = block->release;
	if (block->recordStorage)
		release(block->recordStorage);
	block->~ReaderIndexBlock();
	release(block);
}

struct Registry
{
	Spinlock lock;
	// How many thread numbers every open block covers.
	std::atomic<Int> recordCount{0};
	// Blocks in creation order; a block never moves, the array of pointers may.
	ReaderIndexBlock** blocks = nullptr;
	Int blockCount = 0;
	Int blockCapacity = 0;
	decltype(SystemMethodTable::Free) releaseBlocks{};
	std::atomic<ReaderIndexBlock*> current{nullptr};
	ReaderIndexBlock* retained = nullptr;
	// Stands for the absence of an index: it never has records.
	ReaderIndexBlock fallback;

	Registry()
	{
		InitEmptyBlock(&fallback);
		fallback.closed.store(1);
	}

	// The process ends: what a reset kept, and whatever no reset freed.
	~Registry()
	{
		TARVO_ASSERT_MESSAGE(!lock.IsLocked(), "The Spinlock is still set while being destructed.");
		CheckSpinWords(&fallback);
		while (ReaderIndexBlock* block = retained)
		{
			retained = block->nextRetained;
			DestroyBlock(block);
		}
		for (Int i = 0; i < blockCount; ++i)
			DestroyBlock(blocks[i]);
		if (blocks)
			releaseBlocks(blocks);
	}
};

Registry registry;

// Under the registry lock: a new block whose records cover the count, at the
// end of the array; null (nothing changed) when memory is short.
ReaderIndexBlock* CreateBlockLocked()
{
	if (registry.blockCount == registry.blockCapacity)
	{
		const Int grown = registry.blockCapacity + BLOCK_ARRAY_STEP;
		void* moved = registry.blocks ? systemMethodTable.Realloc(registry.blocks, grown * Int(sizeof(void*)), TARVO_SOURCE_LOCATION)
									  : systemMethodTable.Alloc(grown * Int(sizeof(void*)), TARVO_SOURCE_LOCATION);
		if (!moved)
			return nullptr;
		registry.blocks = static_cast<ReaderIndexBlock**>(moved);
		registry.blockCapacity = grown;
		registry.releaseBlocks = systemMethodTable.Free;
	}
	// The first block covers at least twice the workers; numbers announced
	// before it raise that.
	Int count = registry.recordCount.load();
	if (registry.blockCount == 0)
		count = std::max({count, MINIMUM_RECORD_COUNT, 2 * GetWorkerCount()});
	const Int capacity = (std::max(ReaderIndexBlock::INDEX_COUNT, count) + 15) / 16 * 16;
	void* memory = systemMethodTable.Alloc(sizeof(ReaderIndexBlock), TARVO_SOURCE_LOCATION);
	if (!memory)
		return nullptr;
	// One more record's room to align them to cache lines.
	void* storage = systemMethodTable.AllocClear((capacity + 1) * Int(sizeof(ReaderRecord)), TARVO_SOURCE_LOCATION);
	if (!storage)
	{
		systemMethodTable.Free(memory);
		return nullptr;
	}
	auto* block = new (memory) ReaderIndexBlock();
	InitEmptyBlock(block);
	block->release = systemMethodTable.Free;
	block->recordStorage = storage;
	const UInt aligned = (reinterpret_cast<UInt>(storage) + sizeof(ReaderRecord) - 1) & ~UInt(sizeof(ReaderRecord) - 1);
	block->records = reinterpret_cast<ReaderRecord*>(aligned);
	block->recordCapacity = capacity;
	block->recordCount.store(count);
	for (Int i = 0; i < ReaderIndexBlock::INDEX_COUNT; ++i)
		block->ReturnIndex(Int16(i));
	registry.recordCount.store(count);
	registry.blocks[registry.blockCount++] = block;
	return block;
}

Int16 TakeIndexLocked(ReaderIndexBlock** from)
{
	for (Int i = 0; i < registry.blockCount; ++i)
	{
		ReaderIndexBlock* block = registry.blocks[i];
		if (block->closed.load())
			continue;
		const Int16 index = block->TakeIndex();
		if (index >= 0)
		{
			*from = block;
			return index;
		}
	}
	ReaderIndexBlock* block = CreateBlockLocked();
	*from = block;
	return block ? block->TakeIndex() : Int16(-1);
}

// Under the registry lock: destroys a block none of whose indices is handed
// out; keeps any other, without records, for the locks that point into it.
void RetireBlockLocked(ReaderIndexBlock* block)
{
	if (block->GetFreeIndexCount() == ReaderIndexBlock::INDEX_COUNT)
	{
		DestroyBlock(block);
		return;
	}
	// With no record left its locks work through their spin words.
	block->closed.store(1);
	block->recordCount.store(0);
	block->nextRetained = registry.retained;
	registry.retained = block;
}

} // namespace

void TakeReaderIndex(ARWLock* lock)
{
	ReaderIndexBlock* block = registry.current.load();
	Int16 index = block && !block->closed.load() ? block->TakeIndex() : Int16(-1);
	if (index < 0)
	{
		ScopedLock<Spinlock> guard(registry.lock);
		index = TakeIndexLocked(&block);
		registry.current.store(block);
	}
	if (index < 0)
	{
		lock->block = &registry.fallback;
		lock->index = -1;
		// The four bytes from the byte offset on, zeroed.
		lock->spinWord = new (reinterpret_cast<char*>(lock) + offsetof(ARWLock, byteOffset)) Spinlock();
		return;
	}
	lock->block = block;
	lock->index = index;
	lock->byteOffset = UInt16(index / 8);
	lock->mask = UInt8(0x80 >> (index % 8));
	lock->inverseMask = UInt8(~lock->mask);
	lock->spinWord = &block->spinWords[index];
}

void ReturnReaderIndex(ARWLock* lock)
{
	if (lock->index != -1)
		lock->block->ReturnIndex(lock->index);
}

void CoverThreadNumber(Int number)
{
	ScopedLock<Spinlock> guard(registry.lock);
	if (number < registry.recordCount.load())
		return;
	const Int count = number / 8 * 8 + 8;
	registry.recordCount.store(count);
	for (Int i = 0; i < registry.blockCount; ++i)
	{
		ReaderIndexBlock* block = registry.blocks[i];
		if (block->closed.load())
			continue;
		// The records are zeroed up to the reserve when the block is made.
		if (block->recordCapacity >= count)
			block->recordCount.store(count);
		else
			block->closed.store(1);
	}
}

void ResetReaderIndexRegistry()
{
	ScopedLock<Spinlock> guard(registry.lock);
	registry.current.store(nullptr);
	// Blocks an earlier reset kept go once their locks have all been freed.
	ReaderIndexBlock* kept = registry.retained;
	registry.retained = nullptr;
	while (ReaderIndexBlock* block = kept)
	{
		kept = block->nextRetained;
		RetireBlockLocked(block);
	}
	for (Int i = 0; i < registry.blockCount; ++i)
	{
		CheckSpinWords(registry.blocks[i]);
		RetireBlockLocked(registry.blocks[i]);
	}
	if (registry.blocks)
		registry.releaseBlocks(registry.blocks);
	registry.blocks = nullptr;
	registry.blockCount = 0;
	registry.blockCapacity = 0;
	registry.recordCount.store(0);
}

namespace internal
{

Int GetReaderRecordCount()
{
	return registry.recordCount.load();
}

Int GetReaderIndexBlockCount()
{
	return registry.blockCount;
}

ReaderIndexBlock* GetReaderIndexBlock(Int position)
{
	return registry.blocks[position];
}

ReaderIndexBlock* GetFallbackReaderIndexBlock()
{
	return &registry.fallback;
}

} // namespace internal

} // namespace tarvo
