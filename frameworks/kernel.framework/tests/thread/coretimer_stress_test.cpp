// The core timers raced: starts and stops from several threads while the
// timers fire, callbacks that stop their own timer, and StopAllCoreTimers
// against starts. Every run leaves the pool whole and no timer firing.
#include <gtest/gtest.h>

#include <vector>

#include "tarvo/testkit/runtogether.h"
#include "thread/timertestsupport.h"
#include "tarvo/testkit/waituntil.h"

namespace tarvo
{
namespace
{

using testkit::WaitUntil;
using test::SleepSeconds;

constexpr Int TIMERS = test::UNDER_THREAD_SANITIZER ? 2000 : 10000;
constexpr int THREADS = 4;
constexpr Int WINDOW = 8;

std::atomic<Int> fired{0};

void Count(CoreTimerHandle*)
{
	fired.fetch_add(1);
}

void StopSelf(CoreTimerHandle* handle)
{
	fired.fetch_add(1);
	StopCoreTimer(handle, false);
}

// The firing count once callbacks already running have ended: a stop from a
// thread without a core-thread record does not wait for them.
Int SettledFiringCount()
{
	Int count = fired.load();
	for (int i = 0; i < 50; ++i)
	{
		SleepSeconds(0.02);
		const Int now = fired.load();
		if (now == count)
			break;
		count = now;
	}
	return count;
}

class CoreTimerStress : public ::testing::Test
{
protected:
	CoreTimerStress() : _inUseAtStart(internal::GetCoreTimerRecordCount() - internal::GetFreeCoreTimerCount()) {}
	~CoreTimerStress() override
	{
		internal::EnableCoreTimers();
		// A callback that stopped its own handle may still be ending that stop
		// on the timer thread, which nobody waits for: its entry leaves the
		// list and goes back to the pool then.
		static_cast<void>(WaitUntil([this] { return internal::GetActiveCoreTimerCount() == 0 && IsPoolWhole(); }));
		EXPECT_EQ(internal::GetActiveCoreTimerCount(), 0);
		EXPECT_EQ(internal::GetFreeCoreTimerCount(), internal::GetCoreTimerRecordCount() - _inUseAtStart);
		// Nothing fires any more.
		const Int count = SettledFiringCount();
		SleepSeconds(0.02);
		EXPECT_EQ(fired.load(), count);
	}

	Bool IsPoolWhole() const { return internal::GetFreeCoreTimerCount() == internal::GetCoreTimerRecordCount() - _inUseAtStart; }

	const Int _inUseAtStart;
};

// Each thread keeps a window of running timers, stopping the oldest as it
// starts a new one; some fire once, some repeat, some stop themselves.
TEST_F(CoreTimerStress, StartsAndStopsFromFourThreadsWhileTheTimersFire)
{
	const Int before = fired.load();
	// Never freed: the stops come from plain threads, which do not wait for a
	// callback that is still reading its handle (or stopping it).
	static CoreTimerHandle windows[THREADS][WINDOW];
	testkit::RunTogether(
		[&](int t) {
			CoreTimerHandle* handles = windows[t];
			for (Int i = 0; i < TIMERS / THREADS; ++i)
			{
				CoreTimerHandle& handle = handles[i % WINDOW];
				StopCoreTimer(&handle, false);
				const Float64 delay = Float64((i + t) % 3) * 0.0005;
				switch (i % 3)
				{
					case 0:
						EXPECT_EQ(StartCoreTimer(&handle, &Count, 0, delay, 0), nullptr);
						break;
					case 1:
						EXPECT_EQ(StartCoreTimer(&handle, &Count, 0.0005, delay, 0.0005), nullptr);
						break;
					default:
						EXPECT_EQ(StartCoreTimer(&handle, &StopSelf, 0.0005, delay, 0), nullptr);
						break;
				}
			}
		},
		THREADS);
	// The last timers of each window still run.
	EXPECT_TRUE(WaitUntil([&] { return fired.load() > before; }));
	for (CoreTimerHandle (&window)[WINDOW] : windows)
		for (CoreTimerHandle& handle : window)
			StopCoreTimer(&handle, false);
}

// Once a callback's stop of its own timer has taken the entry from the handle,
// the timer system no longer touches the handle: a core thread that finds it
// stopped may free it at once.
TEST_F(CoreTimerStress, ACoreThreadMayFreeAHandleThatItsCallbackHasStopped)
{
	constexpr Int ROUNDS = test::UNDER_THREAD_SANITIZER ? 300 : 2000;
	test::CoreThreadRecord coreThread;
	coreThread
		.Run([] {
			for (Int i = 0; i < ROUNDS; ++i)
			{
				auto* handle = new CoreTimerHandle;
				EXPECT_EQ(StartCoreTimer(handle, &StopSelf, 0, 0, 0), nullptr);
				EXPECT_TRUE(WaitUntil([&] { return handle->entry.load() == nullptr; }));
				StopCoreTimer(handle, false);
				delete handle;
			}
		})
		.join();
}

std::atomic<Bool> callbackEntered{false};
std::atomic<Int> lingerSpins{0};

// Lingers a little longer each time before the stop, so that the stops fall
// on every step of the handle's next start.
void StopSelfAfterALinger(CoreTimerHandle* handle)
{
	callbackEntered.store(true);
	const Int spins = lingerSpins.fetch_add(1) % 64;
	for (Int i = 0; i < spins * 16; ++i)
		static_cast<void>(callbackEntered.load()); // only the time it takes
	StopSelf(handle);
}

// A handle restarted while its old timer's callback runs and stops the handle:
// that stop comes before the start or after it, never in its middle.
TEST_F(CoreTimerStress, ACallbackStopsItsHandleWhileTheHandleIsStartedAgain)
{
	constexpr Int RESTARTS = test::UNDER_THREAD_SANITIZER ? 300 : 2000;
	// A callback may still be finishing its stop when the test ends.
	static CoreTimerHandle handle;
	testkit::RunTogether(
		[&](int) {
			for (Int i = 0; i < RESTARTS; ++i)
			{
				callbackEntered.store(false);
				EXPECT_EQ(StartCoreTimer(&handle, &StopSelfAfterALinger, 0.0005, 0, 0), nullptr);
				// Not every start fires: an older callback may stop it first.
				for (int spin = 0; spin < 100000 && !callbackEntered.load() && handle.entry.load(); ++spin)
					std::this_thread::yield();
				StopCoreTimer(&handle, false);
			}
		},
		1);
}

TEST_F(CoreTimerStress, StopAllAgainstStarts)
{
	std::atomic<Int> started{0};
	std::atomic<Int> refused{0};
	// The handles outlive the threads: a stop from a thread that is no core
	// thread does not wait for a firing that is reading its handle.
	std::vector<CoreTimerHandle> allHandles(size_t(THREADS * WINDOW));
	testkit::RunTogether(
		[&](int t) {
			if (t == 0)
			{
				EXPECT_TRUE(testkit::WaitUntil([&] { return started.load() >= 200; }));
				EXPECT_EQ(StopAllCoreTimers(), 0);
				return;
			}
			CoreTimerHandle* handles = &allHandles[size_t(t * WINDOW)];
			for (Int i = 0; refused.load() < 100; ++i)
			{
				CoreTimerHandle& handle = handles[i % WINDOW];
				StopCoreTimer(&handle, false);
				if (StartCoreTimer(&handle, &Count, 0.0005, 0.0005, 0) == nullptr)
					started.fetch_add(1);
				else
					refused.fetch_add(1);
			}
			for (Int i = 0; i < WINDOW; ++i)
				StopCoreTimer(&handles[i], false);
		},
		THREADS);
	EXPECT_EQ(internal::GetActiveCoreTimerCount(), 0);
	const Int count = SettledFiringCount();
	SleepSeconds(0.02);
	EXPECT_EQ(fired.load(), count) << "every timer was stopped";
}

} // namespace
} // namespace tarvo
