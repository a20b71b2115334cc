// Worker threads on real OS threads: a record gets an OS thread when work
// reaches it, sleeps when idle, is woken by the next job and ends when told.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "tarvo/cpuyield.h"
#include "tarvo/testkit/runtogether.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"
#include "thread/corejobqueue.h"
#include "thread/corethread_pthread.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"

namespace tarvo
{
namespace
{

using testkit::WaitUntil;

class Workers : public ::testing::Test
{
protected:
	Workers()
	{
		InitIdleMarker();
		EXPECT_TRUE(InitThreadAttributes());
		EXPECT_TRUE(CreateCurrentThreadKey());
		EXPECT_TRUE(_placeholder.Init(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT));
		_placeholder.alien = 1;
		SetPlaceholderThread(&_placeholder);
		_queue.Init("Default Queue");
	}
	~Workers() override
	{
		for (CoreThread* thread : _threads)
			QuitThread(thread, true);
		EXPECT_TRUE(WaitUntil([] { return GetRunningThreadCount() == 0; }));
		for (CoreThread* thread : _threads)
			ReleaseCoreThread(thread);
		internal::ResetThreadContexts();
		SetPlaceholderThread(nullptr);
		_placeholder.Destruct();
		DeleteCurrentThreadKey();
		DestroyThreadAttributes();
		coreJobPool.Destroy();
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	void MakeWorkers(Int count)
	{
		for (Int i = 0; i < count; ++i)
			_threads.push_back(AcquireIdleThread(&_queue, &_queue, Int16(i), THREADPRIORITY_LOW));
		_queue.threads = {_threads.data(), count, count};
		_queue.primaryThread = _threads.back();
	}

	// Makes the workers and has each run a job: they then poll, alert.
	void MakeRunningWorkers(Int count)
	{
		MakeWorkers(count);
		for (Int i = 0; i < count; ++i)
			Enqueue(Job());
		ASSERT_TRUE(WaitUntil([&] { return _runs.load() == count; }));
	}

	CoreJob* Job(std::function<ErrorInterface*()> action = {})
	{
		return GetCoreJob(test::TestJob::Make(&_runs, nullptr, std::move(action))->Interface());
	}

	// A job that notes the thread it runs on.
	CoreJob* NotingJob(std::atomic<CoreThread*>& ranOn)
	{
		return Job([&ranOn]() -> ErrorInterface* {
			ranOn.store(GetCurrentCoreThread());
			return nullptr;
		});
	}

	struct Gates
	{
		std::atomic<Bool> first{false};
		std::atomic<Bool> others{false};
		std::atomic<Int> blocked{0};
	};

	// Makes the workers; worker i runs blocker i, each started before the next
	// is enqueued. The first blocker ends when `first` opens, the others when
	// `others` does.
	void MakeBlockedWorkers(Int count, Gates& gates)
	{
		MakeWorkers(count);
		for (Int i = 0; i < count; ++i)
		{
			std::atomic<Bool>* gate = i == 0 ? &gates.first : &gates.others;
			std::atomic<Int>* blocked = &gates.blocked;
			Enqueue(Job([blocked, gate]() -> ErrorInterface* {
				blocked->fetch_add(1);
				while (!gate->load())
					std::this_thread::yield();
				return nullptr;
			}));
			ASSERT_TRUE(WaitUntil([&] { return blocked->load() == i + 1; }));
		}
	}

	// Places a job on the worker directly, its creator's reference as the
	// queue's, that runs until `open`; returns once it runs.
	void BlockWorker(CoreThread* worker, std::atomic<Bool>& open)
	{
		std::atomic<Bool> started{false};
		ASSERT_TRUE(EnqueueToThread(worker, Job([&open, &started]() -> ErrorInterface* {
			started.store(true);
			while (!open.load())
				std::this_thread::yield();
			return nullptr;
		}),
			true));
		ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
	}

	// Three workers, the first running a job until `open`.
	void MakeThreeWorkersFirstBlocked(std::atomic<Bool>& open)
	{
		MakeWorkers(3);
		BlockWorker(_threads[0], open);
	}

	// Enqueues and gives up the creator's reference: the queue's is the last.
	void Enqueue(CoreJob* job)
	{
		JobInterface* object = job->job;
		EnqueueJob(&_queue, GetCurrentCoreThread(), job);
		ReleaseJobReference(object);
	}

	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
	CoreThread _placeholder;
	CoreJobQueue _queue;
	std::vector<CoreThread*> _threads;
	std::atomic<Int> _runs{0};
};

TEST_F(Workers, ARecordGetsAnOsThreadRunsSleepsAndRunsAgainWhenSignalled)
{
	MakeWorkers(1);
	CoreThread* worker = _threads[0];
	EXPECT_EQ(worker->osThread.load(), pthread_t(0));
	Enqueue(Job());
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 1; }));
	EXPECT_NE(worker->osThread.load(), pthread_t(0));
	EXPECT_GT(worker->threadNumber, 0);
	ASSERT_TRUE(WaitUntil([&] { return worker->wakeState.GetWaiters() == 1; }));
	Enqueue(Job());
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 2; }));
	EXPECT_EQ(GetRunningThreadCount(), 1);
}

TEST_F(Workers, AQueueWithoutThreadsRunsTheJobInTheCaller)
{
	std::thread::id ranOn;
	CoreJob* job = Job([&]() -> ErrorInterface* {
		ranOn = std::this_thread::get_id();
		return nullptr;
	});
	Enqueue(job);
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_EQ(ranOn, std::this_thread::get_id());
	EXPECT_EQ(_queue.enqueueCounter.load(), 1);
}

TEST_F(Workers, EnqueueingAJobTwiceStopsAndRunsItOnce)
{
	auto* object = test::TestJob::Make(&_runs);
	CoreJob* job = GetCoreJob(object->Interface());
	EnqueueJob(&_queue, GetCurrentCoreThread(), job);
	::testing::internal::CaptureStdout();
	EnqueueJob(&_queue, GetCurrentCoreThread(), job);
	const std::string output = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(output.find("Stop: Enqueue: A job can only be enqueued once."), std::string::npos) << output;
	EXPECT_EQ(_runs.load(), 1);
	ReleaseJobReference(object->Interface());
}

TEST_F(Workers, JobsFromFourProducersEachRunOnceOnSeveralWorkers)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
	constexpr Int TOTAL = 20'000;
#else
	constexpr Int TOTAL = 200'000;
#endif
	MakeWorkers(4);
	std::vector<std::atomic<UInt8>> seen(TOTAL);
	std::mutex indexLock;
	std::set<Int> indices;
	testkit::RunTogether(
		[&](int producer) {
			for (Int i = producer; i < TOTAL; i += 4)
			{
				CoreJob* job = Job([&, i]() -> ErrorInterface* {
					seen[size_t(i)].fetch_add(1, std::memory_order_relaxed);
					const Int index = GetCurrentCoreThread()->index;
					if ((i & 255) == 0)
					{
						std::lock_guard<std::mutex> guard(indexLock);
						indices.insert(index);
					}
					return nullptr;
				});
				Enqueue(job);
			}
		},
		4);
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == TOTAL; }));
	Int wrong = 0;
	for (auto& count : seen)
		wrong += count.load() != 1;
	EXPECT_EQ(wrong, 0);
	std::lock_guard<std::mutex> guard(indexLock);
	EXPECT_GT(indices.size(), 1u);
}

// The worker and the enqueuing thread on one processor: an idle worker that
// kept the processor while it polls would hold up the enqueuer, and a job
// that arrives as the worker gives up polling must still wake it.
TEST_F(Workers, AWorkerSharingTheEnqueuersOnlyProcessorRunsJobsThatArriveWhileItPollsOrSleeps)
{
	cpu_set_t saved;
	ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(sched_getcpu(), &one);
	ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
	// The worker's OS thread is made by the first enqueue and inherits the mask.
	MakeWorkers(1);
	CoreThread* worker = _threads[0];
	struct Arrival
	{
		const char* when;
		Bool asleep;
	};
	Int expected = 0;
	for (const Arrival& arrival : {Arrival{"while it polls", false}, Arrival{"while it sleeps", true}, Arrival{"while it polls", false}})
		for (Int round = 0; round < 50; ++round)
		{
			if (arrival.asleep && expected > 0)
			{
				ASSERT_TRUE(WaitUntil([&] { return worker->wakeState.GetWaiters() == 1; })) << arrival.when;
			}
			Enqueue(Job());
			++expected;
			ASSERT_TRUE(WaitUntil([&] { return _runs.load() == expected; })) << arrival.when << ", round " << round;
		}
	EXPECT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}

// Once every worker had a backlog, the enqueuer may place the next jobs in
// turn without reading loads; when the threads have run everything and gone
// to sleep, the jobs that follow must still wake them.
TEST_F(Workers, JobsPlacedInTurnAfterTheBacklogDrainedWakeTheirSleepingThreads)
{
	constexpr Int WORKERS = 3;
	constexpr Int PER_WORKER = 4;
	MakeWorkers(WORKERS);
	std::atomic<Bool> open{false};
	std::atomic<Int> blocked{0};
	for (Int i = 0; i < WORKERS; ++i)
		Enqueue(Job([&]() -> ErrorInterface* {
			blocked.fetch_add(1);
			while (!open.load())
				std::this_thread::yield();
			return nullptr;
		}));
	ASSERT_TRUE(WaitUntil([&] { return blocked.load() == WORKERS; }));
	for (Int i = WORKERS; i < WORKERS * PER_WORKER; ++i)
		Enqueue(Job());
	open.store(true);
	Int expected = WORKERS * PER_WORKER;
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == expected; }));
	for (Int round = 0; round < WORKERS * PER_WORKER; ++round)
	{
		for (CoreThread* worker : _threads)
			ASSERT_TRUE(WaitUntil([&] { return worker->wakeState.GetWaiters() == 1; })) << "round " << round;
		Enqueue(Job());
		++expected;
		ASSERT_TRUE(WaitUntil([&] { return _runs.load() == expected; })) << "round " << round;
	}
}

// Turns are counted while every worker has a backlog; a worker that then
// runs out of work and sleeps must get the next job, not a busy worker whose
// running job waits for that very job.
TEST_F(Workers, AWorkerThatRanOutOfWorkAfterTurnsWereCountedGetsTheNextJob)
{
	constexpr Int WORKERS = 3;
	Gates gates;
	ASSERT_NO_FATAL_FAILURE(MakeBlockedWorkers(WORKERS, gates));
	std::atomic<Bool>& firstOpen = gates.first;
	std::atomic<Bool>& othersOpen = gates.others;
	// Loads 2, 2, 2 at the last of these: it goes to worker 0 and leaves turns.
	for (Int i = 0; i <= WORKERS; ++i)
		Enqueue(Job());
	// Worker 0 runs its jobs, takes over the ones queued behind the others'
	// blockers and sleeps.
	firstOpen.store(true);
	CoreThread* first = _threads[0];
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == WORKERS + 2 && first->wakeState.GetWaiters() == 1; }));
	Enqueue(Job([&]() -> ErrorInterface* {
		othersOpen.store(true);
		return nullptr;
	}));
	const Bool ran = WaitUntil([&] { return othersOpen.load(); });
	othersOpen.store(true);
	EXPECT_TRUE(ran);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 2 * WORKERS + 2; }));
}

// A worker inside a helping wait keeps what it enqueues into its own queue on
// its deque. When the job that enqueued it then blocks until it has run (as a
// job waiting on a lock would), another worker must take it: one woken for
// it, balancing although fewer jobs than workers were enqueued since the
// last futile pass.
TEST_F(Workers, AJobKeptByAWaitingWorkerRunsElsewhereWhileItsEnqueuerBlocks)
{
	constexpr Int WORKERS = 3;
	MakeWorkers(WORKERS);
	CoreThread* keeper = _threads[0];
	std::atomic<CoreThread*> keptOn{nullptr};
	std::atomic<Int32> enqueuedAtDepth{-1};
	std::atomic<Bool> ranWhileBlocked{false};
	CoreJob* enqueuer = Job([&]() -> ErrorInterface* {
		enqueuedAtDepth.store(GetCurrentCoreThread()->waitDepth.load());
		Enqueue(Job([&]() -> ErrorInterface* {
			keptOn.store(GetCurrentCoreThread());
			return nullptr;
		}));
		ranWhileBlocked.store(WaitUntil([&] { return keptOn.load() != nullptr; }));
		return nullptr;
	});
	// The creator's reference keeps the enqueuer's state for the wait below.
	JobInterface* enqueuerObject = enqueuer->job;
	Enqueue(Job([&]() -> ErrorInterface* {
		AddReference(enqueuerObject);
		EXPECT_TRUE(EnqueueToThread(keeper, enqueuer, true));
		_queue.lastFutileBalance.store(_queue.enqueueCounter.LoadCoarse());
		EXPECT_TRUE(WaitWhileWorking(keeper, &enqueuer->state->condition, false, NO_TIMEOUT));
		return nullptr;
	}));
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 3; }));
	EXPECT_EQ(enqueuedAtDepth.load(), 1);
	EXPECT_TRUE(ranWhileBlocked.load());
	EXPECT_NE(keptOn.load(), keeper);
	ReleaseJobReference(enqueuerObject);
}

// After a futile balancing pass, balancing waits for many more enqueues; a
// job queued behind a blocked worker meanwhile still reaches the idle one,
// through the pass it makes before it sleeps.
TEST_F(Workers, AJobQueuedBehindABlockedWorkerRunsElsewhereWhileBalancingWaits)
{
	MakeWorkers(2);
	CoreThread* blocked = _threads[0];
	std::atomic<Bool> open{false};
	ASSERT_NO_FATAL_FAILURE(BlockWorker(blocked, open));
	_queue.lastFutileBalance.store(_queue.enqueueCounter.LoadCoarse());
	std::atomic<CoreThread*> ranOn{nullptr};
	// Checked only once the blocker is let go, which a failed check must not skip.
	const Bool queued = EnqueueToThread(blocked, NotingJob(ranOn), true);
	const Bool idleStarted = StartCoreThread(_threads[1]);
	const Bool moved = WaitUntil([&] { return ranOn.load() != nullptr; });
	open.store(true);
	EXPECT_TRUE(queued);
	EXPECT_TRUE(idleStarted);
	EXPECT_TRUE(moved);
	EXPECT_EQ(ranOn.load(), _threads[1]);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 2; }));
}

// Jobs from outside go to the workers in turn, their loads unread, so some
// queue behind a worker that is blocked. The others take them, also when
// they go to sleep around the enqueues: no job waits for the blocker.
TEST_F(Workers, JobsPlacedInTurnBehindABlockedWorkerRunWhileItStaysBlocked)
{
	constexpr Int WORKERS = 2;
	constexpr Int JOBS = 400;
	ASSERT_NO_FATAL_FAILURE(MakeRunningWorkers(WORKERS));
	CoreThread* blocked = _threads[0];
	std::atomic<Bool> open{false};
	ASSERT_NO_FATAL_FAILURE(BlockWorker(blocked, open));
	// Polling or woken, the worker took the blocker alert: jobs go to it in turn.
	EXPECT_TRUE(IsAlert(&_queue, 0));
	std::mt19937 random(5);
	for (Int i = 0; i < JOBS; ++i)
	{
		Enqueue(Job());
		// Some pauses outlast the other worker's spin, so that it sleeps.
		if (random() % 4 == 0)
			std::this_thread::sleep_for(std::chrono::microseconds(random() % 600));
	}
	const Bool ran = WaitUntil([&] { return _runs.load() == WORKERS + JOBS; });
	open.store(true);
	EXPECT_TRUE(ran);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == WORKERS + JOBS + 1; }));
}

// Jobs from outside go to one worker in a row while the workers are alert;
// the idle ones take them over. Jobs that can only end together (each waits
// until all have started) therefore all run at once, round after round.
TEST_F(Workers, JobsThatWaitForEachOtherFromOutsideAllRunAtOnce)
{
	constexpr Int WORKERS = 4;
	constexpr Int ROUNDS = 20;
	ASSERT_NO_FATAL_FAILURE(MakeRunningWorkers(WORKERS));
	for (Int round = 1; round <= ROUNDS; ++round)
	{
		std::atomic<Int> started{0};
		std::atomic<Int> met{0};
		for (Int i = 0; i < WORKERS; ++i)
			Enqueue(Job([&]() -> ErrorInterface* {
				started.fetch_add(1);
				if (WaitUntil([&] { return started.load() == WORKERS; }))
					met.fetch_add(1);
				return nullptr;
			}));
		ASSERT_TRUE(WaitUntil([&] { return _runs.load() == WORKERS * (round + 1); })) << "round " << round;
		ASSERT_EQ(met.load(), WORKERS) << "round " << round;
	}
}

// The enqueuer's last look found both workers alert; then the idle one went
// to sleep, its last pass made before the next job was there. That job goes
// to the blocked worker in turn, and the look after it must wake the sleeper.
TEST_F(Workers, AJobPlacedInTurnBehindABlockedWorkerWakesTheOneThatSleptMeanwhile)
{
	MakeWorkers(2);
	CoreThread* blocked = _threads[0];
	CoreThread* sleeper = _threads[1];
	std::atomic<Bool> open{false};
	ASSERT_NO_FATAL_FAILURE(BlockWorker(blocked, open));
	ASSERT_TRUE(StartCoreThread(sleeper));
	ASSERT_TRUE(WaitUntil([&] { return sleeper->wakeState.GetWaiters() == 1; }));
	ASSERT_TRUE(IsAlert(&_queue, 0));
	ASSERT_FALSE(IsAlert(&_queue, 1));
	// The look as it was while the sleeper still polled, and a run started
	// on the blocked worker.
	_queue.sleepFlags[1].store(0);
	EXPECT_EQ(LookAfterOutsideEnqueue(&_queue), nullptr);
	Bool inTurn = false;
	while (ChooseThreadFromOutside(&_queue, nullptr, inTurn) != blocked)
		ASSERT_TRUE(inTurn);
	_queue.sleepFlags[1].store(1);
	// The job goes on with the run; only the sleeper, awake, can move it.
	std::atomic<CoreThread*> ranOn{nullptr};
	Enqueue(NotingJob(ranOn));
	const Bool moved = WaitUntil([&] { return ranOn.load() != nullptr; });
	open.store(true);
	EXPECT_TRUE(moved);
	EXPECT_EQ(ranOn.load(), sleeper);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 2; }));
}

// A worker about to sleep makes its last pass only with the balancer role.
// While the role's keeper is not alert (it makes no pass of its own later),
// the worker waits for the role instead of sleeping without a pass, which
// would leave a job behind a blocked worker.
TEST_F(Workers, AWorkerAboutToSleepWaitsForTheRoleWhileItsKeeperMakesNoPass)
{
	std::atomic<Bool> open{false};
	ASSERT_NO_FATAL_FAILURE(MakeThreeWorkersFirstBlocked(open));
	CoreThread* blocked = _threads[0];
	CoreThread* sleeper = _threads[1];
	// Held by the third worker, which has never run: its sleep flag is set.
	_queue.balancer.store(2);
	std::atomic<CoreThread*> ranOn{nullptr};
	ASSERT_TRUE(EnqueueToThread(blocked, NotingJob(ranOn), true));
	ASSERT_TRUE(StartCoreThread(sleeper));
	ASSERT_TRUE(WaitUntil([&] { return !IsAlert(&_queue, 1); }));
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(sleeper->wakeState.GetWaiters(), 0) << "waits for the role awake";
	EXPECT_EQ(ranOn.load(), nullptr);
	_queue.balancer.store(-1);
	const Bool moved = WaitUntil([&] { return ranOn.load() != nullptr; });
	open.store(true);
	EXPECT_TRUE(moved);
	EXPECT_EQ(ranOn.load(), sleeper);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 2; }));
}

// A keeper that is alert makes a pass of its own before it sleeps: the
// worker about to sleep does not wait for the role then.
TEST_F(Workers, AWorkerAboutToSleepLeavesTheRoleToAnAlertKeeper)
{
	MakeWorkers(3);
	CoreThread* sleeper = _threads[1];
	std::atomic<Bool> open{false};
	ASSERT_NO_FATAL_FAILURE(BlockWorker(_threads[2], open));
	ASSERT_TRUE(IsAlert(&_queue, 2));
	_queue.balancer.store(2);
	ASSERT_TRUE(StartCoreThread(sleeper));
	const Bool slept = WaitUntil([&] { return sleeper->wakeState.GetWaiters() == 1; });
	_queue.balancer.store(-1);
	open.store(true);
	EXPECT_TRUE(slept);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 1; }));
}

// The last balancer, awake, idle and alert, may take a job of its own next
// and run it without a pass: a worker about to sleep makes its pass itself
// instead of leaving the role to it.
TEST_F(Workers, AWorkerAboutToSleepMakesItsPassWhileTheLastBalancerIsIdle)
{
	std::atomic<Bool> open{false};
	ASSERT_NO_FATAL_FAILURE(MakeThreeWorkersFirstBlocked(open));
	CoreThread* blocked = _threads[0];
	CoreThread* sleeper = _threads[1];
	CoreThread* last = _threads[2];
	// Awake, idle and alert as far as the others can see, but it never polls.
	last->osThread.store(pthread_self());
	_queue.sleepFlags[2].store(0);
	_queue.lastBalancer.store(2);
	std::atomic<CoreThread*> ranOn{nullptr};
	const Bool queued = EnqueueToThread(blocked, NotingJob(ranOn), true);
	const Bool started = StartCoreThread(sleeper);
	const Bool moved = WaitUntil([&] { return ranOn.load() != nullptr; });
	open.store(true);
	last->osThread.store(0);
	EXPECT_TRUE(queued);
	EXPECT_TRUE(started);
	EXPECT_TRUE(moved);
	EXPECT_EQ(ranOn.load(), sleeper);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 2; }));
}

// Runs a scenario once, on the first poll of the given worker that gives its
// processor away, then gives it away.
struct PollHook
{
	static inline CoreThread* worker = nullptr;
	static inline std::function<void()> scenario;
	static inline std::atomic<Bool> ran{false};
	static inline void (*saved)() = nullptr;

	// Runs `action` on `thread`'s next such poll.
	static void Install(CoreThread* thread, std::function<void()> action)
	{
		worker = thread;
		scenario = std::move(action);
		ran.store(false);
		saved = internal::cpuGiveAway;
		internal::cpuGiveAway = &GiveAway;
	}
	// Only once no worker polls any more: the pointer is read without a lock.
	static void Remove()
	{
		internal::cpuGiveAway = saved;
		scenario = {};
	}

	static void GiveAway()
	{
		if (GetCurrentCoreThread() == worker && !ran.load())
		{
			scenario();
			ran.store(true);
		}
		saved();
	}
};

// Turns are counted while a polling worker has jobs queued, and another
// thread moves them away before it looks, as the balancer does: the worker
// never ran out of work in its own sight, yet it is idle and must get the
// next job, not a busy worker.
TEST_F(Workers, AnIdleWorkerWhoseQueuedJobsWereMovedAwayGetsTheNextJob)
{
	constexpr Int WORKERS = 3;
	Gates gates;
	ASSERT_NO_FATAL_FAILURE(MakeBlockedWorkers(WORKERS, gates));
	CoreThread* first = _threads[0];
	ChoiceWindow window;
	CoreThread* chosen = nullptr;
	int placeholder = 0;
	auto* queued = reinterpret_cast<CoreJob*>(&placeholder);
	// On the first worker's thread while it polls: loads 2, 2, 2 open turns,
	// then the first worker's two jobs and the others' extra ones go.
	PollHook::Install(first, [&] {
		for (CoreThread* thread : {first, first, _threads[1], _threads[2]})
			thread->inbox.Enqueue(queued);
		chosen = ChooseThreadInTurn(&_queue, nullptr, window);
		for (CoreThread* thread : {first, first, _threads[1], _threads[2]})
			StealJob(thread);
	});
	gates.first.store(true);
	const Bool slept = WaitUntil([&] { return PollHook::ran.load() && first->wakeState.GetWaiters() == 1; });
	PollHook::Remove();
	EXPECT_TRUE(slept);
	ASSERT_EQ(chosen, first);
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window)->index, 0);
	gates.others.store(true);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == WORKERS; }));
}

// A worker about to sleep leaves its pass to the alert thread that holds the
// role. That thread may go on to a job of its own that needs the job queued
// behind a blocked worker: it makes the pass when it gives the role up.
TEST_F(Workers, TheRoleHolderMakesThePassThatASleeperLeftIt)
{
	std::atomic<Bool> open{false};
	ASSERT_NO_FATAL_FAILURE(MakeThreeWorkersFirstBlocked(open));
	CoreThread* blocked = _threads[0];
	CoreThread* sleeper = _threads[1];
	CoreThread* holder = _threads[2];
	std::atomic<CoreThread*> ranOn{nullptr};
	ASSERT_TRUE(EnqueueToThread(blocked, NotingJob(ranOn), true));
	std::atomic<Bool> held{false};
	std::atomic<Bool> slept{false};
	std::atomic<Bool> sawTheJobRun{false};
	// On the holder's thread while it polls with the role: its own next job
	// waits for the one behind the blocked worker, and the sleeper goes to
	// sleep meanwhile.
	PollHook::Install(holder, [&] {
		held.store(_queue.balancer.load() == holder->index);
		EnqueueToThread(holder, Job([&]() -> ErrorInterface* {
			sawTheJobRun.store(WaitUntil([&] { return ranOn.load() != nullptr; }));
			return nullptr;
		}),
			true);
		if (StartCoreThread(sleeper))
			slept.store(WaitUntil([&] { return sleeper->wakeState.GetWaiters() == 1; }));
	});
	const Bool started = StartCoreThread(holder);
	const Bool done = WaitUntil([&] { return _runs.load() == 2; });
	// The hook goes once no thread polls any more.
	const Bool quiet = WaitUntil([&] { return sleeper->wakeState.GetWaiters() == 1 && holder->wakeState.GetWaiters() == 1; });
	PollHook::Remove();
	open.store(true);
	EXPECT_TRUE(quiet);
	EXPECT_TRUE(started);
	EXPECT_TRUE(held.load());
	EXPECT_TRUE(slept.load());
	EXPECT_TRUE(done);
	EXPECT_TRUE(sawTheJobRun.load());
	EXPECT_EQ(ranOn.load(), sleeper);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 3; }));
}

// A helping wait whose condition is set while its thread polls goes back to
// its job at once. The pass a worker makes before it sleeps would first hand
// it the job queued behind a blocked worker, and the waiting job would wait
// for that one's end.
TEST_F(Workers, AHelpingWaitWokenWhileItPollsResumesBeforeTakingOtherWork)
{
	std::atomic<Bool> open{false};
	MakeWorkers(2);
	CoreThread* waiter = _threads[0];
	ASSERT_NO_FATAL_FAILURE(BlockWorker(_threads[1], open));
	std::atomic<CoreThread*> ranOn{nullptr};
	ASSERT_TRUE(EnqueueToThread(_threads[1], NotingJob(ranOn), true));
	// Only a pass that ignores the gate moves the queued job.
	_queue.lastFutileBalance.store(_queue.enqueueCounter.LoadCoarse());
	CoreConditionVariable condition;
	condition.Construct();
	// On the waiter's thread while it polls: what it waits for ends.
	PollHook::Install(waiter, [&] {
		condition.Trigger();
		SignalCoreThread(&waiter->wakeState);
	});
	std::atomic<Bool> resumed{false};
	std::atomic<CoreThread*> ranBeforeResuming{nullptr};
	ASSERT_TRUE(EnqueueToThread(waiter, Job([&]() -> ErrorInterface* {
		EXPECT_TRUE(WaitWhileWorking(GetCurrentCoreThread(), &condition, false, NO_TIMEOUT));
		ranBeforeResuming.store(ranOn.load());
		resumed.store(true);
		return nullptr;
	}),
		true));
	const Bool done = WaitUntil([&] { return resumed.load(); });
	// The hook goes once the waiter polls no more.
	const Bool quiet = WaitUntil([&] { return waiter->wakeState.GetWaiters() == 1; });
	PollHook::Remove();
	open.store(true);
	EXPECT_TRUE(done);
	EXPECT_TRUE(quiet);
	EXPECT_TRUE(PollHook::ran.load());
	EXPECT_EQ(ranBeforeResuming.load(), nullptr);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 3; }));
	condition.Destroy();
}

// A waiting worker with no jobs of its own takes a job kept on a busy
// worker's deque itself: no balancing pass is needed, which here the role's
// alert holder, never idle, would not make.
TEST_F(Workers, AWaitingWorkerTakesAJobKeptByABlockedOneWithoutABalancingPass)
{
	MakeWorkers(2);
	CoreThread* keeper = _threads[0];
	CoreThread* waiter = _threads[1];
	std::atomic<CoreThread*> ranOn{nullptr};
	CoreConditionVariable condition;
	condition.Construct();
	CoreJob* kept = Job([&]() -> ErrorInterface* {
		ranOn.store(GetCurrentCoreThread());
		condition.Trigger();
		return nullptr;
	});
	JobInterface* keptObject = kept->job;
	std::atomic<Bool> isKept{false};
	std::atomic<Bool> open{false};
	// The keeper, alert and soon blocked, holds the role: the waiter leaves
	// its pass before sleep to it, and the keep wakes nobody.
	_queue.balancer.store(keeper->index);
	ASSERT_TRUE(EnqueueToThread(keeper, Job([&]() -> ErrorInterface* {
		CoreThread* self = GetCurrentCoreThread();
		self->waitDepth.fetch_add(1);
		EnqueueJob(&_queue, self, kept);
		self->waitDepth.fetch_sub(1);
		isKept.store(self->deque.GetCount() == 1);
		while (!open.load())
			std::this_thread::yield();
		return nullptr;
	}),
		true));
	ASSERT_TRUE(WaitUntil([&] { return isKept.load(); }));
	std::atomic<Bool> waited{false};
	ASSERT_TRUE(EnqueueToThread(waiter, Job([&]() -> ErrorInterface* {
		waited.store(WaitWhileWorking(GetCurrentCoreThread(), &condition, false, NO_TIMEOUT));
		return nullptr;
	}),
		true));
	const Bool ran = WaitUntil([&] { return waited.load(); });
	_queue.balancer.store(-1);
	if (!ran)
	{
		condition.Trigger();
		SignalCoreThread(&waiter->wakeState);
	}
	open.store(true);
	EXPECT_TRUE(ran);
	EXPECT_EQ(ranOn.load(), waiter);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 3; }));
	ReleaseJobReference(keptObject);
	condition.Destroy();
}

// A worker that runs the job it waits for leaves no wake behind: its next
// wait for work would end at once.
TEST_F(Workers, AWorkerThatRunsTheJobItWaitsForLeavesNoWakeBehind)
{
	MakeWorkers(2);
	std::atomic<Bool> wokenAfter{true};
	std::atomic<Bool> waited{false};
	// The worker holds the role: nobody else is woken to take the job.
	_queue.balancer.store(0);
	ASSERT_TRUE(EnqueueToThread(_threads[0], Job([&]() -> ErrorInterface* {
		CoreThread* self = GetCurrentCoreThread();
		CoreJob* child = Job();
		JobInterface* object = child->job;
		self->waitDepth.fetch_add(1);
		EnqueueJob(&_queue, self, child);
		self->waitDepth.fetch_sub(1);
		waited.store(Wait(child->state, child, 0, NO_TIMEOUT));
		wokenAfter.store(self->wakeState.IsSet());
		ReleaseJobReference(object);
		return nullptr;
	}),
		true));
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 2; }));
	_queue.balancer.store(-1);
	EXPECT_TRUE(waited.load());
	EXPECT_FALSE(wokenAfter.load());
}

// Jobs kept by a worker that then blocks until they have run elsewhere,
// while the other workers poll, go to sleep or wake at every moment: the
// keeper's look at their sleep flags and their passes before sleep never
// miss each other.
TEST_F(Workers, EveryJobKeptByABlockingWorkerRunsElsewhereWhileTheOthersComeAndGo)
{
	constexpr Int ROUNDS = 200;
	MakeRunningWorkers(3);
	std::atomic<Int> ranElsewhere{0};
	std::atomic<Bool> finished{false};
	std::mt19937 random(7);
	std::vector<Int> pauses(ROUNDS);
	for (Int& pause : pauses)
		pause = Int(random() % 300);
	Enqueue(Job([&]() -> ErrorInterface* {
		CoreThread* self = GetCurrentCoreThread();
		for (Int round = 0; round < ROUNDS; ++round)
		{
			// Spin waits of the others end after about 100 microseconds.
			const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pauses[size_t(round)]);
			while (std::chrono::steady_clock::now() < until)
			{
			}
			std::atomic<CoreThread*> ranOn{nullptr};
			CoreJob* job = NotingJob(ranOn);
			JobInterface* object = job->job;
			self->waitDepth.fetch_add(1);
			EnqueueJob(&_queue, self, job);
			self->waitDepth.fetch_sub(1);
			const Bool ran = WaitUntil([&] { return ranOn.load() != nullptr; });
			ReleaseJobReference(object);
			if (!ran)
				break;
			if (ranOn.load() != self)
				ranElsewhere.fetch_add(1);
		}
		finished.store(true);
		return nullptr;
	}));
	ASSERT_TRUE(WaitUntil([&] { return finished.load(); }, std::chrono::seconds(60)));
	EXPECT_EQ(ranElsewhere.load(), ROUNDS);
	EXPECT_TRUE(WaitUntil([&] { return _runs.load() == 3 + 1 + ROUNDS; }));
}

// A host clock that counts its readings and moves on by a set step per reading.
struct CountingClock
{
	static inline std::atomic<Int> reads{0};
	static inline std::atomic<Float64> now{100.0};
	static inline std::atomic<Float64> step{0.0};

	static Float64 Read()
	{
		reads.fetch_add(1);
		return now.fetch_add(step.load());
	}
};

// Counts the times a spinning worker gives its processor away, and gives it away.
struct CountingYield
{
	static inline std::atomic<Int> yields{0};
	static inline void (*saved)() = nullptr;

	static void GiveAway()
	{
		yields.fetch_add(1);
		saved();
	}
};

struct SpinCase
{
	UInt8 noSpin;
	Float64 step;
	Int minReads;
	Int maxReads;
	Int yields;
};

void PrintTo(const SpinCase& c, std::ostream* out)
{
	*out << int(c.noSpin) << "/" << c.step;
}

class Spin : public Workers, public ::testing::WithParamInterface<SpinCase>
{
};

TEST_P(Spin, AnIdleWorkerSpinsByStepsAndHostTimeBeforeItSleeps)
{
	MakeWorkers(1);
	_queue.noSpin = GetParam().noSpin;
	CoreThread* worker = _threads[0];
	Enqueue(Job());
	ASSERT_TRUE(WaitUntil([&] { return worker->wakeState.GetWaiters() == 1; }));
	CountingClock::reads.store(0);
	CountingClock::step.store(GetParam().step);
	systemMethodTable.GetHostTime = &CountingClock::Read;
	CountingYield::yields.store(0);
	CountingYield::saved = internal::cpuGiveAway;
	internal::cpuGiveAway = &CountingYield::GiveAway;
	Enqueue(Job());
	const Bool slept = WaitUntil([&] { return _runs.load() == 2 && worker->wakeState.GetWaiters() == 1; });
	internal::cpuGiveAway = CountingYield::saved;
	ASSERT_TRUE(slept);
	const Int reads = CountingClock::reads.load();
	test::TestHostClock::Run();
	EXPECT_GE(reads, GetParam().minReads);
	EXPECT_LE(reads, GetParam().maxReads);
	EXPECT_EQ(CountingYield::yields.load(), GetParam().yields);
}

// 100031 steps read the clock every 64 steps; 0.0001 s ends the spin at the
// second reading; a no-spin queue reads it only to start the clock. Only the
// first 32 futile steps yield, so that a stopped clock still lets the worker
// sleep soon on a busy machine.
INSTANTIATE_TEST_SUITE_P(Budgets, Spin,
	::testing::Values(SpinCase{0, 0.0, 100031 / 64, 100031 / 64 + 2, 32}, SpinCase{0, 0.001, 2, 2, 32},
		SpinCase{1, 0.0, 0, 1, 0}));

TEST_F(Workers, WithThreadedJobsDisabledWorkerJobsRunInTheCallerAndMainJobsWait)
{
	MakeWorkers(2);
	CoreThread main;
	ASSERT_TRUE(main.Init(&_queue, &_queue, -1, THREADPRIORITY_DEFAULT));
	main.osThread.store(pthread_self());
	SetMainThreadContext(&main);
	g_disableThreadedJobs = true;
	std::thread::id ranOn;
	Enqueue(Job([&]() -> ErrorInterface* {
		ranOn = std::this_thread::get_id();
		return nullptr;
	}));
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_EQ(ranOn, std::this_thread::get_id());
	EXPECT_EQ(_threads[0]->osThread.load(), pthread_t(0));
	// Without post, a job for the main record waits in its inbox.
	CoreJob* forMain = Job();
	EnqueueToThread(&main, forMain, false);
	EXPECT_EQ(_runs.load(), 1);
	EXPECT_EQ(main.inbox.ApproximateCount(), 1);
	g_disableThreadedJobs = false;
	RunJob(&main, TakeLocalJob(&main));
	// Otherwise it runs at once.
	EnqueueToThread(&main, Job(), false);
	EXPECT_EQ(_runs.load(), 3);
	SetMainThreadContext(nullptr);
	main.osThread.store(0);
	main.Destruct();
}

} // namespace
} // namespace tarvo
