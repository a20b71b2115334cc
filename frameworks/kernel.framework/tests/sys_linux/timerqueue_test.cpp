// The timer facility of the core timer thread, driven from one thread: due
// order, the schedule of periodic timers, leeway, removal and the shut-down.
#include <gtest/gtest.h>

#include <errno.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sys_linux/timerqueue.h"

namespace tarvo
{
namespace
{

constexpr Float64 NEVER = 3600;

struct Fired
{
	Int id;
	Float64 at;
};

class TimerQueueTest : public ::testing::Test
{
protected:
	~TimerQueueTest() override { internal::timerConditionWait.store(_savedWait); }

	Fired Next()
	{
		TimerFiring firing{};
		int failure = 0;
		EXPECT_EQ(_queue.Wait(&firing, &failure), TIMERWAIT::FIRED);
		return {firing.id, MonotonicSeconds()};
	}

	TimerQueue _queue;
	internal::TimerConditionWait _savedWait = internal::timerConditionWait.load();
};

TEST_F(TimerQueueTest, FiringsComeInDueOrderAndNeverEarly)
{
	const Float64 delays[] = {0.05, 0.01, 0.04, 0.02, 0.03};
	TimerNode nodes[5];
	const Float64 start = MonotonicSeconds();
	for (Int i = 0; i < 5; ++i)
		ASSERT_EQ(_queue.Add(&nodes[i], 100 + i, delays[i], 0, 0), 0);
	EXPECT_EQ(_queue.GetQueuedCount(), 5);
	const Int expected[] = {101, 103, 104, 102, 100};
	for (Int i = 0; i < 5; ++i)
	{
		const Fired fired = Next();
		EXPECT_EQ(fired.id, expected[i]);
		EXPECT_GE(fired.at - start, delays[fired.id - 100]);
	}
	EXPECT_EQ(_queue.GetQueuedCount(), 0) << "timers of period 0 fire once";
	for (const TimerNode& node : nodes)
		EXPECT_EQ(node.heapIndex, -1);
}

// The next due time is the previous one plus the period, however late the
// firing was taken; periods missed altogether make one firing.
TEST_F(TimerQueueTest, PeriodicTimersKeepTheirScheduleWithoutDrift)
{
	TimerNode node;
	constexpr Float64 DELAY = 0.01;
	constexpr Float64 PERIOD = 0.02;
	const Float64 start = MonotonicSeconds();
	ASSERT_EQ(_queue.Add(&node, 7, DELAY, PERIOD, 0), 0);
	const Float64 first = node.due;
	EXPECT_GE(first - start, DELAY);
	Float64 previousDue = first;
	for (Int round = 0; round < 4; ++round)
	{
		const Fired fired = Next();
		EXPECT_EQ(fired.id, 7);
		const Float64 periods = (node.due - first) / PERIOD;
		EXPECT_NEAR(periods, std::round(periods), 1e-6) << "due times stay on the grid of the first";
		EXPECT_GT(node.due, fired.at - 1e-9) << "the next due time lies ahead";
		EXPECT_GE(node.due - previousDue, PERIOD - 1e-9);
		previousDue = node.due;
		// A callback that outlasts two periods.
		if (round == 1)
		{
			const Float64 until = MonotonicSeconds() + 2.5 * PERIOD;
			while (MonotonicSeconds() < until)
			{
			}
		}
	}
	EXPECT_EQ(_queue.GetQueuedCount(), 1);
	_queue.Remove(&node);
	EXPECT_EQ(_queue.GetQueuedCount(), 0);
}

TEST_F(TimerQueueTest, RemovedAndMovedTimers)
{
	TimerNode nodes[4];
	for (Int i = 0; i < 4; ++i)
		ASSERT_EQ(_queue.Add(&nodes[i], i, 0.01 * Float64(i + 1), 0, 0), 0);
	_queue.Remove(&nodes[0]);
	_queue.Remove(&nodes[0]);
	_queue.Remove(&nodes[2]);
	// Adding a queued node moves it: now it is due last, under its new id.
	ASSERT_EQ(_queue.Add(&nodes[1], 11, 0.06, 0, 0), 0);
	EXPECT_EQ(_queue.GetQueuedCount(), 2);
	EXPECT_EQ(Next().id, 3);
	EXPECT_EQ(Next().id, 11);
	EXPECT_EQ(_queue.GetQueuedCount(), 0);
}

TEST_F(TimerQueueTest, TimesThatAreNegativeOrNotFiniteAreRefused)
{
	constexpr Float64 NAN_VALUE = std::numeric_limits<Float64>::quiet_NaN();
	constexpr Float64 INFINITE = std::numeric_limits<Float64>::infinity();
	const Float64 cases[][3] = {
		{-0.5, 0, 0}, {0, -1, 0}, {0, 0, -1}, {NAN_VALUE, 0, 0}, {0, NAN_VALUE, 0}, {INFINITE, 0, 0}, {0, INFINITE, 0}, {0, 0, NAN_VALUE}};
	for (const auto& times : cases)
	{
		TimerNode node;
		EXPECT_EQ(_queue.Add(&node, 1, times[0], times[1], times[2]), EINVAL) << times[0] << " " << times[1] << " " << times[2];
		EXPECT_EQ(node.heapIndex, -1);
	}
	EXPECT_EQ(_queue.GetQueuedCount(), 0);
}

// A timer whose leeway reaches a later due time waits for it, so both fire on
// one wake-up; neither fires before its due time.
TEST_F(TimerQueueTest, LeewayLetsCloseFiringsShareAWakeUp)
{
	TimerNode early;
	TimerNode late;
	ASSERT_EQ(_queue.Add(&early, 1, 0.01, 0, 0.2), 0);
	ASSERT_EQ(_queue.Add(&late, 2, 0.05, 0, 0.2), 0);
	const Float64 lateDue = late.due;
	const Fired first = Next();
	const Fired second = Next();
	EXPECT_EQ(first.id, 1);
	EXPECT_EQ(second.id, 2);
	EXPECT_GE(first.at, lateDue) << "the early timer waited for the late one";

	// Without leeway the early timer does not wait.
	ASSERT_EQ(_queue.Add(&early, 3, 0.01, 0, 0), 0);
	ASSERT_EQ(_queue.Add(&late, 4, 0.5, 0, 0.2), 0);
	const Float64 due = late.due;
	EXPECT_EQ(Next().id, 3);
	EXPECT_LT(MonotonicSeconds(), due);
	_queue.Remove(&late);
}

TEST_F(TimerQueueTest, TheShutDownEndsEveryWaitUntilCleared)
{
	TimerNode node;
	ASSERT_EQ(_queue.Add(&node, 1, NEVER, 0, 0), 0);
	_queue.TriggerShutDown();
	TimerFiring firing{};
	int failure = 0;
	EXPECT_EQ(_queue.Wait(&firing, &failure), TIMERWAIT::SHUT_DOWN);
	EXPECT_EQ(_queue.Wait(&firing, &failure), TIMERWAIT::SHUT_DOWN);
	_queue.ClearShutDown();
	ASSERT_EQ(_queue.Add(&node, 2, 0, 0, 0), 0);
	EXPECT_EQ(_queue.Wait(&firing, &failure), TIMERWAIT::FIRED);
	EXPECT_EQ(firing.id, 2);
}

TEST_F(TimerQueueTest, AFailingWaitIsReportedWithItsErrno)
{
	internal::timerConditionWait.store([](pthread_cond_t*, pthread_mutex_t*, const struct timespec*) { return EINVAL; });
	TimerNode node;
	ASSERT_EQ(_queue.Add(&node, 1, NEVER, 0, 0), 0);
	TimerFiring firing{};
	int failure = 0;
	EXPECT_EQ(_queue.Wait(&firing, &failure), TIMERWAIT::FAILED);
	EXPECT_EQ(failure, EINVAL);
	// A time-out is no failure.
	internal::timerConditionWait.store([](pthread_cond_t*, pthread_mutex_t*, const struct timespec*) { return ETIMEDOUT; });
	ASSERT_EQ(_queue.Add(&node, 2, 0.01, 0, 0), 0);
	EXPECT_EQ(_queue.Wait(&firing, &failure), TIMERWAIT::FIRED);
	EXPECT_EQ(firing.id, 2);
}

} // namespace
} // namespace tarvo
