/*
 * Passes pointers through ring segments in which a sequence number per cell tells whether it is
 * free or filled, so producers and consumers claim cells by compare-and-exchange on two positions.
 * When a segment is full, AddSegment links a larger one, and TryDequeue moves on to it once the
 * older one is drained. Spinlocks cover only the adding of segments and the moves of the consumer
 * segment. Clear and Destroy need a queue that no other thread is using.
 */
#include "thread/segmentedqueue.h"

#include <cstdlib>
#include <new>

#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/prefetch.h"
#include "tarvo/system.h"

namespace tarvo
{

void QueueSegment::Reset(UInt capacity)
{
	// Works for powers of two only: capacity 16 gives mask 15, and position 18 falls on cell 2.
	mask = capacity - 1;
	enqueuePosition.store(0, std::memory_order_relaxed);
	dequeuePosition.store(0, std::memory_order_relaxed);
	QueueCell* cells = GetCells();
	for (UInt i = 0; i < capacity; ++i)
	{
		// A cell is free for position p when its sequence is p, and filled when it is p + 1. With
		// capacity 4, cell 1 goes from 1 to 2 when filled and to 5 when emptied.
		cells[i].sequence.store(i, std::memory_order_relaxed);
		cells[i].value.store(nullptr, std::memory_order_relaxed);
	}
}

namespace
{

void* SystemAlloc(Int size, const SourceLocation* location)
{
	return systemMethodTable.Alloc(size, location);
}

void* SystemRealloc(void* block, Int size, const SourceLocation* location)
{
	return systemMethodTable.Realloc(block, size, location);
}

void SystemFree(void* block)
{
	systemMethodTable.Free(block);
}

} // namespace

void* CLibraryAlloc(Int size, const SourceLocation*)
{
	return malloc(size_t(size));
}

void* CLibraryRealloc(void* block, Int size, const SourceLocation*)
{
	return realloc(block, size_t(size));
}

void CLibraryFree(void* block)
{
	free(block);
}

// Initialized at compile time, so queues built by static constructors elsewhere can already use
// it.
constinit const BlockMemory systemBlockMemory{&SystemAlloc, &SystemRealloc, &SystemFree};

SegmentedQueue::SegmentedQueue(QueueSegment* first, UInt capacity, const BlockMemory& memory)
	: _producerSegment(first), _consumerSegment(first), _first(first), _memory(&memory)
{
	new (first) QueueSegment();
	first->number = -1;
	first->Reset(capacity);
}

// The index must be below the producer counter; the directory block is not checked for null.
QueueSegment* SegmentedQueue::GetDirectorySegment(Int index) const
{
	DirectoryBlock* block = _directory[index / BLOCK_SEGMENTS].load();
	return block->segments[index % BLOCK_SEGMENTS].load();
}

Bool SegmentedQueue::Enqueue(void* value)
{
	CpuYield backOff;
	for (;;)
	{
		QueueSegment* segment = _producerSegment.load();
		// The position and the cell are read, then written: choosers read the
		// position for a thread's load, and the consumer polls the cell.
		PrefetchForOwnership(&segment->enqueuePosition);
		UInt position = segment->enqueuePosition.load();
		QueueCell& cell = segment->GetCells()[position & segment->mask];
		PrefetchForOwnership(&cell);
		const UInt sequence = cell.sequence.load();
		if (sequence == position)
		{
			if (!segment->enqueuePosition.compare_exchange_weak(position, position + 1))
				continue;
			cell.value.store(value, std::memory_order_relaxed);
			// Not release only: the producer reads the consumer's wake state next,
			// and a consumer that re-armed it reads this cell; a weaker store
			// could let both miss the other and the consumer sleep past its job.
			cell.sequence.store(position + 1);
			// A producer that claimed a cell of a segment that has meanwhile been
			// left behind makes the consumers look from the start again.
			if (_producerSegment.load() != segment && segment->GetCount() != 0)
				RewindConsumer();
			return true;
		}
		// Another producer took this position after it was read. A smaller sequence instead means
		// the cell still holds a value from the previous lap, so the ring is full.
		if (sequence > position)
			continue;
		if (!AddSegment(segment))
			return false;
		// Another producer may be adding the segment.
		backOff.Step();
	}
}

void SegmentedQueue::RewindConsumer()
{
	ScopedLock<Spinlock> lock(_consumerLock);
	_consumerSegment.store(_first);
	// Index 0 is the first added segment, the one to visit after the inline one.
	_consumerIndex.store(0);
}

Bool SegmentedQueue::AddSegment(QueueSegment* full)
{
	if (!_producerLock.TryLock())
		return true;
	Bool added = true;
	// Checked again under the lock: if another producer has already replaced the full segment,
	// there is nothing to add and the caller retries.
	if (_producerSegment.load() == full)
	{
		added = false;
		const Int number = _producerCounter.load();
		const Int blockIndex = number / BLOCK_SEGMENTS;
		// A first segment of 4 cells would give 8, which is raised to 16; the next ones get 32 and
		// 64.
		UInt capacity = full->GetCapacity() * 2;
		if (capacity < MIN_ADDED_CAPACITY)
			capacity = MIN_ADDED_CAPACITY;
		QueueSegment* segment = nullptr;
		// Segment number 64 would need a fifth directory block, so it counts as a failure like
		// lack of memory.
		if (blockIndex < DIRECTORY_BLOCKS)
			segment = static_cast<QueueSegment*>(_memory->alloc(Int(sizeof(QueueSegment) + capacity * sizeof(QueueCell)), TARVO_SOURCE_LOCATION));
		if (segment)
		{
			new (segment) QueueSegment();
			segment->number = number;
			segment->Reset(capacity);
			DirectoryBlock* block = _directory[blockIndex].load();
			if (!block)
			{
				block = static_cast<DirectoryBlock*>(_memory->alloc(sizeof(DirectoryBlock), TARVO_SOURCE_LOCATION));
				if (block)
				{
					new (block) DirectoryBlock();
					_directory[blockIndex].store(block);
				}
			}
			if (block)
			{
				// The order matters: the place is filled before the counter covers it, so a
				// consumer that sees the new counter finds a finished segment.
				block->segments[number % BLOCK_SEGMENTS].store(segment);
				_producerCounter.store(number + 1);
				_producerSegment.store(segment);
				added = true;
			}
			else
			{
				TARVO_ASSERT_MESSAGE(segment->GetCount() == 0, "Queue is not empty");
				segment->~QueueSegment();
				_memory->free(segment);
			}
		}
	}
	_producerLock.Unlock();
	return added;
}

void* SegmentedQueue::TryDequeue()
{
	CpuYield backOff;
	for (;;)
	{
		QueueSegment* segment = _consumerSegment.load();
		UInt position = segment->dequeuePosition.load();
		QueueCell& cell = segment->GetCells()[position & segment->mask];
		// The signed distance is 1 for a filled cell and 0 or less for one not filled yet. At
		// position 5 with capacity 4, a sequence of 9 gives 4: another consumer has been here, so
		// the position is read again.
		const Int difference = Int(cell.sequence.load() - position);
		if (difference == 1)
		{
			if (!segment->dequeuePosition.compare_exchange_weak(position, position + 1))
				continue;
			void* value = cell.value.load(std::memory_order_relaxed);
			// This is position plus capacity, the number the next lap's producer waits for. It is
			// stored after the value is read, since that producer may overwrite the cell at once.
			cell.sequence.store(position + segment->mask + 1, std::memory_order_release);
			return value;
		}
		if (difference > 1)
			continue;
		if (segment == _producerSegment.load())
			return nullptr;
		if (!_consumerLock.TryLock())
		{
			backOff.Step();
			continue;
		}
		// Equal positions mean no producer has claimed a cell here that is still unfilled. Moving
		// on without this check could leave its value behind.
		if (_consumerSegment.load() == segment && segment->enqueuePosition.load() == segment->dequeuePosition.load())
		{
			const Int index = _consumerIndex.load();
			if (index < _producerCounter.load())
			{
				_consumerSegment.store(GetDirectorySegment(index));
				_consumerIndex.store(index + 1);
			}
		}
		_consumerLock.Unlock();
	}
}

Int SegmentedQueue::ApproximateCount() const
{
	// The segment pointers are read with acquire: a segment seen is a segment built.
	Int count = _consumerSegment.load()->GetCount();
	const Int end = _producerCounter.load();
	for (Int index = _consumerIndex.load(); index < end; ++index)
		count += GetDirectorySegment(index)->GetCount();
	return count;
}

Int SegmentedQueue::CountUpTo(Int bound) const
{
	if (bound > CELL_COUNT_BOUND)
		return ApproximateCount();
	QueueSegment* segment = _consumerSegment.load();
	const UInt position = segment->dequeuePosition.load();
	// A bound above the capacity ends by itself: with both cells of a 2-cell ring filled, the
	// third look finds p + 1 where p + 3 would be needed.
	Int count = 0;
	// 1: filled and not taken yet.
	while (count < bound && segment->GetCells()[(position + UInt(count)) & segment->mask].sequence.load() - (position + UInt(count)) == 1)
		++count;
	// The run of filled cells ended early, but more values may lie in later segments.
	if (count < bound && segment != _producerSegment.load())
		return ApproximateCount();
	return count;
}

Bool SegmentedQueue::LooksEmpty() const
{
	QueueSegment* segment = _consumerSegment.load();
	const UInt position = segment->dequeuePosition.load();
	const QueueCell& cell = segment->GetCells()[position & segment->mask];
	// 1: filled; more: taken meanwhile, and the position read is behind.
	if (Int(cell.sequence.load() - position) > 0)
		return false;
	return segment == _producerSegment.load();
}

void SegmentedQueue::Clear()
{
	const Int count = _producerCounter.load();
	for (Int index = 0; index < count; ++index)
	{
		QueueSegment* segment = GetDirectorySegment(index);
		TARVO_ASSERT_MESSAGE(segment->GetCount() == 0, "Queue is not empty");
		segment->~QueueSegment();
		_memory->free(segment);
	}
	// The blocks go after the segments, because GetDirectorySegment reads the segment pointers
	// from them.
	for (std::atomic<DirectoryBlock*>& block : _directory)
	{
		if (DirectoryBlock* old = block.exchange(nullptr))
			_memory->free(old);
	}
	_first->Reset(_first->GetCapacity());
	_producerSegment.store(_first);
	_consumerSegment.store(_first);
	_producerCounter.store(0);
	_consumerIndex.store(0);
}

void SegmentedQueue::Destroy()
{
	if (ApproximateCount() != 0)
		TARVO_STOP("Stop");
	Clear();
	TARVO_ASSERT_MESSAGE(_first->GetCount() == 0, "Queue is not empty");
	TARVO_ASSERT_MESSAGE(!_producerLock.IsLocked() && !_consumerLock.IsLocked(), "The Spinlock is still set while being destructed.");
}

} // namespace tarvo
