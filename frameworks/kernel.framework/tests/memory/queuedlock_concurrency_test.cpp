// The combining lock: requests queued by many threads all run exactly once
// and one at a time; a request queued behind a holder is run by the holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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

// Waiters that sleep: requests run for another thread now and then take
// long enough for every waiter behind them, and every arrival waiting for the
// hand-over, to give up looking and sleep; small budgets make most batches
// end in a hand-over. A wake-up lost between a sleeper and the thread that
// ends its wait leaves it asleep and the run never ends.
struct SleepyCounter
{
	Counter counter;
	std::atomic<Int> foreignCalls{0};
};

thread_local Int raceThread = -1;

// The request is the argument: values[0] the counter, values[1] the thread that queued it.
void IncrementSometimesSlowly(void* argument)
{
	auto* request = static_cast<QueuedRequest*>(argument);
	auto* sleepy = reinterpret_cast<SleepyCounter*>(request->values[0]);
	Increment(&sleepy->counter);
	if (Int(request->values[1]) != raceThread && sleepy->foreignCalls.fetch_add(1, std::memory_order_relaxed) % 16 == 0)
		std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void PrepareSleepy(QueuedRequest* request, SleepyCounter* sleepy)
{
	request->callback = &IncrementSometimesSlowly;
	request->argument = request;
	request->values[0] = reinterpret_cast<UInt>(sleepy);
	request->values[1] = UInt(raceThread);
}

class QueuedLockSleepers : public ::testing::TestWithParam<Int>
{
};

TEST_P(QueuedLockSleepers, EverySleepingWaiterIsWokenOnceItsRequestRanOrTheLockIsHandedToIt)
{
	constexpr Int PER_THREAD = 2000;
	const Int budget = GetParam();
	QueuedLock lock;
	SleepyCounter sleepy;
	testkit::RunTogether([&](int t) {
		raceThread = t;
		QueuedRequest slots[SLOTS] = {};
		for (Int i = 0; i < PER_THREAD; ++i)
		{
			Int left = budget;
			if ((i + t) % 2 != 0)
			{
				QueuedRequest onStack{};
				PrepareSleepy(&onStack, &sleepy);
				lock.EnterAndWait(&onStack, &left);
				EXPECT_TRUE(onStack.IsFree());
				continue;
			}
			QueuedRequest* request = FreeSlot(slots);
			PrepareSleepy(request, &sleepy);
			lock.Enter(request, &left);
		}
		for (QueuedRequest& slot : slots)
			EXPECT_TRUE(testkit::WaitUntil([&] { return slot.IsFree(); }));
	});
	EXPECT_EQ(sleepy.counter.value, testkit::RACE_THREADS * PER_THREAD);
	EXPECT_EQ(sleepy.counter.overlaps.load(), 0);
	EXPECT_TRUE(lock.IsIdle());
}

INSTANTIATE_TEST_SUITE_P(Budgets, QueuedLockSleepers, ::testing::Values(1, 3, BUDGET));

// A thread in EnterAndWait, and whether it has returned.
struct Waiter
{
	std::atomic<bool> returned{false};
	std::thread::id id;
	std::thread thread;

	void Start(QueuedLock& lock, QueuedRequest& request)
	{
		thread = std::thread([this, &lock, &request] {
			id = std::this_thread::get_id();
			Int budget = BUDGET;
			lock.EnterAndWait(&request, &budget);
			returned.store(true);
		});
	}

	// It has announced its sleep on the request, and has had time to be in the kernel.
	[[nodiscard]] static bool FallsAsleepOn(const QueuedRequest& request)
	{
		if (!testkit::WaitUntil([&] { return request.parking.load() == QueuedRequest::PARKED; }))
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		return true;
	}

	[[nodiscard]] bool IsWokenAndReturns()
	{
		if (!testkit::WaitUntil([&] { return returned.load(); }))
			return false;
		thread.join();
		return true;
	}
};

// A holder held up in its own request and a waiter asleep behind it.
struct SleeperBehindHolder
{
	BlockingHolder holder;
	Recorded recorded;
	QueuedRequest request{};
	Waiter waiter;

	void Start()
	{
		holder.Start();
		recorded.holder = &holder;
		request.callback = &Record;
		request.argument = &recorded;
		waiter.Start(holder.lock, request);
		ASSERT_TRUE(Waiter::FallsAsleepOn(request));
	}
};

TEST(QueuedLock, AWaiterAsleepWhenItsRequestRunsIsWokenByTheHolder)
{
	SleeperBehindHolder sleeper;
	ASSERT_NO_FATAL_FAILURE(sleeper.Start());
	EXPECT_FALSE(sleeper.waiter.returned.load());
	sleeper.holder.Finish();
	ASSERT_TRUE(sleeper.waiter.IsWokenAndReturns()) << "the sleeping waiter was not woken";
	EXPECT_TRUE(sleeper.recorded.ran.load());
	EXPECT_EQ(sleeper.recorded.on, sleeper.holder.holderThread);
	EXPECT_TRUE(sleeper.holder.lock.IsIdle());
}

// A sleep lasts at most one back-off sleep: a waiter whose wake-up was
// taken without the call that would end its sleep still sees its request
// run and returns.
TEST(QueuedLock, ASleepingWaiterReturnsWithoutTheWakeUpCall)
{
	SleeperBehindHolder sleeper;
	ASSERT_NO_FATAL_FAILURE(sleeper.Start());
	ASSERT_EQ(sleeper.request.parking.exchange(QueuedRequest::WOKEN), QueuedRequest::PARKED);
	sleeper.holder.Finish();
	ASSERT_TRUE(sleeper.waiter.IsWokenAndReturns()) << "the waiter slept on after its request ran";
	EXPECT_TRUE(sleeper.recorded.ran.load());
	EXPECT_TRUE(sleeper.holder.lock.IsIdle());
}

// A waiter asleep behind a late link: its request runs, but its node is
// released, and it woken, only once the arrival has linked behind it.
TEST(QueuedLock, ASleepingWaiterWhoseSuccessorLinksLateIsWokenAfterTheLink)
{
	SleeperBehindHolder sleeper;
	ASSERT_NO_FATAL_FAILURE(sleeper.Start());
	Counter counter;
	QueuedRequest late{};
	late.callback = &Increment;
	late.argument = &counter;
	late.next.store(QueuedRequest::QUEUED);
	ASSERT_EQ(sleeper.holder.lock.tail.exchange(reinterpret_cast<UInt>(&late)), reinterpret_cast<UInt>(&sleeper.request));
	sleeper.holder.release.store(true);
	ASSERT_TRUE(testkit::WaitUntil([&] { return sleeper.recorded.ran.load(); }));
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(sleeper.waiter.returned.load()) << "the waiter left before the late link reached its node";
	sleeper.request.next.store(reinterpret_cast<UInt>(&late), std::memory_order_release);
	sleeper.holder.Finish();
	ASSERT_TRUE(sleeper.waiter.IsWokenAndReturns()) << "the sleeping waiter was not woken";
	EXPECT_EQ(counter.value, 1);
	EXPECT_TRUE(late.IsFree());
	EXPECT_TRUE(sleeper.holder.lock.IsIdle());
}

// The hand-over to an arrival asleep: a holder with a budget of 1 closes its
// batch after its own request and is held up in the first request queued
// behind it; an arrival then waits for the hand-over and falls asleep.
struct HandOverCase
{
	const char* name;
	Int queuedBehindHolder;
};

class QueuedLockHandOver : public ::testing::TestWithParam<HandOverCase>
{
};

struct Ran
{
	std::mutex mutex;
	std::vector<std::pair<int, std::thread::id>> order;
	std::atomic<bool> gateEntered{false};
	std::atomic<bool> gateOpen{false};
};

struct Step
{
	Ran* ran;
	int id;
};

void Log(void* argument)
{
	auto* step = static_cast<Step*>(argument);
	std::lock_guard<std::mutex> guard(step->ran->mutex);
	step->ran->order.emplace_back(step->id, std::this_thread::get_id());
}

void Gate(void* argument)
{
	auto* step = static_cast<Step*>(argument);
	step->ran->gateEntered.store(true);
	EXPECT_TRUE(testkit::WaitUntil([&] { return step->ran->gateOpen.load(); }));
	Log(argument);
}

TEST_P(QueuedLockHandOver, AnArrivalAsleepForTheHandOverIsWokenAndRunsTheRest)
{
	const HandOverCase& handOver = GetParam();
	BlockingHolder holder;
	holder.budget = 1;
	holder.Start();
	Ran ran;
	std::vector<Step> steps;
	for (Int i = 0; i <= handOver.queuedBehindHolder; ++i)
		steps.push_back({&ran, int(i)});
	std::vector<QueuedRequest> queued(handOver.queuedBehindHolder);
	for (Int i = 0; i < handOver.queuedBehindHolder; ++i)
	{
		queued[i].callback = i == 0 ? &Gate : &Log;
		queued[i].argument = &steps[i];
		Int budget = BUDGET;
		holder.lock.Enter(&queued[i], &budget);
	}
	holder.release.store(true);
	ASSERT_TRUE(testkit::WaitUntil([&] { return ran.gateEntered.load(); }));
	ASSERT_EQ(holder.lock.tail.load(), QueuedLock::CLOSED);

	QueuedRequest own{};
	own.callback = &Log;
	own.argument = &steps.back();
	Waiter arrival;
	arrival.Start(holder.lock, own);
	ASSERT_TRUE(Waiter::FallsAsleepOn(own));
	EXPECT_EQ(holder.lock.handoff.load(), reinterpret_cast<UInt>(&own));
	ran.gateOpen.store(true);
	ASSERT_TRUE(arrival.IsWokenAndReturns()) << "the arrival asleep was not handed the lock";
	holder.Finish();

	ASSERT_EQ(ran.order.size(), steps.size());
	for (size_t i = 0; i < steps.size(); ++i)
		EXPECT_EQ(ran.order[i].first, int(i));
	EXPECT_EQ(ran.order.front().second, holder.holderThread);
	for (size_t i = 1; i < steps.size(); ++i)
		EXPECT_EQ(ran.order[i].second, arrival.id) << "request " << i;
	for (QueuedRequest& request : queued)
		EXPECT_TRUE(request.IsFree());
	EXPECT_TRUE(own.IsFree());
	EXPECT_TRUE(holder.lock.IsIdle());

	// The node ran as its holder's own after the sleep, which leaves its
	// parking word as the hand-over set it: a later wait on it sleeps again
	// and is woken.
	BlockingHolder next;
	next.Start();
	Recorded recorded;
	recorded.holder = &next;
	own.callback = &Record;
	own.argument = &recorded;
	Waiter later;
	later.Start(next.lock, own);
	ASSERT_TRUE(Waiter::FallsAsleepOn(own)) << "the reused node could not sleep";
	next.Finish();
	ASSERT_TRUE(later.IsWokenAndReturns()) << "the sleeping waiter was not woken";
	EXPECT_TRUE(recorded.ran.load());
	EXPECT_TRUE(next.lock.IsIdle());
}

INSTANTIATE_TEST_SUITE_P(Cases, QueuedLockHandOver,
	::testing::Values(HandOverCase{"TheArrivalStartsWithItsOwn", 1}, HandOverCase{"TheArrivalContinuesTheClosedBatch", 2}),
	[](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvo
