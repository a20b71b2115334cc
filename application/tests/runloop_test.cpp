// The command-line run loop on doubles of its condition variables, its queue
// and its observables: one pass after an early exit, wake-ups, the wait time,
// the exit observers' error, the shared objects and their failures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "cmdlinerunloop.h"
#include "errorfixture.h"
#include "runloopdoubles.h"
#include "runloopshared.h"

namespace tarvo
{
namespace
{

// The implementation's slots, called directly: no kernel binds them here.
const RunLoopTable& Loop()
{
	return *reinterpret_cast<const RunLoopTable*>(GetCmdLineRunLoopImplRecord()._functions);
}

class RunLoopTest : public testing::ErrorFixture
{
protected:
	RunLoopTest() { Bind(outOfMemoryErrorClass); }

	void TearDown() override
	{
		FreeRunLoopObjects(true);
		ReleaseRunLoopConditions();
		EXPECT_EQ(_doubles._liveObjects.load(), 0) << "every shared object is freed";
		ErrorFixture::TearDown();
	}

	runlooptest::RunLoopDoubles _doubles;
};

TEST_F(RunLoopTest, TheImplementationHasElevenSlotsUnderItsNames)
{
	const InterfaceImplementation& record = GetCmdLineRunLoopImplRecord();
	EXPECT_STREQ(record._implementationName, "CmdLineRunLoopImpl");
	EXPECT_STREQ(record._configurationKey, "tarvo.RunLoop");
	EXPECT_EQ(record._slotCount, 11);
	EXPECT_EQ(record._id, Id("tarvo.RunLoop#1"));
	// The kernel binds the clients' slots by these hashes, in slot order.
	for (Int k = 0; k < record._slotCount; ++k)
		EXPECT_EQ(record._methodHashes[k], runLoopBinding._methodHashes[k]) << k;
}

TEST_F(RunLoopTest, AnExitBeforeRunGivesOnePassAndSoDoesASecondRun)
{
	Loop().Exit();
	for (int run = 1; run <= 2; ++run)
	{
		EXPECT_EQ(Loop().Run(), nullptr);
		EXPECT_EQ(_doubles._filterNotifications.load(), run);
		EXPECT_EQ(_doubles._exitNotifications.load(), run);
		EXPECT_EQ(_doubles._queueServices.load(), run);
		EXPECT_FALSE(AreRunLoopObjectsCreated()) << "the run frees the shared objects";
	}
}

TEST_F(RunLoopTest, TheSmallSlots)
{
	Result<void*> timer = Loop().AddTimer(nullptr, nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ(timer._error, nullptr);
	EXPECT_EQ(timer._value, nullptr);
	Loop().RemoveTimer(nullptr);
	EXPECT_EQ(Loop().NoOperation(), 0);
	void* handler = &handler;
	UInt32 word = 99;
	Loop().GetPlatformHandler(&handler, &word);
	EXPECT_EQ(handler, nullptr);
	EXPECT_EQ(word, 0u);
	int target = 0;
	Loop().SetPlatformHandler(&target, 7);
	Loop().GetPlatformHandler(&handler, &word);
	EXPECT_EQ(handler, &target);
	EXPECT_EQ(word, 7u);
	Loop().SetPlatformHandler(nullptr, 0);
}

TEST_F(RunLoopTest, TheObservablesAreMadeOnDemandAlsoAfterTheyWereFreed)
{
	for (int round = 0; round < 2; ++round)
	{
		ObservableObject* exit = nullptr;
		ObservableObject* filter = nullptr;
		Loop().ObservableExitLoop(exit);
		Loop().ObservableFilterSystemMessage(filter);
		ASSERT_NE(exit, nullptr);
		ASSERT_NE(filter, nullptr);
		runlooptest::FakeObservable* exitFake = runlooptest::RunLoopDoubles::Of(exit);
		runlooptest::FakeObservable* filterFake = runlooptest::RunLoopDoubles::Of(filter);
		EXPECT_EQ(exitFake->_name, "ObservableExitLoop");
		EXPECT_EQ(exitFake->_combiner, "tarvo.ObservableCombinerRunAllAggregateErrorsComponent");
		EXPECT_TRUE(exitFake->_inverse);
		EXPECT_NE(exitFake->_owner, nullptr);
		EXPECT_EQ(filterFake->_name, "ObservableFilterSystemMessage");
		EXPECT_EQ(filterFake->_combiner, "tarvo.ObservableCombinerRunAllBoolUntilTrue");
		EXPECT_FALSE(filterFake->_inverse);
		EXPECT_NE(filterFake->_owner, exitFake->_owner);
		FreeRunLoopObjects(true);
		EXPECT_EQ(exitFake->_disconnects, (std::vector<bool>{false, true}));
		EXPECT_EQ(filterFake->_disconnects, (std::vector<bool>{false, true}));
		observableCalls.releaseObject(exit);
		observableCalls.releaseObject(filter);
	}
	EXPECT_EQ(_doubles._queueServices.load(), 0) << "skipped on request";
}

TEST_F(RunLoopTest, TheExitObserversErrorIsRunsResult)
{
	ErrorMarker observerError = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	ASSERT_NE(observerError, nullptr);
	_doubles._exitError = observerError;
	Loop().Exit();
	const ErrorMarker error = Loop().Run();
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(*error, *observerError);
}

TEST_F(RunLoopTest, ALoopThatCannotMakeItsStartConditionFailsAtOnceAndFreesTheSharedObjects)
{
	// The entry's exit observer made them before the loop runs.
	ASSERT_TRUE(EnsureRunLoopObjects());
	_doubles._failPlainCondition = true;
	const ErrorMarker error = Loop().Run();
	ASSERT_NE(error, nullptr);
	EXPECT_EQ(_doubles._filterNotifications.load(), 0);
	EXPECT_EQ(_doubles._exitNotifications.load(), 0);
	EXPECT_FALSE(AreRunLoopObjectsCreated());
	EXPECT_EQ(_doubles._liveObjects.load(), 0);
	EXPECT_EQ(_doubles._queueServices.load(), 0) << "the queue keeps its jobs";
}

TEST_F(RunLoopTest, MissingSharedObjectsAtAnyStepLeaveRunWorking)
{
	// The start condition is made; then each of the nine allocations of the
	// shared objects (cells, owners, observables, wake-up condition) fails in turn.
	Loop().Exit();
	for (Int successes = 1; successes <= 9; ++successes)
	{
		_allocator.FailAllocationsAfter(successes);
		EXPECT_EQ(Loop().Run(), nullptr) << successes;
		_allocator.StopFailing();
		EXPECT_FALSE(AreRunLoopObjectsCreated());
		EXPECT_EQ(_doubles._liveObjects.load(), 1) << "only the start condition, until the next run replaces it; " << successes;
	}
	EXPECT_TRUE(EnsureRunLoopObjects()) << "a later call starts again";
}

TEST_F(RunLoopTest, AnObservableThatCannotStartFailsTheCreation)
{
	static ErrorInterface* const failed = nullptr;
	_doubles._initError = &failed;
	EXPECT_FALSE(EnsureRunLoopObjects());
	EXPECT_FALSE(AreRunLoopObjectsCreated());
	_doubles._initError = nullptr;
	EXPECT_TRUE(EnsureRunLoopObjects());
}

TEST_F(RunLoopTest, AJobFromAnotherThreadWakesALoopThatWouldWaitForever)
{
	const Float64 forever = 1.0e6;
	Loop().SetMaxWaitTime(&forever);
	std::atomic<bool> ran{false};
	std::thread producer([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		_doubles.Enqueue([&] {
			ran = true;
			Loop().Exit();
		});
		Loop().WakeUp();
	});
	EXPECT_EQ(Loop().Run(), nullptr);
	producer.join();
	EXPECT_TRUE(ran.load());
	const Float64 standard = DEFAULT_MAX_WAIT_TIME;
	Loop().SetMaxWaitTime(&standard);
}

TEST_F(RunLoopTest, AnIdleLoopNotifiesOncePerWaitAndServesTheQueueOnlyWhenWoken)
{
	const Float64 twoSeconds = 2.0;
	Loop().SetMaxWaitTime(&twoSeconds);
	// The waits that nothing wakes pass at once; the exit wakes the fourth.
	_doubles._waitsTimeOutAtOnce = true;
	std::vector<Float64> waits;
	_doubles._beforeWait = [&](Float64 seconds) {
		waits.push_back(seconds);
		if (waits.size() == 4)
			Loop().Exit();
	};
	EXPECT_EQ(Loop().Run(), nullptr);
	EXPECT_EQ(waits, std::vector<Float64>(4, 2.0)) << "each wait lasts the maximum wait time";
	// One notification per wait and one after the loop.
	EXPECT_EQ(_doubles._filterNotifications.load(), 5);
	// The first pass (woken at the start), the exit's wake-up and the teardown;
	// not the two waits that timed out.
	EXPECT_EQ(_doubles._queueServices.load(), 3);
	const Float64 standard = DEFAULT_MAX_WAIT_TIME;
	Loop().SetMaxWaitTime(&standard);
}

} // namespace
} // namespace tarvo
