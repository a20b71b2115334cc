// Thread records, thread numbers, idle pools, trimming and deferred callbacks.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "thread/threadtestsupport.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/epoch.h"

namespace tarvo
{
namespace
{

// Shared base for the tests on records, pools and trimming. The host clock is set to 1000.0, so
// times such as 950 or 900 in the trim cases mean 50 or 100 seconds ago. Contexts and worker count
// are process-wide and would leak into the next test, so the destructor resets both.
class ThreadContexts : public ::testing::Test
{
protected:
	ThreadContexts() { test::TestHostClock::Set(1000.0); }
	~ThreadContexts() override
	{
		internal::ResetThreadContexts();
		SetWorkerCount(1);
		// Has to come after the reset, which frees the records still lying in the pools; a record
		// that a test took with Make and did not release shows up here as a live block.
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	// Goes through the same acquire path as the thread system, so the result is a pooled record if
	// one is idle and a new one otherwise. Index -1 and the null arguments mean that it belongs to
	// no queue slot.
	CoreThread* Make(THREADPRIORITY priority = THREADPRIORITY_DEFAULT)
	{
		return AcquireIdleThread(nullptr, nullptr, -1, priority);
	}

	// Puts new records straight into the pool of their priority, without an OS thread behind them.
	// A failed ASSERT leaves just this helper, not the calling test.
	void Fill(THREADPRIORITY priority, Int count)
	{
		for (Int i = 0; i < count; ++i)
			ASSERT_TRUE(GetIdlePool(priority).Enqueue(NewCoreThread(nullptr, nullptr, -1, priority)));
	}

	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
};

TEST_F(ThreadContexts, ANewRecordIsEmptyAndCountsNoLoad)
{
	CoreThread* thread = Make(THREADPRIORITY_HIGH);
	ASSERT_NE(thread, nullptr);
	EXPECT_EQ(thread->priority, THREADPRIORITY_HIGH);
	EXPECT_EQ(thread->index, -1);
	EXPECT_EQ(thread->GetLoad(), 0);
	EXPECT_EQ(thread->deque.GetSize(), 256);
	EXPECT_EQ(thread->groupStackPool.GetRecordCount(), 16);
	EXPECT_EQ(thread->wakeState.autoClear.load(), 1);
	EXPECT_EQ(thread->wakeState.requiredCount.load(), 1);
	ReleaseCoreThread(thread);
}

TEST_F(ThreadContexts, NumbersStartAtOneAndAFreedNumberIsHandedOutNext)
{
	CoreThread* first = Make();
	CoreThread* second = Make();
	CoreThread* third = Make();
	EXPECT_EQ(first->threadNumber, 1);
	EXPECT_EQ(second->threadNumber, 2);
	EXPECT_EQ(third->threadNumber, 3);
	ReleaseCoreThread(second);
	CoreThread* fourth = Make();
	// Number 2 became free with the second record, so the fourth record gets 2 again instead of 4.
	EXPECT_EQ(fourth->threadNumber, 2);
	for (CoreThread* thread : {first, third, fourth})
		ReleaseCoreThread(thread);
}

TEST_F(ThreadContexts, AnInvalidPriorityStopsAndMapsToDefault)
{
	::testing::internal::CaptureStdout();
	// No pool exists for 7. The stop is a printed message and not an abort, so the call still
	// returns an index, and that has to be a usable one.
	const Int index = PriorityIndex(7);
	const std::string output = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(index, PriorityIndex(THREADPRIORITY_DEFAULT));
	EXPECT_NE(output.find("Stop: invalid priority"), std::string::npos) << output;
}

struct AcquireCase
{
	// One idle record is put into the pool of each priority listed here before the acquire.
	std::vector<THREADPRIORITY> pooled;
	THREADPRIORITY wanted;
	// The priority of the pool the thread comes from; 1 for a new record.
	THREADPRIORITY from;
};

void PrintTo(const AcquireCase& c, std::ostream* out)
{
	*out << c.wanted;
}

class AcquireOrder : public ThreadContexts, public ::testing::WithParamInterface<AcquireCase>
{
};

TEST_P(AcquireOrder, TriesTheOwnPoolThenZeroHighLowLowestThenMakesARecord)
{
	for (THREADPRIORITY priority : GetParam().pooled)
		Fill(priority, 1);
	// Read after the pools are filled, so that a rise can come from the acquire alone.
	const Int before = _system.GetAllocationCount();
	CoreThread* thread = Make(GetParam().wanted);
	ASSERT_NE(thread, nullptr);
	// A pooled record takes on the wanted priority: one from the LOW pool that is acquired for
	// HIGH has to report HIGH.
	EXPECT_EQ(thread->priority, GetParam().wanted);
	// Each listed pool held exactly one record, so a count of 0 shows which pool was used. With
	// nothing pooled, the rise in allocations proves a new record.
	if (GetParam().from == 1)
		EXPECT_GT(_system.GetAllocationCount(), before);
	else
		EXPECT_EQ(GetIdlePool(GetParam().from).ApproximateCount(), 0);
	ReleaseCoreThread(thread);
}

// The second case wants LOWEST with HIGH and DEFAULT filled: its own pool is empty and DEFAULT is
// tried before HIGH, so DEFAULT gives the thread. In the fourth, HIGH and DEFAULT are both empty,
// and LOW comes before LOWEST.
INSTANTIATE_TEST_SUITE_P(Pools, AcquireOrder,
	::testing::Values(AcquireCase{{THREADPRIORITY_LOW, THREADPRIORITY_DEFAULT}, THREADPRIORITY_LOW, THREADPRIORITY_LOW},
		AcquireCase{{THREADPRIORITY_HIGH, THREADPRIORITY_DEFAULT}, THREADPRIORITY_LOWEST, THREADPRIORITY_DEFAULT},
		AcquireCase{{THREADPRIORITY_LOW, THREADPRIORITY_HIGH}, THREADPRIORITY_LOWEST, THREADPRIORITY_HIGH},
		AcquireCase{{THREADPRIORITY_LOWEST, THREADPRIORITY_LOW}, THREADPRIORITY_HIGH, THREADPRIORITY_LOW},
		AcquireCase{{THREADPRIORITY_LOWEST}, THREADPRIORITY_HIGH, THREADPRIORITY_LOWEST}, AcquireCase{{}, THREADPRIORITY_HIGH, 1}));

struct TrimCase
{
	const char* name;
	Int workers;
	Int idle;
	// Idle count as noted by the previous trim; 0 stands for no trim so far.
	Int recordedIdle;
	// Host time in seconds, to be read against the clock's 1000.
	Float64 lastTrim;
	Float64 lastEnded;
	Int limit;
	Int remaining;
	// The count that this trim has to leave behind for the next one to compare with.
	Int recordedAfter;
};

class Trims : public ThreadContexts, public ::testing::WithParamInterface<TrimCase>
{
};

// Sets up the state that earlier trims would have left, runs one trim and checks both the pool and
// the note for the next trim.
TEST_P(Trims, EndIdleThreadsByTheRule)
{
	const TrimCase& c = GetParam();
	SetWorkerCount(c.workers);
	Fill(THREADPRIORITY_DEFAULT, c.idle);
	internal::GetTrimRecord().idleCountAfterLastTrim = c.recordedIdle;
	internal::GetTrimRecord().timeOfLastTrim = c.lastTrim;
	internal::GetLastTrimEndTime() = c.lastEnded;
	TrimIdleThreads(c.limit);
	EXPECT_EQ(GetIdlePool(THREADPRIORITY_DEFAULT).ApproximateCount(), c.remaining);
	EXPECT_EQ(internal::GetTrimRecord().idleCountAfterLastTrim, c.recordedAfter);
}

// As the time a thread last ended, this lies far beyond the clock, so no quiet period can have
// passed and the limit stays whole.
constexpr Float64 NEVER = std::numeric_limits<Float64>::max();

// With the last trim at 950 only 50 seconds have passed and nothing ends, unless the limit is 0.
// At 900 the 100 seconds are enough. A last end at 750 is 250 seconds back and quarters the limit,
// 32 / 4 = 8; at 850 it is 150 seconds back and halves it, 32 / 2 = 16.
INSTANTIATE_TEST_SUITE_P(Scenarios, Trims,
	::testing::Values(TrimCase{"FirstTrimOnlyRecords", 4, 20, 0, 0, NEVER, 16, 20, 20},
		TrimCase{"WithinSixtySecondsNothing", 4, 20, 20, 950, NEVER, 16, 20, 20},
		TrimCase{"WithinSixtySecondsLimitZeroEndsAll", 4, 20, 20, 950, NEVER, 0, 0, 0},
		TrimCase{"AboveTheLimitTrimsToIt", 4, 20, 20, 900, NEVER, 16, 16, 16},
		TrimCase{"LongQuietQuartersTheLimit", 8, 40, 40, 900, 750, 32, 8, 8},
		TrimCase{"QuietHalvesTheLimit", 8, 40, 40, 900, 850, 32, 16, 16}),
	[](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

TEST_F(ThreadContexts, EqualPoolsLoseThreadsInTheOrderZeroHighLowLowest)
{
	for (THREADPRIORITY priority : {THREADPRIORITY_LOWEST, THREADPRIORITY_LOW, THREADPRIORITY_DEFAULT, THREADPRIORITY_HIGH})
		Fill(priority, 2);
	// A count other than 0 keeps this from being a first trim, which would record the idle count
	// and end nothing.
	internal::GetTrimRecord().idleCountAfterLastTrim = 8;
	// Eight idle threads and a limit of 5 mean that three must end. One each comes from DEFAULT,
	// HIGH and LOW, which leaves LOWEST with both of its own.
	TrimIdleThreads(5);
	EXPECT_EQ(GetIdlePool(THREADPRIORITY_DEFAULT).ApproximateCount(), 1);
	EXPECT_EQ(GetIdlePool(THREADPRIORITY_HIGH).ApproximateCount(), 1);
	EXPECT_EQ(GetIdlePool(THREADPRIORITY_LOW).ApproximateCount(), 1);
	EXPECT_EQ(GetIdlePool(THREADPRIORITY_LOWEST).ApproximateCount(), 2);
}

TEST_F(ThreadContexts, QuitThreadEndsOnlyARunningRecord)
{
	CoreThread* thread = Make();
	QuitThread(thread, true);
	EXPECT_EQ(thread->handOverState.load(), HANDOVER::END);
	EXPECT_EQ(thread->endingReason.load(), 2);
	// No OS thread runs it: nobody is woken.
	EXPECT_EQ(thread->wakeState.triggerCount.load(), 0);
	// In the hand-over state the same call must change nothing, so the reason is cleared first and
	// has to stay 0.
	thread->handOverState.store(HANDOVER::HAND_OVER);
	thread->endingReason.store(0);
	QuitThread(thread, true);
	EXPECT_EQ(thread->endingReason.load(), 0);
	thread->handOverState.store(HANDOVER::RUNNING);
	ReleaseCoreThread(thread);
}

// Global because a deferred callback is a plain function with one data pointer; Record appends the
// text it is given.
std::vector<std::string> calls;

void Record(void* data)
{
	calls.emplace_back(static_cast<const char*>(data));
}

TEST_F(ThreadContexts, DeferredCallbacksBelowTheOldestPublishedEpochRunInOrder)
{
	calls.clear();
	epochCounter.store(10);
	CoreThread* busy = Make();
	CoreThread* sleeping = Make();
	CoreThread* old = Make();
	busy->publishedEpoch.store(9);
	// Epoch 0 marks a thread that holds nothing back. The oldest epoch is therefore the smaller of
	// 9 and 6, and callbacks of epochs 3, 4 and 5 are due while the one of epoch 6 is not, since
	// it has to lie below.
	sleeping->publishedEpoch.store(0);
	old->publishedEpoch.store(6);
	ASSERT_TRUE(busy->deferred.Append(3, &Record, const_cast<char*>("busy 3")));
	ASSERT_TRUE(busy->deferred.Append(5, &Record, const_cast<char*>("busy 5")));
	ASSERT_TRUE(busy->deferred.Append(6, &Record, const_cast<char*>("busy 6")));
	ASSERT_TRUE(sleeping->deferred.Append(4, &Record, const_cast<char*>("sleeping 4")));
	ProcessDeferredCallbacks();
	// Sorted so that the comparison does not depend on which thread's list is processed first.
	std::sort(calls.begin(), calls.end());
	EXPECT_EQ(calls, (std::vector<std::string>{"busy 3", "busy 5", "sleeping 4"}));
	EXPECT_EQ(busy->deferred.count, 1);
	EXPECT_EQ(busy->deferred.items[0].epoch, 6);
	// The old thread moves on: the rest becomes due.
	calls.clear();
	// The oldest published epoch is now the busy thread's 9, and 6 lies below it.
	old->publishedEpoch.store(10);
	ProcessDeferredCallbacks();
	EXPECT_EQ(calls, (std::vector<std::string>{"busy 6"}));
	for (CoreThread* thread : {busy, sleeping, old})
		ReleaseCoreThread(thread);
}

// State handed to the callback through its data pointer; it lives on the test's stack until the
// callbacks have run.
struct Redeferring
{
	CoreThread* thread;
	Int runs = 0;
	Int threadsSeen = 0;
};

TEST_F(ThreadContexts, ACallbackMayDeferAgainAndWalkTheThreadList)
{
	epochCounter.store(5);
	CoreThread* thread = Make();
	thread->publishedEpoch.store(5);
	Redeferring state{thread};
	// Calls back into the thread system while deferred callbacks are being processed: it walks the
	// thread list and appends to the very list its own entry came from. Processing must allow for
	// both.
	auto callback = [](void* data) {
		auto* me = static_cast<Redeferring*>(data);
		++me->runs;
		ForEachThreadContext(
			[](void* seen, CoreThread*) {
				++*static_cast<Int*>(seen);
				return true;
			},
			&me->threadsSeen);
		// The new entry has the current epoch, which is not below the thread's published 5, so it
		// has to stay in the list: one run and one entry left. The plus sign turns the lambda into
		// a plain function pointer.
		EXPECT_TRUE(me->thread->deferred.Append(GetEpoch(), +[](void*) {}, nullptr));
	};
	ASSERT_TRUE(thread->deferred.Append(1, callback, &state));
	ProcessDeferredCallbacks();
	EXPECT_EQ(state.runs, 1);
	EXPECT_EQ(state.threadsSeen, 1);
	EXPECT_EQ(thread->deferred.count, 1);
	ReleaseCoreThread(thread);
}

} // namespace
} // namespace tarvo
