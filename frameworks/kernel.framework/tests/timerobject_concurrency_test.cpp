// Timer objects under races: starts and cancels from several threads while
// the ticks run, cancels racing a one-shot's end, and restarts racing ticks.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "implementation/timer_impl.h"
#include "timerobjectfixture.h"

namespace tarvo
{
namespace
{

using testing::TimerObjectFixture;

constexpr int THREADS = 4;
constexpr int ROUNDS = test::UNDER_THREAD_SANITIZER ? 40 : 200;

class TimerObjectRaces : public TimerObjectFixture, public ::testing::WithParamInterface<Float64>
{
};

// Each thread starts and cancels its own timer again and again; the ticks race
// the cancels, and every start is matched by exactly one finished.
TEST_P(TimerObjectRaces, StartsAndCancelsWhileTicksRun)
{
	const Float64 interval = GetParam();
	std::vector<TimerObject*> timers;
	std::vector<test::TestJob*> jobs;
	for (int t = 0; t < THREADS; ++t)
	{
		timers.push_back(NewTimer());
		jobs.push_back(MakeJob());
	}
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			for (int round = 0; round < ROUNDS; ++round)
			{
				JobQueueObject* queue = round % 3 == 0 ? nullptr : DefaultWorkerHandle();
				EXPECT_EQ(TimerImpl::Start(timers[t], Record(jobs[t]), queue, interval, 0.0005 * (round % 3), 0), nullptr);
				if (round % 4 == 1)
					std::this_thread::sleep_for(std::chrono::microseconds(500));
				(round % 2 ? TimerImpl::CancelAndWait : TimerImpl::Cancel)(timers[t]);
			}
			TimerImpl::CancelAndWait(timers[t]);
		});
	for (std::thread& thread : threads)
		thread.join();
	for (int t = 0; t < THREADS; ++t)
	{
		EXPECT_EQ(Started(timers[t])->Count(), size_t(ROUNDS));
		EXPECT_EQ(Finished(timers[t])->Count(), size_t(ROUNDS)) << "timer " << t;
		ReleaseTimer(timers[t]);
		Release(jobs[t]);
	}
	EXPECT_TRUE(Eventually([&] { return _destroyed.load() == THREADS; }));
}

INSTANTIATE_TEST_SUITE_P(Intervals, TimerObjectRaces, ::testing::Values(0.0, 0.0005));

} // namespace
} // namespace tarvo
