// The combining lock: requests queued by many threads all run exactly once
// and one at a time; a request queued behind a holder is run by the holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "memory/queuedlock.h"
#include "tarvo/testkit/runtogether.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

constexpr Int SLOTS = 12;
constexpr Int BUDGET = 32;

struct Counter
{
	// Plain on purpose: the lock is the only guard.
	Int value = 0;
	std::atomic<Int> inside{0};
	std::atomic<Int> overlaps{0};
};

void Increment(void* argument)
{
	auto* counter = static_cast<Counter*>(argument);
	if (counter->inside.fetch_add(1) != 0)
		counter->overlaps.fetch_add(1);
	++counter->value;
	counter->inside.fetch_sub(1);
}

QueuedRequest* FreeSlot(QueuedRequest* slots)
{
	for (;;)
		for (Int i = 0; i < SLOTS; ++i)
			if (slots[i].IsFree())
				return &slots[i];
}

// Every seed mixes queued requests in slots with waited requests on the stack differently.
class QueuedLockRace : public ::testing::TestWithParam<int>
{
};

TEST_P(QueuedLockRace, EveryQueuedRequestRunsExactlyOnceAndAlone)
{
	constexpr Int PER_THREAD = 10000;
	QueuedLock lock;
	Counter counter;
	const int seed = GetParam();
	testkit::RunTogether([&](int t) {
		QueuedRequest slots[SLOTS] = {};
		for (Int i = 0; i < PER_THREAD; ++i)
		{
			Int budget = BUDGET;
			if ((i * 7 + t + seed) % (seed + 2) == 0)
			{
				QueuedRequest onStack{};
				onStack.callback = &Increment;
				onStack.argument = &counter;
				lock.EnterAndWait(&onStack, &budget);
				EXPECT_TRUE(onStack.IsFree());
				continue;
			}
			QueuedRequest* request = FreeSlot(slots);
			request->callback = &Increment;
			request->argument = &counter;
			lock.Enter(request, &budget);
		}
		for (QueuedRequest& slot : slots)
			EXPECT_TRUE(testkit::WaitUntil([&] { return slot.IsFree(); }));
	});
	EXPECT_EQ(counter.value, testkit::RACE_THREADS * PER_THREAD);
	EXPECT_EQ(counter.overlaps.load(), 0);
	EXPECT_TRUE(lock.IsIdle());
}

INSTANTIATE_TEST_SUITE_P(Seeds, QueuedLockRace, ::testing::Values(0, 1, 5));

// A holder whose request blocks until released; requests queued meanwhile are its to run.
struct BlockingHolder
{
	QueuedLock lock;
	std::atomic<bool> entered{false};
	std::atomic<bool> release{false};
	std::thread::id holderThread;
	QueuedRequest own{};
	Int budget = BUDGET;
	std::thread thread;

	void Start()
	{
		own.callback = [](void* argument) {
			auto* self = static_cast<BlockingHolder*>(argument);
			self->entered.store(true);
			EXPECT_TRUE(testkit::WaitUntil([&] { return self->release.load(); }));
		};
		own.argument = this;
		thread = std::thread([this] {
			holderThread = std::this_thread::get_id();
			lock.Enter(&own, &budget);
		});
		EXPECT_TRUE(testkit::WaitUntil([&] { return entered.load(); }));
	}
	void Finish()
	{
		release.store(true);
		thread.join();
	}
};

struct Recorded
{
	std::atomic<bool> ran{false};
	std::thread::id on;
	bool releasedBefore = false;
	BlockingHolder* holder = nullptr;
};

void Record(void* argument)
{
	auto* recorded = static_cast<Recorded*>(argument);
	recorded->on = std::this_thread::get_id();
	recorded->releasedBefore = recorded->holder->release.load();
	recorded->ran.store(true);
}

TEST(QueuedLock, EnterBehindAHolderReturnsAtOnceAndTheHolderRunsTheRequest)
{
	BlockingHolder holder;
	holder.Start();
	Recorded recorded;
	recorded.holder = &holder;
	QueuedRequest request{};
	request.callback = &Record;
	request.argument = &recorded;
	Int budget = BUDGET;
	holder.lock.Enter(&request, &budget);
	EXPECT_FALSE(recorded.ran.load());
	EXPECT_FALSE(request.IsFree());
	EXPECT_EQ(budget, BUDGET);
	holder.Finish();
	EXPECT_TRUE(recorded.ran.load());
	EXPECT_EQ(recorded.on, holder.holderThread);
	EXPECT_TRUE(request.IsFree());
	EXPECT_EQ(holder.budget, BUDGET - 2);
	EXPECT_TRUE(holder.lock.IsIdle());
}

TEST(QueuedLock, EnterAndWaitReturnsOnlyAfterItsRequestRan)
{
	BlockingHolder holder;
	holder.Start();
	Recorded recorded;
	recorded.holder = &holder;
	QueuedRequest request{};
	request.callback = &Record;
	request.argument = &recorded;
	std::thread waiter([&] {
		Int budget = BUDGET;
		holder.lock.EnterAndWait(&request, &budget);
		EXPECT_TRUE(recorded.ran.load());
	});
	// The waiter stays inside until the holder is released and runs its request.
	ASSERT_TRUE(testkit::WaitUntil([&] { return holder.lock.tail.load() == reinterpret_cast<UInt>(&request); }));
	EXPECT_FALSE(recorded.ran.load());
	holder.Finish();
	waiter.join();
	EXPECT_TRUE(recorded.releasedBefore);
	EXPECT_EQ(recorded.on, holder.holderThread);
}

TEST(QueuedLock, AnIdleLockRunsTheRequestInTheCaller)
{
	QueuedLock lock;
	Counter counter;
	QueuedRequest request{};
	request.callback = &Increment;
	request.argument = &counter;
	Int budget = BUDGET;
	lock.Enter(&request, &budget);
	EXPECT_EQ(counter.value, 1);
	EXPECT_TRUE(request.IsFree());
	EXPECT_TRUE(lock.IsIdle());
}

// An arrival that has taken the tail but not yet linked its node: the holder
// that finds no successor must wait for the link instead of leaving the lock,
// and then runs the request.
TEST(QueuedLock, AHolderWaitsForTheLinkOfAnArrivalThatHasTakenTheTail)
{
	BlockingHolder holder;
	holder.Start();
	Counter counter;
	QueuedRequest late{};
	late.callback = &Increment;
	late.argument = &counter;
	late.next.store(QueuedRequest::QUEUED);
	const UInt previous = holder.lock.tail.exchange(reinterpret_cast<UInt>(&late));
	ASSERT_EQ(previous, reinterpret_cast<UInt>(&holder.own));
	holder.release.store(true);
	// The holder's own request ends while the link is missing.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(holder.lock.tail.load(), reinterpret_cast<UInt>(&late));
	EXPECT_FALSE(holder.own.IsFree()) << "the holder left without the link";
	holder.own.next.store(reinterpret_cast<UInt>(&late), std::memory_order_release);
	holder.Finish();
	EXPECT_EQ(counter.value, 1);
	EXPECT_TRUE(late.IsFree());
	EXPECT_TRUE(holder.lock.IsIdle());
}

// With a budget of 1 the holder closes its batch after its own request; the
// requests queued behind it still all run, and the lock ends idle.
TEST(QueuedLock, AClosedBatchIsStillRunToItsEnd)
{
	BlockingHolder holder;
	holder.budget = 1;
	holder.Start();
	Counter counter;
	QueuedRequest queued[3] = {};
	for (QueuedRequest& request : queued)
	{
		request.callback = &Increment;
		request.argument = &counter;
		Int budget = BUDGET;
		holder.lock.Enter(&request, &budget);
	}
	holder.Finish();
	EXPECT_EQ(counter.value, 3);
	for (QueuedRequest& request : queued)
		EXPECT_TRUE(request.IsFree());
	EXPECT_TRUE(holder.lock.IsIdle());
}

} // namespace
} // namespace tarvo
