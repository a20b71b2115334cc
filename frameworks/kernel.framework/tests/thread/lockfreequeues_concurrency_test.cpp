// Stress tests of the lock-free containers: every value moved comes out
// exactly once, whatever the interleaving.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/testkit/waituntil.h"
#include "thread/segmentedqueue.h"
#include "thread/spreadcounter.h"
#include "thread/workstealingdeque.h"
#include "thread/threadtestsupport.h"

namespace tarvo
{
namespace
{

constexpr UInt SCALE = test::UNDER_THREAD_SANITIZER ? 5 : 1;
constexpr std::chrono::minutes DRAIN_LIMIT{5};

void* Value(UInt i)
{
	return reinterpret_cast<void*>((i + 1) * 8);
}

UInt Index(void* value)
{
	return reinterpret_cast<UInt>(value) / 8 - 1;
}

// Pauses a few steps now and then, so that the threads interleave differently per seed.
struct Jitter
{
	explicit Jitter(UInt seed) : random(seed) {}
	void Step()
	{
		if ((random() & 63) == 0)
			std::this_thread::yield();
	}
	std::mt19937_64 random;
};

class QueueStress : public ::testing::TestWithParam<UInt>
{
protected:
	testkit::TestSystemMethodTable _system;
};

// More threads than parts add at once while another reads: no add is lost,
// a read never goes back nor beyond what was added, one at rest is exact and
// the coarse count at rest lags it by less than a step a part.
TEST(SpreadCounterStress, AddsOfMoreThreadsThanPartsAllCountAndReadsNeverGoBack)
{
	constexpr int ADDERS = 2 * int(SpreadCounter::PARTS);
	constexpr Int START = 7;
	const Int each = Int(200'000 / SCALE);
	const Int total = START + ADDERS * (each + 2 * each) / 2;
	SpreadCounter counter;
	counter.store(START);
	std::atomic<int> adding{ADDERS};
	std::atomic<Int> wrongReads{0};
	testkit::RunTogether(
		[&](int t) {
			if (t == ADDERS)
			{
				Int last = START;
				while (adding.load() > 0)
				{
					const Int now = counter.load();
					if (now < last || now > total)
						wrongReads.fetch_add(1);
					last = now;
				}
				return;
			}
			// Adds of 1 and 2 by turns.
			for (Int i = 0; i < each; ++i)
				counter.fetch_add(1 + (i & 1));
			adding.fetch_sub(1);
		},
		ADDERS + 1);
	EXPECT_EQ(wrongReads.load(), 0);
	EXPECT_EQ(counter.load(), total);
	// Each part's whole steps: below the exact count by less than a step a part.
	EXPECT_LE(counter.LoadCoarse(), total / SpreadCounter::COARSE_STEP);
	EXPECT_GE(counter.LoadCoarse(), (total - SpreadCounter::PARTS * (SpreadCounter::COARSE_STEP - 1)) / SpreadCounter::COARSE_STEP);
	counter.store(3);
	EXPECT_EQ(counter.load(), 3);
}

TEST_P(QueueStress, FourProducersAndFourConsumersMoveEveryValueOnce)
{
	constexpr UInt TOTAL = 1'000'000;
	constexpr int PRODUCERS = 4;
	const UInt total = TOTAL / SCALE;
	InlineSegmentedQueue<16> queue;
	std::vector<std::atomic<UInt8>> seen(total);
	std::atomic<UInt> taken{0};
	testkit::RunTogether(
		[&](int t) {
			Jitter jitter(GetParam() * 31 + UInt(t));
			if (t < PRODUCERS)
			{
				for (UInt i = UInt(t); i < total; i += PRODUCERS)
				{
					EXPECT_TRUE(testkit::WaitUntil([&] { return queue.Enqueue(Value(i)); }));
					jitter.Step();
				}
				return;
			}
			// A lost element would keep the consumers draining forever. The
			// limit is generous: eight threads on two busy cores may need
			// more than the kit's usual 30 s for all the elements.
			const testkit::Deadline deadline(DRAIN_LIMIT);
			while (taken.load(std::memory_order_relaxed) < total && !deadline.Passed())
			{
				if (void* value = queue.TryDequeue())
				{
					seen[Index(value)].fetch_add(1, std::memory_order_relaxed);
					taken.fetch_add(1, std::memory_order_relaxed);
					jitter.Step();
				}
				else
					std::this_thread::yield();
			}
		},
		2 * PRODUCERS);
	EXPECT_EQ(taken.load(), total);
	UInt wrong = 0;
	for (auto& count : seen)
		wrong += count.load() != 1;
	EXPECT_EQ(wrong, 0u);
	EXPECT_EQ(queue.TryDequeue(), nullptr);
	queue.Destroy();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_P(QueueStress, OwnerPushAndPopAgainstThreeThieves)
{
	constexpr UInt TOTAL = 400'000;
	const UInt total = TOTAL / SCALE;
	WorkStealingDeque deque;
	ASSERT_TRUE(deque.Init());
	std::vector<std::atomic<UInt8>> seen(total);
	std::atomic<UInt> taken{0};
	testkit::RunTogether(
		[&](int t) {
			Jitter jitter(GetParam() * 17 + UInt(t));
			auto take = [&](void* value) {
				seen[Index(value)].fetch_add(1, std::memory_order_relaxed);
				taken.fetch_add(1, std::memory_order_relaxed);
			};
			if (t == 0)
			{
				for (UInt i = 0; i < total; ++i)
				{
					ASSERT_TRUE(deque.Push(Value(i)));
					// Pop often enough to race the thieves for the last element.
					if ((jitter.random() & 3) == 0)
						if (void* value = deque.PopOwner())
							take(value);
				}
				while (void* value = deque.PopOwner())
					take(value);
				return;
			}
			const testkit::Deadline deadline(DRAIN_LIMIT);
			while (taken.load(std::memory_order_relaxed) < total && !deadline.Passed())
			{
				if (void* value = deque.Steal())
					take(value);
				else
					std::this_thread::yield();
			}
		},
		4);
	EXPECT_EQ(taken.load(), total);
	UInt wrong = 0;
	for (auto& count : seen)
		wrong += count.load() != 1;
	EXPECT_EQ(wrong, 0u);
	deque.Destroy();
}

TEST_P(QueueStress, OwnerPopAndStealRaceForTheLastElement)
{
	WorkStealingDeque deque;
	ASSERT_TRUE(deque.Init());
	const int rounds = int(20'000 / SCALE);
	std::barrier sync(2);
	std::atomic<int> winners{0};
	std::atomic<int> badRounds{0};
	testkit::RunTogether(
		[&](int t) {
			for (int round = 0; round < rounds; ++round)
			{
				if (t == 0)
				{
					EXPECT_TRUE(deque.Push(Value(UInt(round))));
				}
				sync.arrive_and_wait();
				void* value = t == 0 ? deque.PopOwner() : deque.Steal();
				if (value)
					winners.fetch_add(1);
				sync.arrive_and_wait();
				if (t == 0)
				{
					badRounds.fetch_add(winners.exchange(0) != 1);
					EXPECT_EQ(deque.GetCount(), 0);
				}
				sync.arrive_and_wait();
			}
		},
		2);
	EXPECT_EQ(badRounds.load(), 0);
	deque.Destroy();
}

INSTANTIATE_TEST_SUITE_P(Seeds, QueueStress, ::testing::Values(1u, 2u, 3u));

} // namespace
} // namespace tarvo
