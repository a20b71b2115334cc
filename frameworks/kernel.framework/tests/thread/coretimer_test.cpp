// The core timers on the "CoreTimerThread": schedules, the thread, ids and
// the pool, stops from every kind of thread, and the skipped firings.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "thread/timertestsupport.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

using testkit::WaitUntil;
using test::CoreThreadRecord;
using test::FiringLog;
using test::SleepSeconds;

// Drives real timers from the test thread and watches them through a firing log and atomics, which
// it polls because the callbacks run on another thread. The fixture lends each test eight handles,
// then stops them and compares the pool with its state at the start, so an entry that is not given
// back fails the test that lost it. The stop tests park the timer thread inside a blocking
// callback, stop the timer meanwhile from a plain or a core thread, and release the callback
// afterwards. The constant below is a delay of an hour, for timers that must not fire during a
// test.
constexpr Float64 NEVER = 3600;

class CoreTimer : public ::testing::Test
{
protected:
	CoreTimer() : _freeAtStart(internal::GetFreeCoreTimerCount()) {}
	~CoreTimer() override
	{
		// Handles that were not started or are already stopped have no entry, and stopping them
		// changes nothing, so the loop needs no record of which ones a test used. The stops must
		// come before the two counts.
		for (CoreTimerHandle& handle : _handles)
			StopCoreTimer(&handle, false);
		EXPECT_EQ(internal::GetFreeCoreTimerCount(), _freeAtStart) << "every entry is back in the pool";
		EXPECT_EQ(internal::GetActiveCoreTimerCount(), 0);
	}

	// Declared before the handles, so it is destroyed after them.
	FiringLog _log;
	CoreTimerHandle _handles[8];
	// The pool is compared with this baseline and not with its full size, so entries in use before
	// the test do not matter.
	const Int _freeAtStart;
};

// One timer setup, in seconds, and the number of firings to wait for. The interval must not be
// zero, because the test divides by it.
struct Schedule
{
	Float64 delay;
	Float64 interval;
	Float64 tolerance;
	Int firings;
};

// Lets GoogleTest name the schedule in a failure message instead of printing its raw bytes.
std::ostream& operator<<(std::ostream& out, const Schedule& s)
{
	return out << "delay " << s.delay << " interval " << s.interval << " tolerance " << s.tolerance;
}

class CoreTimerSchedule : public CoreTimer, public ::testing::WithParamInterface<Schedule>
{
};

// The k-th firing comes at the earliest after delay + k * interval (no early
// firing, no drift that a slow callback could add), and never more firings
// come than the time allows.
TEST_P(CoreTimerSchedule, FiresOnItsScheduleAndNeverEarly)
{
	const Schedule schedule = GetParam();
	CoreTimerHandle& handle = _handles[0];
	// Read before the start call, so the timer's own start cannot lie earlier and the lower bounds
	// below hold.
	const Float64 start = MonotonicSeconds();
	ASSERT_EQ(StartCoreTimer(&handle, &FiringLog::Record, schedule.interval, schedule.delay, schedule.tolerance), nullptr);
	ASSERT_TRUE(WaitUntil([&] { return _log.CountOf(&handle) >= schedule.firings; }));
	StopCoreTimer(&handle, false);
	// Read after the stop, so the time the stop takes also counts towards the firings allowed.
	const Float64 end = MonotonicSeconds();
	const std::vector<Float64> times = _log.TimesOf(&handle);
	// With delay 0.01 and interval 0.05, firing 2 may not come before 0.01 + 2 * 0.05 = 0.11
	// seconds. The bound is measured from the start and not from the previous firing.
	for (size_t k = 0; k < times.size(); ++k)
		EXPECT_GE(times[k] - start, schedule.delay + Float64(k) * schedule.interval) << "firing " << k;
	// The added 1 is the firing at the end of the delay. With delay 0.01, interval 0.05 and 0.12
	// seconds elapsed, this gives 0.11 / 0.05 + 1 = 3.2, so at most three firings.
	const Float64 possible = (end - start - schedule.delay) / schedule.interval + 1;
	EXPECT_LE(Float64(times.size()), possible);
	EXPECT_EQ(handle.entry.load(), nullptr);
	EXPECT_EQ(handle.id.load(), -1);
}

INSTANTIATE_TEST_SUITE_P(Schedules, CoreTimerSchedule,
	::testing::Values(
		// Delay equal to the interval: repeating from the start (the memory tick's form).
		Schedule{0.03, 0.03, 0.03, 4},
		// A first firing after the delay, then every interval.
		Schedule{0.01, 0.05, 0, 3},
		Schedule{0.05, 0.01, 0.005, 5}));

TEST_F(CoreTimer, IntervalZeroFiresOnceAndStaysWithItsHandleUntilStopped)
{
	CoreTimerHandle& handle = _handles[0];
	const Float64 start = MonotonicSeconds();
	ASSERT_EQ(StartCoreTimer(&handle, &FiringLog::Record, 0, 0.02, 0), nullptr);
	ASSERT_TRUE(WaitUntil([&] { return _log.CountOf(&handle) == 1; }));
	EXPECT_GE(_log.TimesOf(&handle)[0] - start, 0.02);
	// Five times the delay, which gives a wrong second firing time to show up.
	SleepSeconds(0.1);
	EXPECT_EQ(_log.CountOf(&handle), 1);
	// A timer that has fired its one time still occupies its entry and counts as active; the stop
	// is what gives the entry back.
	EXPECT_NE(handle.entry.load(), nullptr);
	EXPECT_EQ(internal::GetActiveCoreTimerCount(), 1);
	StopCoreTimer(&handle, false);
	EXPECT_EQ(handle.entry.load(), nullptr);
	EXPECT_EQ(handle.id.load(), -1);
}

TEST_F(CoreTimer, CallbacksRunOneAtATimeOnTheCoreTimerThreadInDueOrder)
{
	// Static, because a lambda that captures nothing is what converts to the plain callback
	// pointer.
	static std::atomic<Int> running{0};
	static std::atomic<Int> overlap{0};
	static std::atomic<pid_t> task{0};
	static std::atomic<pthread_t> thread{};
	const auto callback = [](CoreTimerHandle* handle) {
		// The addition returns the earlier value, so anything but zero means that another callback
		// is still inside.
		if (running.fetch_add(1) != 0)
			overlap.fetch_add(1);
		task.store(pid_t(syscall(SYS_gettid)));
		thread.store(pthread_self());
		// Stretches the callback, so that two running at once would be likely to meet.
		SleepSeconds(0.005);
		FiringLog::Record(handle);
		running.fetch_sub(1);
	};
	const Float64 delays[] = {0.05, 0.01, 0.04, 0.02, 0.03};
	// Each timer is due between the moments before and after its start; a
	// start delayed by load may reorder only timers whose windows overlap.
	Float64 earliest[5];
	Float64 latest[5];
	for (Int i = 0; i < 5; ++i)
	{
		earliest[i] = MonotonicSeconds() + delays[i];
		ASSERT_EQ(StartCoreTimer(&_handles[i], callback, 0, delays[i], 0), nullptr);
		latest[i] = MonotonicSeconds() + delays[i];
	}
	ASSERT_TRUE(WaitUntil([&] { return _log.Take().size() == 5; }));
	const std::vector<test::Firing> firings = _log.Take();
	Int position[5] = {-1, -1, -1, -1, -1};
	for (Int i = 0; i < 5; ++i)
	{
		// The handles lie in one array, so the pointer difference is the timer's index.
		const Int timer = firings[i].handle - &_handles[0];
		// Refuses a foreign handle and a second firing of the same timer. Five firings that pass
		// this therefore fill all five positions.
		ASSERT_TRUE(timer >= 0 && timer < 5 && position[timer] == -1) << "firing " << i;
		position[timer] = i;
	}
	for (Int i = 0; i < 5; ++i)
		for (Int j = 0; j < 5; ++j)
			if (latest[i] < earliest[j])
			{
				// Reached just for pairs whose order is certain: the latest moment timer i could
				// be due lies before the earliest moment for timer j.
				EXPECT_LT(position[i], position[j]) << "timer " << i << " was due before timer " << j;
			}
	EXPECT_EQ(overlap.load(), 0);
	EXPECT_TRUE(pthread_equal(thread.load(), internal::GetCoreTimerThread()));
	// Linux keeps a thread's name in this file, cut to 15 characters; the expected name has
	// exactly 15.
	std::ifstream comm("/proc/self/task/" + std::to_string(task.load()) + "/comm");
	std::string name;
	std::getline(comm, name);
	EXPECT_EQ(name, "CoreTimerThread");
}

TEST_F(CoreTimer, IdsComeFromOneCounterAndAStoppedHandleHasNone)
{
	ASSERT_EQ(StartCoreTimer(&_handles[0], &FiringLog::Record, 0, NEVER, 0), nullptr);
	ASSERT_EQ(StartCoreTimer(&_handles[1], &FiringLog::Record, 0, NEVER, 0), nullptr);
	EXPECT_GE(_handles[0].id.load(), 0);
	// Holds because no other timer is started between the two starts.
	EXPECT_EQ(_handles[1].id.load(), _handles[0].id.load() + 1);
	EXPECT_NE(_handles[0].entry.load(), _handles[1].entry.load());
	EXPECT_EQ(internal::GetFreeCoreTimerCount(), _freeAtStart - 2);
	EXPECT_GE(internal::GetCoreTimerRecordCount(), 256) << "made at static initialisation";

	StopCoreTimer(&_handles[0], false);
	EXPECT_EQ(_handles[0].id.load(), -1);
	EXPECT_EQ(_handles[0].entry.load(), nullptr);
	// A handle without an entry: nothing changes.
	StopCoreTimer(&_handles[0], false);
	// This handle was never started, and the stop without the lock must leave it alone too.
	StopCoreTimer(&_handles[2], true);
	// Handle 1 alone still holds an entry; a stop that returned the same entry twice would make
	// this count too high.
	EXPECT_EQ(internal::GetFreeCoreTimerCount(), _freeAtStart - 1);
	EXPECT_EQ(_handles[2].id.load(), -1);

	// A restart takes a fresh id.
	const Int previous = _handles[1].id.load();
	ASSERT_EQ(StartCoreTimer(&_handles[0], &FiringLog::Record, 0, NEVER, 0), nullptr);
	EXPECT_GT(_handles[0].id.load(), previous);
}

TEST_F(CoreTimer, StartingAndStoppingTakesNothingFromTheKernelAllocators)
{
	// Made after the fixture, so the count covers the eight starts and stops below and not the
	// setup.
	testkit::TestSystemMethodTable table;
	for (CoreTimerHandle& handle : _handles)
		ASSERT_EQ(StartCoreTimer(&handle, &FiringLog::Record, 0.01, 0.01, 0), nullptr);
	for (CoreTimerHandle& handle : _handles)
		StopCoreTimer(&handle, false);
	EXPECT_EQ(table.GetAllocationCount(), 0);
}

TEST_F(CoreTimer, ACallbackThatStopsItsOwnTimerReturns)
{
	static std::atomic<Int> returned{0};
	const auto stopSelf = [](CoreTimerHandle* handle) {
		// This runs on the timer thread, inside the very callback that a waiting stop would wait
		// for. If it waited here, it would never return.
		StopCoreTimer(handle, false);
		FiringLog::Record(handle);
		// Counted after the stop has returned, so a stop that hangs shows up as a failed wait in
		// the test.
		returned.fetch_add(1);
	};
	ASSERT_EQ(StartCoreTimer(&_handles[0], stopSelf, 0.01, 0.01, 0), nullptr);
	ASSERT_TRUE(WaitUntil([&] { return returned.load() == 1; }));
	// Five intervals, in which a timer that was still running would fire again.
	SleepSeconds(0.05);
	EXPECT_EQ(_log.CountOf(&_handles[0]), 1);
	EXPECT_EQ(_handles[0].entry.load(), nullptr);
	EXPECT_EQ(_handles[0].id.load(), -1);
}

// A firing that finds the entry lock taken is dropped; the thread goes on
// serving the other timers.
TEST_F(CoreTimer, FiringsThatMeetATakenEntryLockAreSkipped)
{
	CoreTimerHandle& held = _handles[0];
	CoreTimerHandle& other = _handles[1];
	ASSERT_EQ(StartCoreTimer(&held, &FiringLog::Record, 0.005, 0.005, 0), nullptr);
	ASSERT_EQ(StartCoreTimer(&other, &FiringLog::Record, 0.005, 0.005, 0), nullptr);
	ASSERT_TRUE(WaitUntil([&] { return _log.CountOf(&held) >= 1; }));
	CoreTimerEntry* entry = held.entry.load();
	entry->lock.Lock();
	// Both counts are read with the lock held; a firing of the held timer between the count and
	// the lock would break the equality below.
	const Int heldCount = _log.CountOf(&held);
	const Int otherCount = _log.CountOf(&other);
	// Five more firings of the other timer show that the thread went on while the held timer came
	// due as well. This is an EXPECT because an ASSERT would leave the test with the entry locked.
	EXPECT_TRUE(WaitUntil([&] { return _log.CountOf(&other) >= otherCount + 5; }));
	EXPECT_EQ(_log.CountOf(&held), heldCount);
	entry->lock.Unlock();
	// A skipped firing does not end the timer: it fires again once the lock is free.
	EXPECT_TRUE(WaitUntil([&] { return _log.CountOf(&held) > heldCount; }));
}

// Holds the callback until released; notes whether it has ended.
struct BlockingCallback
{
	// The flags are shared by the tests that use this callback, so each of them calls Reset before
	// it starts a timer.
	static inline std::atomic<Bool> entered{false};
	static inline std::atomic<Bool> release{false};
	static inline std::atomic<Bool> ended{false};

	static void Reset()
	{
		entered.store(false);
		release.store(false);
		ended.store(false);
	}

	static void Run(CoreTimerHandle*)
	{
		// The first firing alone blocks. Later firings of a repeating timer return at once and
		// leave the flags as they are.
		if (entered.exchange(true))
			return;
		EXPECT_TRUE(testkit::WaitUntil([&] { return release.load(); }));
		ended.store(true);
	}
};

TEST_F(CoreTimer, AStopFromAThreadWithoutARecordDoesNotWaitForTheCallback)
{
	BlockingCallback::Reset();
	ASSERT_EQ(StartCoreTimer(&_handles[0], &BlockingCallback::Run, 0.005, 0.005, 0), nullptr);
	ASSERT_TRUE(WaitUntil([] { return BlockingCallback::entered.load(); }));
	// The join returns while the callback is still held, which shows that the stop did not wait.
	std::thread([&] { StopCoreTimer(&_handles[0], false); }).join();
	EXPECT_FALSE(BlockingCallback::ended.load());
	EXPECT_EQ(_handles[0].entry.load(), nullptr);
	BlockingCallback::release.store(true);
	// Waits the callback out, so that it cannot run on into the next test's Reset.
	EXPECT_TRUE(WaitUntil([] { return BlockingCallback::ended.load(); }));
}

TEST_F(CoreTimer, AStopFromACoreThreadWaitsForTheRunningCallback)
{
	CoreThreadRecord coreThread;
	BlockingCallback::Reset();
	ASSERT_EQ(StartCoreTimer(&_handles[0], &BlockingCallback::Run, 0.005, 0.005, 0), nullptr);
	ASSERT_TRUE(WaitUntil([] { return BlockingCallback::entered.load(); }));
	std::atomic<Bool> stopped{false};
	std::thread stopper = coreThread.Run([&] {
		StopCoreTimer(&_handles[0], false);
		stopped.store(true);
	});
	// Gives a stop that wrongly does not wait the time to finish and set the flag.
	SleepSeconds(0.05);
	EXPECT_FALSE(stopped.load()) << "the core thread waits";
	// Must come before the join: the stopper waits for the callback, and the callback waits for
	// this flag.
	BlockingCallback::release.store(true);
	stopper.join();
	EXPECT_TRUE(BlockingCallback::ended.load()) << "the stop came after the callback";
}

// StopAllCoreTimers takes the most recently started timer first; on a core
// thread it waits for the running callback of the older one.
TEST_F(CoreTimer, StopAllStopsTheNewestFirstAndWaitsForARunningCallback)
{
	CoreThreadRecord coreThread;
	BlockingCallback::Reset();
	ASSERT_EQ(StartCoreTimer(&_handles[0], &BlockingCallback::Run, 0.005, 0.005, 0), nullptr);
	// Due in an hour, so its callback is not running and its stop has nothing to wait for.
	ASSERT_EQ(StartCoreTimer(&_handles[1], &FiringLog::Record, 0, NEVER, 0), nullptr);
	ASSERT_TRUE(WaitUntil([] { return BlockingCallback::entered.load(); }));
	// The entries are read now because a stop clears the handle's pointer to them.
	CoreTimerEntry* older = _handles[0].entry.load();
	CoreTimerEntry* newer = _handles[1].entry.load();
	std::thread stopper = coreThread.Run([] { StopAllCoreTimers(); });
	EXPECT_TRUE(WaitUntil([&] { return newer->callback.load() == nullptr; }));
	SleepSeconds(0.02);
	EXPECT_NE(older->callback.load(), nullptr) << "waits for the running callback";
	BlockingCallback::release.store(true);
	stopper.join();
	EXPECT_EQ(older->callback.load(), nullptr);
	EXPECT_EQ(internal::GetActiveCoreTimerCount(), 0);
	// After StopAllCoreTimers new starts are refused, so without this the later tests in the
	// process could start no timer.
	internal::EnableCoreTimers();
}

TEST_F(CoreTimer, WithoutLockAStopNeverWaits)
{
	CoreThreadRecord coreThread;
	BlockingCallback::Reset();
	ASSERT_EQ(StartCoreTimer(&_handles[0], &BlockingCallback::Run, 0.005, 0.005, 0), nullptr);
	ASSERT_TRUE(WaitUntil([] { return BlockingCallback::entered.load(); }));
	// A core thread would wait here for the held callback; passing true skips that. The join has
	// to return before the release below.
	coreThread.Run([&] { StopCoreTimer(&_handles[0], true); }).join();
	EXPECT_FALSE(BlockingCallback::ended.load());
	BlockingCallback::release.store(true);
	EXPECT_TRUE(WaitUntil([] { return BlockingCallback::ended.load(); }));
}

} // namespace
} // namespace tarvo
