// Timer objects under races: starts and cancels from several threads while
// the ticks run, cancels racing a one-shot's end, restarts racing ticks and
// runs that are still finishing, and one timer started and cancelled from
// several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "implementation/jobs/timer_impl.h"
#include "jobs/timerobjectfixture.h"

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
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == THREADS; }));
}

INSTANTIATE_TEST_SUITE_P(Intervals, TimerObjectRaces, ::testing::Values(0.0, 0.0005));

// A job that records the most runs of it at one time.
class OverlapCounter
{
public:
	ErrorInterface* Run()
	{
		_runs.fetch_add(1);
		const Int now = _inside.fetch_add(1) + 1;
		Int seen = _most.load();
		while (now > seen && !_most.compare_exchange_weak(seen, now))
		{
		}
		std::this_thread::yield();
		_inside.fetch_sub(1);
		return nullptr;
	}
	Int Most() const { return _most.load(); }
	Int Runs() const { return _runs.load(); }

private:
	std::atomic<Int> _runs{0};
	std::atomic<Int> _inside{0};
	std::atomic<Int> _most{0};
};

// Restarts that share one job come while its previous run still finishes:
// no run may reset the job's state under that finish, a one-shot's end stays
// with its own record, and one-shots whose tick meets the job busy still end.
TEST_F(TimerObjectRaces, RestartsSharingAJobNeverTouchARunThatStillFinishes)
{
	OverlapCounter counter;
	test::TestJob* job = MakeJob([&] { return counter.Run(); });
	TimerObject* timer = NewTimer();
	for (int round = 0; round < ROUNDS * 4; ++round)
	{
		// Mostly one-shots firing at once, now and then a periodic timer.
		const Float64 interval = round % 5 == 4 ? 0.0002 : 0;
		ASSERT_EQ(TimerImpl::Start(timer, Record(job), DefaultWorkerHandle(), interval, 0, 0), nullptr);
		if (round % 7 == 0)
			std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	// Under load every restart may replace its one-shot before it runs, and a
	// one-shot whose tick meets a run still finishing ends without its own:
	// one-shots until one runs show that the restarts left the job runnable.
	const Int runsBefore = counter.Runs();
	Bool ranAgain = false;
	for (int attempt = 0; attempt < 100 && !ranAgain; ++attempt)
	{
		ASSERT_EQ(TimerImpl::Start(timer, Record(job), DefaultWorkerHandle(), 0, 0, 0), nullptr);
		ranAgain = testkit::WaitUntil([&] { return counter.Runs() > runsBefore; }, std::chrono::milliseconds(300));
	}
	EXPECT_TRUE(ranAgain);
	TimerImpl::CancelAndWait(timer);
	EXPECT_EQ(counter.Most(), 1) << "never two runs of the job at once";
	ReleaseTimer(timer);
	Release(job);
	// Every replaced one-shot has ended: none keeps the timer or the job.
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 1 && _liveBlocks == 0; }));
}

// Several threads start, restart and cancel one timer at the same moment;
// starts and stops are ordered by the timer, so none works on a record that
// another has released.
TEST_F(TimerObjectRaces, OneTimerStartedAndCancelledFromSeveralThreads)
{
	std::vector<OverlapCounter> counters(THREADS);
	TimerObject* timer = NewTimer();
	std::vector<test::TestJob*> jobs;
	for (int t = 0; t < THREADS; ++t)
		jobs.push_back(MakeJob([&counters, t] { return counters[t].Run(); }));
	std::atomic<Int> starts{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			for (int round = 0; round < ROUNDS; ++round)
			{
				const Float64 interval = (round + t) % 3 == 0 ? 0 : 0.0003;
				JobQueueObject* queue = round % 4 == 3 ? nullptr : DefaultWorkerHandle();
				// Half of the starts share one job.
				test::TestJob* job = jobs[round % 2 ? t : 0];
				if (!TimerImpl::Start(timer, Record(job), queue, interval, 0.0001 * (round % 3), 0))
					starts.fetch_add(1);
				if (round % 3 == 1)
					TimerImpl::Cancel(timer);
				else if (round % 3 == 2)
					TimerImpl::CancelAndWait(timer);
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	TimerImpl::CancelAndWait(timer);
	EXPECT_EQ(starts.load(), THREADS * ROUNDS);
	EXPECT_EQ(Started(timer)->Count(), size_t(THREADS * ROUNDS));
	EXPECT_LE(Finished(timer)->Count(), size_t(THREADS * ROUNDS));
	for (const OverlapCounter& counter : counters)
		EXPECT_LE(counter.Most(), 1) << "never two runs of one job at once";
	ReleaseTimer(timer);
	for (test::TestJob* job : jobs)
		Release(job);
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == THREADS && _liveBlocks == 0; }));
}

// Two timers share one job; the second timer's runs hold until the first has
// been cancelled. A CancelAndWait on the first that waited for a run of the
// second (one that followed the first's own run) would hold both.
TEST_F(TimerObjectRaces, CancelAndWaitWaitsOnlyForItsOwnRunOfASharedJob)
{
	TimerObject* first = NewTimer();
	TimerObject* second = NewTimer();
	std::atomic<Bool> firstCancelled{false};
	std::atomic<Int> held{0};
	auto runsFor = [](TimerObject* timer) {
		TimerRecord* record = reinterpret_cast<TimerState*>(timer)->record.load();
		return record && TickOf(record->job)->runBy.load() == record;
	};
	test::TestJob* job = MakeJob([&] {
		// The first timer's runs last, so that the cancel mostly meets one;
		// the second's ticks come quickly after.
		if (runsFor(first))
			std::this_thread::sleep_for(std::chrono::microseconds(300));
		else if (runsFor(second) && !testkit::WaitUntil([&] { return firstCancelled.load(); }))
			held.fetch_add(1);
		return nullptr;
	});
	for (int round = 0; round < ROUNDS; ++round)
	{
		firstCancelled.store(false);
		ASSERT_EQ(TimerImpl::Start(first, Record(job), DefaultWorkerHandle(), 0.0002, 0, 0), nullptr);
		ASSERT_EQ(TimerImpl::Start(second, Record(job), DefaultWorkerHandle(), 0.00005, 0.0001, 0), nullptr);
		std::thread canceller([&] {
			std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 5)));
			TimerImpl::CancelAndWait(first);
			firstCancelled.store(true);
		});
		canceller.join();
		TimerImpl::CancelAndWait(second);
	}
	EXPECT_EQ(held.load(), 0) << "a cancel waited for the other timer's run";
	EXPECT_EQ(Finished(first)->Count(), size_t(ROUNDS));
	ReleaseTimer(first);
	ReleaseTimer(second);
	Release(job);
	EXPECT_TRUE(testkit::WaitUntil([&] { return _destroyed.load() == 1 && _liveBlocks == 0; }));
}

} // namespace
} // namespace tarvo
