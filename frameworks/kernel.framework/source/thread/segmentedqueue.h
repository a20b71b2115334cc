// The unbounded multi-producer, multi-consumer queue of the job system: bounded
// ring segments with a sequence number per cell. It carries non-null pointers
// and never owns them. Segments stay until the queue is cleared, so the steady
// state allocates nothing.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

// Where a queue's added segments (and a record pool's blocks) come from.
struct BlockMemory
{
	void* (*alloc)(Int size, const SourceLocation* location);
	void* (*realloc)(void* block, Int size, const SourceLocation* location);
	void (*free)(void* block);
};

// The C library's malloc, realloc and free.
void* CLibraryAlloc(Int size, const SourceLocation* location);
void* CLibraryRealloc(void* block, Int size, const SourceLocation* location);
void CLibraryFree(void* block);

// The system table's allocator (the default) and the C library.
extern const BlockMemory systemBlockMemory;
inline constexpr BlockMemory cLibraryBlockMemory{&CLibraryAlloc, &CLibraryRealloc, &CLibraryFree};

struct QueueCell
{
	std::atomic<UInt> sequence;
	std::atomic<void*> value;
};

static_assert(sizeof(QueueCell) == 16);

// One bounded ring; its cells follow the record. The positions and the first
// cell lie a cache line apart, so producers and consumers share no line even
// in blocks that are only 16-byte aligned.
struct QueueSegment
{
	static constexpr Int CACHE_LINE = 64;

	UInt mask = 0;
	// -1 for the segment inside the queue record, 0, 1, 2 ... for added ones.
	Int number = -1;
	char _gapBeforeEnqueue[CACHE_LINE - 2 * sizeof(UInt)];
	std::atomic<UInt> enqueuePosition{0};
	char _gapBeforeDequeue[CACHE_LINE - sizeof(UInt)];
	std::atomic<UInt> dequeuePosition{0};
	char _gapBeforeCells[CACHE_LINE - sizeof(UInt)];

	QueueCell* GetCells() { return reinterpret_cast<QueueCell*>(this + 1); }
	UInt GetCapacity() const { return mask + 1; }
	Int GetCount() const
	{
		return Int(enqueuePosition.load(std::memory_order_relaxed) - dequeuePosition.load(std::memory_order_relaxed));
	}
	// Empty positions and cell i numbered i.
	void Reset(UInt capacity);
};

static_assert(sizeof(QueueSegment) == 3 * QueueSegment::CACHE_LINE);

// A segment with its cells, for the segment inside a queue record.
template <Int CAPACITY>
struct FixedQueueSegment
{
	static_assert(CAPACITY >= 2 && (CAPACITY & (CAPACITY - 1)) == 0, "capacity must be a power of two");
	QueueSegment segment;
	QueueCell cells[CAPACITY];
};

class SegmentedQueue
{
public:
	// Segment pointers per directory block and directory blocks per queue.
	// Segment capacities double, so the 64 places outlast any address space.
	static constexpr Int BLOCK_SEGMENTS = 16;
	static constexpr Int DIRECTORY_BLOCKS = 4;
	static constexpr UInt MIN_ADDED_CAPACITY = 16;
	// Bounds up to this are counted in cells by CountUpTo.
	static constexpr Int CELL_COUNT_BOUND = 4;

	SegmentedQueue(const SegmentedQueue&) = delete;
	SegmentedQueue& operator=(const SegmentedQueue&) = delete;

	// False only when a new segment cannot be had.
	Bool Enqueue(void* value);
	// The oldest value, or null when the queue is empty.
	void* TryDequeue();
	// An estimate read without locks.
	Int ApproximateCount() const;
	// The values the consumers take next, counted from their end up to
	// `bound`: exact below it, at least `bound` otherwise, as far as an
	// estimate read without locks can be. A small bound reads the consumer
	// position and that many cells, not the producer position that every
	// enqueue writes: a producer that runs ahead of its consumer keeps its
	// lines. Larger bounds, and a count that reaches the end of the consumers'
	// segment, give ApproximateCount.
	Int CountUpTo(Int bound) const;
	// True when the cell the consumers take next is not filled and no later
	// segment is in use. It reads no producer position: a consumer polling
	// its empty queue then takes no line from the producer but the cell that
	// producer fills next.
	Bool LooksEmpty() const;
	// Frees the added segments (each must be empty) and resets the first one.
	void Clear();
	// A queue that still holds values is a stop; then Clear and the checks.
	void Destroy();

	Int GetSegmentCount() const { return _producerCounter.load(std::memory_order_relaxed) + 1; }
	// Held only while the consumer segment moves; an empty queue never takes it.
	Spinlock& GetConsumerLock() { return _consumerLock; }

protected:
	SegmentedQueue(QueueSegment* first, UInt capacity, const BlockMemory& memory);
	~SegmentedQueue() = default;

private:
	struct DirectoryBlock
	{
		std::atomic<QueueSegment*> segments[BLOCK_SEGMENTS];
	};

	QueueSegment* GetDirectorySegment(Int index) const;
	// Success also when another producer is adding one; the caller retries.
	Bool AddSegment(QueueSegment* full);
	void RewindConsumer();

	std::atomic<DirectoryBlock*> _directory[DIRECTORY_BLOCKS]{};
	std::atomic<QueueSegment*> _producerSegment;
	std::atomic<Int> _producerCounter{0};
	Spinlock _producerLock;
	std::atomic<QueueSegment*> _consumerSegment;
	std::atomic<Int> _consumerIndex{0};
	Spinlock _consumerLock;
	QueueSegment* _first;
	const BlockMemory* _memory;
};

// The storage of a first segment, constructed before the queue that uses it.
template <Int CAPACITY>
struct FirstSegmentHolder
{
	FixedQueueSegment<CAPACITY> _firstSegment;
};

// A queue whose first segment of FIRST_CAPACITY cells lives in the record.
template <Int FIRST_CAPACITY>
class InlineSegmentedQueue : private FirstSegmentHolder<FIRST_CAPACITY>, public SegmentedQueue
{
public:
	explicit InlineSegmentedQueue(const BlockMemory& memory = systemBlockMemory)
		: SegmentedQueue(&this->_firstSegment.segment, FIRST_CAPACITY, memory)
	{
	}
	~InlineSegmentedQueue() = default;
};

// The typed front of a queue of pointers to T.
template <typename T, Int FIRST_CAPACITY>
class PointerQueue : private InlineSegmentedQueue<FIRST_CAPACITY>
{
	using Base = InlineSegmentedQueue<FIRST_CAPACITY>;

public:
	explicit PointerQueue(const BlockMemory& memory = systemBlockMemory) : Base(memory) {}

	Bool Enqueue(T* value) { return Base::Enqueue(value); }
	T* TryDequeue() { return static_cast<T*>(Base::TryDequeue()); }
	using Base::ApproximateCount;
	using Base::CountUpTo;
	using Base::LooksEmpty;
	using Base::Clear;
	using Base::Destroy;
	using Base::GetConsumerLock;
	using Base::GetSegmentCount;
};

} // namespace tarvo
