// Waits that really sleep: wake-ups through the OS condition, cancellation of
// a watched job state and the destruction of a variable that is waited on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "memory/memorytestsupport.h"
#include "thread/threadtestsupport.h"
#include "thread/coreconditionvariable.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"

namespace tarvo
{
namespace
{

class SleepingWaits : public ::testing::Test
{
protected:
	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
};

// Polls until enough threads have registered, so that a later trigger, cancel or destruction meets
// a real waiter. A failed assertion leaves only this helper, and the calling test goes on.
void WaitForWaiters(const CoreConditionVariable& variable, Int32 count)
{
	ASSERT_TRUE(testkit::WaitUntil([&] { return variable.GetWaiters() >= count; }));
}

TEST_F(SleepingWaits, OneTriggerWakesEverySleeper)
{
	CoreConditionVariable variable;
	variable.Construct();
	std::atomic<int> woken{0};
	std::vector<std::thread> waiters;
	// Wait's result is added as 0 or 1, so the sum counts the waits that ended by a trigger.
	for (int i = 0; i < 3; ++i)
		waiters.emplace_back([&] { woken.fetch_add(variable.Wait(NO_TIMEOUT, nullptr, nullptr)); });
	WaitForWaiters(variable, 3);
	// Constructed without auto-clear, the variable stays triggered, so one call satisfies all
	// three sleepers.
	EXPECT_TRUE(variable.Trigger());
	for (std::thread& waiter : waiters)
		waiter.join();
	EXPECT_EQ(woken.load(), 3);
	EXPECT_EQ(variable.GetWaiters(), 0);
	variable.Destroy();
}

TEST_F(SleepingWaits, AutoClearLetsOneOfTwoSleepersThroughPerTrigger)
{
	CoreConditionVariable variable;
	// With auto-clear, a wait that succeeds raises the required count again, so each trigger pays
	// for one waiter.
	variable.Construct(1);
	std::atomic<int> through{0};
	std::vector<std::thread> waiters;
	for (int i = 0; i < 2; ++i)
		waiters.emplace_back([&] { through.fetch_add(variable.Wait(2.0, nullptr, nullptr)); });
	WaitForWaiters(variable, 2);
	variable.Trigger();
	// The second sleeper finds the variable re-armed and sleeps on.
	ASSERT_TRUE(testkit::WaitUntil([&] { return through.load() >= 1; }));
	EXPECT_EQ(through.load(), 1);
	variable.Trigger();
	for (std::thread& waiter : waiters)
		waiter.join();
	EXPECT_EQ(through.load(), 2);
	variable.Destroy();
}

TEST_F(SleepingWaits, CancellingTheWatchedStateEndsASleepWithoutTimeOut)
{
	CoreJob running;
	CoreJob awaited;
	// The start value -1 stands for a wait that has not returned; 0 and 1 are its possible
	// results.
	std::atomic<int> result{-1};
	// The awaited job never finishes and there is no time-out, so only the cancellation of the
	// running job can end this sleep.
	std::thread waiter([&] { result.store(WaitBlocking(&awaited.ownState, &running.ownState, true, nullptr, NO_TIMEOUT)); });
	WaitForWaiters(awaited.ownState.condition, 1);
	// Registered in the running job's waiter word while it sleeps.
	ASSERT_TRUE(testkit::WaitUntil([&] { return running.ownState.waiterWord.load() != 0; }));
	Cancel(&running.ownState);
	waiter.join();
	EXPECT_EQ(result.load(), 0);
	// The waiter must take itself out of the word before it returns, or a later cancel would reach
	// for a wait that is over.
	EXPECT_EQ(running.ownState.waiterWord.load(), 0u);
	awaited.ReleaseHeld();
	running.ReleaseHeld();
}

TEST_F(SleepingWaits, DestroyingAVariableThatIsWaitedOnStopsAndWaitsForTheWaiter)
{
	CoreConditionVariable variable;
	variable.Construct();
	std::atomic<bool> left{false};
	std::thread waiter([&] {
		// Nobody triggers the variable, so the waiter leaves by its own time-out, and that lets
		// the blocked Destroy go on.
		EXPECT_FALSE(variable.Wait(0.3, nullptr, nullptr));
		left.store(true);
	});
	WaitForWaiters(variable, 1);
	const std::string output = test::Capture([&] { variable.Destroy(); });
	EXPECT_TRUE(test::IsCriticalLine(output, "Stop: The CoreConditionVariable you are waiting for is already being deleted",
		"coreconditionvariable.cpp"))
		<< output;
	// Checked before the join: Destroy itself has to hold out until the waiter count is back at
	// zero.
	EXPECT_EQ(variable.GetWaiters(), 0);
	waiter.join();
	EXPECT_TRUE(left.load());
}

TEST_F(SleepingWaits, TimedWaitsLastAtLeastTheirTimeOut)
{
	CoreConditionVariable variable;
	variable.Construct();
	const Float64 start = test::TestHostClock::Monotonic();
	EXPECT_FALSE(variable.Wait(0.05, nullptr, nullptr));
	EXPECT_GE(test::TestHostClock::Monotonic() - start, 0.05);
	variable.Destroy();
}

} // namespace
} // namespace tarvo
