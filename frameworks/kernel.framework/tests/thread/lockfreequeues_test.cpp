// The segmented queue, the work-stealing deque, the record pool and the
// spread counter on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "memory/memorytestsupport.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "thread/recordpool.h"
#include "thread/segmentedqueue.h"
#include "thread/spreadcounter.h"
#include "thread/workstealingdeque.h"

namespace tarvo
{
namespace
{

void* Value(UInt i)
{
	return reinterpret_cast<void*>((i + 1) * 8);
}

class LockFreeQueues : public ::testing::Test
{
protected:
	testkit::TestSystemMethodTable _system;
};

TEST_F(LockFreeQueues, ASeventeenthValueAddsASegmentOfThirtyTwoCells)
{
	InlineSegmentedQueue<16> queue;
	for (UInt i = 0; i < 16; ++i)
		ASSERT_TRUE(queue.Enqueue(Value(i)));
	EXPECT_EQ(queue.GetSegmentCount(), 1);
	const Int before = _system.GetAllocationCount();
	ASSERT_TRUE(queue.Enqueue(Value(16)));
	EXPECT_EQ(queue.GetSegmentCount(), 2);
	EXPECT_EQ(queue.ApproximateCount(), 17);
	// The segment (header and 32 cells) and one directory block.
	EXPECT_EQ(_system.GetAllocationCount() - before, 2);
	// 31 more values fit into the added segment without another one.
	for (UInt i = 17; i < 48; ++i)
		ASSERT_TRUE(queue.Enqueue(Value(i)));
	EXPECT_EQ(queue.GetSegmentCount(), 2);
	for (UInt i = 0; i < 48; ++i)
	{
		ASSERT_EQ(queue.TryDequeue(), Value(i)) << i;
		EXPECT_EQ(queue.ApproximateCount(), Int(47 - i));
	}
	EXPECT_EQ(queue.TryDequeue(), nullptr);
	queue.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(LockFreeQueues, AnEmptyQueueAnswersWithoutTakingALock)
{
	InlineSegmentedQueue<16> queue;
	// With the consumer lock held, a dequeue that wanted it would spin forever.
	queue.GetConsumerLock().Lock();
	EXPECT_EQ(queue.TryDequeue(), nullptr);
	ASSERT_TRUE(queue.Enqueue(Value(1)));
	EXPECT_EQ(queue.TryDequeue(), Value(1));
	EXPECT_EQ(queue.TryDequeue(), nullptr);
	queue.GetConsumerLock().Unlock();
	queue.Destroy();
}

// Values added (positive) and taken (negative), in order: around the first
// segment's ring, into added segments, out of a drained segment while the
// next holds values, and through two more added segments. `check` sees the
// queue and its count after each value.
template <typename CHECK>
void WalkThroughSegments(InlineSegmentedQueue<16>& queue, CHECK check)
{
	Int count = 0;
	UInt enqueued = 0;
	UInt dequeued = 0;
	for (const Int step : {1, -1, 16, -15, 20, -5, -16, 40, -40, 100, -99, -1})
	{
		for (Int i = 0; i < (step > 0 ? step : -step); ++i)
		{
			if (step > 0)
			{
				ASSERT_TRUE(queue.Enqueue(Value(enqueued++)));
				++count;
			}
			else
			{
				ASSERT_EQ(queue.TryDequeue(), Value(dequeued++));
				--count;
			}
			check(count);
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
	EXPECT_EQ(queue.TryDequeue(), nullptr);
}

// A polling consumer asks LooksEmpty before it takes: a value in a later
// segment counts while the segment it reads from is drained.
TEST_F(LockFreeQueues, LooksEmptyOnlyWhenNoValueIsLeftInAnySegment)
{
	InlineSegmentedQueue<16> queue;
	WalkThroughSegments(queue, [&](Int count) { ASSERT_EQ(queue.LooksEmpty(), count == 0) << count << " left"; });
	queue.Destroy();
}

// Counted from the consumers' end, in cells up to a small bound and by the
// positions beyond: exact below the bound, at least the bound otherwise,
// also where the values continue in a later segment.
TEST_F(LockFreeQueues, CountUpToIsExactBelowItsBound)
{
	InlineSegmentedQueue<16> queue;
	WalkThroughSegments(queue, [&](Int count) {
		for (const Int bound : {Int(1), Int(2), SegmentedQueue::CELL_COUNT_BOUND, SegmentedQueue::CELL_COUNT_BOUND + 1, Int(1000)})
		{
			const Int counted = queue.CountUpTo(bound);
			ASSERT_EQ(std::min(counted, bound), std::min(count, bound)) << "bound " << bound << ", " << count << " left";
			ASSERT_LE(counted, count) << "bound " << bound;
		}
	});
	queue.Destroy();
}

TEST_F(LockFreeQueues, DrainedSegmentsAreReusedWithoutAllocating)
{
	InlineSegmentedQueue<16> queue;
	for (UInt i = 0; i < 100; ++i)
		ASSERT_TRUE(queue.Enqueue(Value(i)));
	for (UInt i = 0; i < 100; ++i)
		ASSERT_EQ(queue.TryDequeue(), Value(i));
	const Int before = _system.GetAllocationCount();
	for (int round = 0; round < 50; ++round)
	{
		for (UInt i = 0; i < 40; ++i)
			ASSERT_TRUE(queue.Enqueue(Value(i)));
		for (UInt i = 0; i < 40; ++i)
			ASSERT_EQ(queue.TryDequeue(), Value(i));
	}
	EXPECT_EQ(_system.GetAllocationCount(), before);
	queue.Destroy();
}

TEST_F(LockFreeQueues, AFailedSegmentAllocationRefusesTheValueAndKeepsTheOthers)
{
	InlineSegmentedQueue<16> queue;
	for (UInt i = 0; i < 16; ++i)
		ASSERT_TRUE(queue.Enqueue(Value(i)));
	_system.FailNextAllocations(1);
	EXPECT_FALSE(queue.Enqueue(Value(16)));
	EXPECT_EQ(queue.ApproximateCount(), 16);
	ASSERT_TRUE(queue.Enqueue(Value(16)));
	for (UInt i = 0; i <= 16; ++i)
		ASSERT_EQ(queue.TryDequeue(), Value(i));
	queue.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(LockFreeQueues, DestroyOfANonEmptyQueueStopsBeforeClearing)
{
	InlineSegmentedQueue<16> queue;
	ASSERT_TRUE(queue.Enqueue(Value(1)));
	const std::string output = test::Capture([&] { queue.Destroy(); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop", "segmentedqueue.cpp")) << output;
	EXPECT_EQ(queue.TryDequeue(), nullptr);
}

TEST_F(LockFreeQueues, ClearWithANonEmptyAddedSegmentAsserts)
{
	InlineSegmentedQueue<16> queue;
	for (UInt i = 0; i < 20; ++i)
		ASSERT_TRUE(queue.Enqueue(Value(i)));
	for (UInt i = 0; i < 16; ++i)
		ASSERT_EQ(queue.TryDequeue(), Value(i));
	const std::string output = test::Capture([&] { queue.Clear(); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Assertion failed: Queue is not empty", "segmentedqueue.cpp")) << output;
	EXPECT_EQ(queue.ApproximateCount(), 0);
	EXPECT_EQ(queue.GetSegmentCount(), 1);
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	queue.Destroy();
}

// The coarse count moves only when the thread's part passes a whole step,
// either way, and a store sets it from the value stored.
TEST(SpreadCounter, TheCoarseCountFollowsWholeStepsOfTheAdds)
{
	static_assert(SpreadCounter::COARSE_STEP == 16);
	SpreadCounter counter;
	counter.store(0);
	struct Case
	{
		Int add;
		Int load;
		Int coarse;
	};
	const Case cases[] = {{15, 15, 0}, {1, 16, 1}, {40, 56, 3}, {-9, 47, 2}, {-47, 0, 0}, {-1, -1, -1}, {17, 16, 1}};
	for (const Case& step : cases)
	{
		counter.fetch_add(step.add);
		EXPECT_EQ(counter.load(), step.load) << "after adding " << step.add;
		EXPECT_EQ(counter.LoadCoarse(), step.coarse) << "after adding " << step.add;
	}
	counter.store(37);
	EXPECT_EQ(counter.load(), 37);
	EXPECT_EQ(counter.LoadCoarse(), 2);
}

TEST_F(LockFreeQueues, DequeOwnerTakesTheNewestAndThievesTheOldest)
{
	WorkStealingDeque deque;
	ASSERT_TRUE(deque.Init());
	for (UInt i = 0; i < 4; ++i)
		ASSERT_TRUE(deque.Push(Value(i)));
	EXPECT_EQ(deque.PopOwner(), Value(3));
	EXPECT_EQ(deque.Steal(), Value(0));
	EXPECT_EQ(deque.Steal(), Value(1));
	EXPECT_EQ(deque.PopOwner(), Value(2));
	EXPECT_EQ(deque.PopOwner(), nullptr);
	EXPECT_EQ(deque.Steal(), nullptr);
	deque.Destroy();
}

TEST_F(LockFreeQueues, AStealThatMeetsAHeldLockFailsAtOnce)
{
	WorkStealingDeque deque;
	ASSERT_TRUE(deque.Init());
	ASSERT_TRUE(deque.Push(Value(0)));
	deque.GetLock().Lock();
	EXPECT_EQ(deque.Steal(), nullptr);
	deque.GetLock().Unlock();
	EXPECT_EQ(deque.Steal(), Value(0));
	deque.Destroy();
}

TEST_F(LockFreeQueues, DequeGrowthFrom256KeepsTheOrder)
{
	WorkStealingDeque deque;
	ASSERT_TRUE(deque.Init());
	// Move the head off zero first, so that the copy wraps around.
	for (UInt i = 0; i < 100; ++i)
		ASSERT_TRUE(deque.Push(Value(i)));
	for (UInt i = 0; i < 100; ++i)
		ASSERT_EQ(deque.Steal(), Value(i));
	for (UInt i = 0; i < 600; ++i)
		ASSERT_TRUE(deque.Push(Value(i)));
	EXPECT_EQ(deque.GetSize(), 1024);
	for (UInt i = 0; i < 300; ++i)
		ASSERT_EQ(deque.Steal(), Value(i));
	for (UInt i = 600; i-- > 300;)
		ASSERT_EQ(deque.PopOwner(), Value(i));
	EXPECT_EQ(deque.PopOwner(), nullptr);
	deque.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(LockFreeQueues, DestroyingANonEmptyDequeStops)
{
	WorkStealingDeque deque;
	ASSERT_TRUE(deque.Init());
	ASSERT_TRUE(deque.Push(Value(0)));
	const std::string output = test::Capture([&] { deque.Destroy(); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop", "workstealingdeque.cpp")) << output;
}

struct PoolRecord
{
	Int value = 7;
};

TEST_F(LockFreeQueues, RecordPoolHandsOutInBlockOrderAndReusesReleasedRecords)
{
	RecordPool<PoolRecord, 16, 16> pool;
	std::vector<PoolRecord*> records;
	for (int i = 0; i < 40; ++i)
	{
		records.push_back(pool.Acquire());
		ASSERT_NE(records.back(), nullptr);
		EXPECT_EQ(records.back()->value, 7);
	}
	// Within a block the records follow each other.
	for (int i = 1; i < 16; ++i)
		EXPECT_EQ(records[i], records[i - 1] + 1);
	records[5]->value = 99;
	ASSERT_TRUE(pool.Release(records[5]));
	ASSERT_TRUE(pool.Release(records[20]));
	EXPECT_EQ(pool.Acquire(), records[5]);
	EXPECT_EQ(pool.Acquire(), records[20]);
	EXPECT_EQ(pool.Acquire(), records[39] + 1);
	EXPECT_EQ(pool.GetRecordCount(), 41);
	pool.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(LockFreeQueues, RecordPoolAnswersNullWhenOutOfMemory)
{
	RecordPool<PoolRecord, 16, 16> pool;
	_system.FailNextAllocations(1);
	EXPECT_EQ(pool.Acquire(), nullptr);
	EXPECT_NE(pool.Acquire(), nullptr);
	pool.Destroy();
}

TEST_F(LockFreeQueues, SteadyStateAllocatesNothing)
{
	InlineSegmentedQueue<16> queue;
	WorkStealingDeque deque;
	ASSERT_TRUE(deque.Init());
	RecordPool<PoolRecord, 16, 16> pool;
	std::vector<PoolRecord*> records;
	auto round = [&] {
		for (UInt i = 0; i < 64; ++i)
		{
			ASSERT_TRUE(queue.Enqueue(Value(i)));
			ASSERT_TRUE(deque.Push(Value(i)));
			records.push_back(pool.Acquire());
		}
		for (UInt i = 0; i < 64; ++i)
		{
			ASSERT_NE(queue.TryDequeue(), nullptr);
			ASSERT_NE(i % 2 ? deque.PopOwner() : deque.Steal(), nullptr);
			ASSERT_TRUE(pool.Release(records[i]));
		}
		records.clear();
	};
	round();
	const Int before = _system.GetAllocationCount();
	for (int i = 0; i < 20; ++i)
		round();
	EXPECT_EQ(_system.GetAllocationCount(), before);
	queue.Destroy();
	deque.Destroy();
	pool.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
