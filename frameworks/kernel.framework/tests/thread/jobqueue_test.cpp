// The queue record, the choice of a job's thread and the names of worker threads.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sys_linux/nicevalue.h"
#include "sys_linux/threadname.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corejobqueue.h"
#include "thread/corethreadcontext.h"

namespace tarvo
{
namespace
{

class JobQueues : public ::testing::Test
{
protected:
	JobQueues() { _queue.Init("Default Queue"); }
	~JobQueues() override
	{
		for (CoreThread* thread : _threads)
		{
			thread->osThread.store(0);
			while (thread->deque.PopOwner())
			{
			}
			ReleaseCoreThread(thread);
		}
		internal::ResetThreadContexts();
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	// Threads whose loads are the given numbers of deque entries.
	void MakeThreads(const std::vector<Int>& loads)
	{
		for (Int load : loads)
		{
			CoreThread* thread = NewCoreThread(&_queue, &_queue, Int16(_threads.size()), THREADPRIORITY_LOW);
			for (Int i = 0; i < load; ++i)
				thread->deque.Push(&_marker);
			_threads.push_back(thread);
		}
		_queue.threads = {_threads.data(), Int(_threads.size()), Int(_threads.size())};
	}

	testkit::TestSystemMethodTable _system;
	CoreJobQueue _queue;
	std::vector<CoreThread*> _threads;
	int _marker = 0;
};

TEST_F(JobQueues, ANewQueueIsEmptyAndNamed)
{
	CoreJobQueue queue;
	queue.Init(std::string(200, 'x').c_str());
	EXPECT_EQ(std::string(queue.name).size(), 127u);
	queue.Init();
	EXPECT_STREQ(queue.name, "Job Queue");
	EXPECT_EQ(queue.balancer.load(), -1);
	EXPECT_EQ(queue.lastBalancer.load(), -1);
	EXPECT_EQ(queue.threads.count, 0);
}

struct ChooseCase
{
	std::vector<Int> loads;
	Int32 extraThreadState;
	Int chosen;
	// Threads deep in helping waits: chosen only when all are.
	std::vector<Int> deep = {};
};

void PrintTo(const ChooseCase& c, std::ostream* out)
{
	*out << c.chosen;
}

class Choose : public JobQueues, public ::testing::WithParamInterface<ChooseCase>
{
};

TEST_P(Choose, TakesTheFirstIdleElseTheLeastLoadedThread)
{
	MakeThreads(GetParam().loads);
	_queue.extraThreadState.store(GetParam().extraThreadState);
	for (Int index : GetParam().deep)
		_threads[size_t(index)]->waitDepth.store(MAX_HELPING_WAIT_DEPTH);
	EXPECT_EQ(ChooseThread(&_queue, nullptr), _threads[size_t(GetParam().chosen)]);
}

INSTANTIATE_TEST_SUITE_P(Loads, Choose,
	::testing::Values(ChooseCase{{2, 0, 1, 0}, 0, 1}, ChooseCase{{3, 2, 2}, 0, 1}, ChooseCase{{1, 1}, 0, 0},
		ChooseCase{{3, 2, 0}, 1, 1}, ChooseCase{{4}, 2, 0}, ChooseCase{{0, 0}, 0, 0}, ChooseCase{{0, 3, 2}, 0, 2, {0}},
		ChooseCase{{2, 1}, 0, 1, {0, 1}}));

struct ChooseFromCase
{
	std::vector<Int> loads;
	// Threads whose records have an OS thread that does not sleep.
	std::vector<Int> awake;
	Int start;
	Int chosen;
};

void PrintTo(const ChooseFromCase& c, std::ostream* out)
{
	*out << "from " << c.start << ": " << c.chosen;
}

class ChooseFrom : public JobQueues, public ::testing::WithParamInterface<ChooseFromCase>
{
};

TEST_P(ChooseFrom, AnAwakeIdleThreadComesFirstAndTheLookStartsWhereAsked)
{
	MakeThreads(GetParam().loads);
	for (Int index : GetParam().awake)
		_threads[size_t(index)]->osThread.store(pthread_self());
	ChoiceWindow window;
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window, GetParam().start)->index, GetParam().chosen);
	if (GetParam().start == 0)
	{
		EXPECT_EQ(ChooseThread(&_queue, nullptr)->index, GetParam().chosen);
	}
}

// Idle threads that all sleep: the first; an awake idle one before a sleeping
// one; idle and awake threads from the start on, in turn (past the end it
// wraps); a sleeping idle thread before busy awake ones; the least loaded,
// the first from the start on ties.
INSTANTIATE_TEST_SUITE_P(Loads, ChooseFrom,
	::testing::Values(ChooseFromCase{{0, 0, 0}, {}, 0, 0}, ChooseFromCase{{0, 0, 0}, {2}, 0, 2},
		ChooseFromCase{{0, 0, 0}, {0, 1, 2}, 1, 1}, ChooseFromCase{{0, 0, 0}, {0, 1, 2}, 5, 2},
		ChooseFromCase{{0, 0, 0}, {0}, 1, 0}, ChooseFromCase{{1, 0, 1}, {0, 2}, 2, 1},
		ChooseFromCase{{2, 3, 2}, {}, 1, 2}, ChooseFromCase{{2, 3, 2}, {}, 0, 0}));

// An enqueuing thread's choices go round the awake idle threads: each full
// choice starts after the thread it chose last.
TEST_F(JobQueues, AnEnqueuersChoicesGoRoundTheAwakeIdleThreads)
{
	MakeThreads({0, 0, 0});
	for (CoreThread* thread : _threads)
		thread->osThread.store(pthread_self());
	const Int first = ChooseThreadForEnqueue(&_queue, nullptr)->index;
	EXPECT_EQ(ChooseThreadForEnqueue(&_queue, nullptr)->index, (first + 1) % 3);
	EXPECT_EQ(ChooseThreadForEnqueue(&_queue, nullptr)->index, (first + 2) % 3);
	EXPECT_EQ(ChooseThreadForEnqueue(&_queue, nullptr)->index, first);
}

// An enqueuer outside the queue places jobs without reading loads once its
// last look found every thread alert: runs of OUTSIDE_RUN jobs, each on the
// next thread in turn. A job behind others of its run opens balancing; a
// thread about to sleep or deep in waits sends the enqueuer back to the
// choice by load, and the run after it starts anew.
TEST_F(JobQueues, AnOutsideEnqueuerPlacesRunsOnAlertThreadsWithoutReadingLoads)
{
	MakeThreads({3, 0, 5});
	for (CoreThread* thread : _threads)
		thread->osThread.store(pthread_self());
	auto choose = [this](Bool expectedInTurn) {
		Bool inTurn = !expectedInTurn;
		const Int index = ChooseThreadFromOutside(&_queue, nullptr, inTurn)->index;
		EXPECT_EQ(inTurn, expectedInTurn);
		return index;
	};
	// Nothing is known of a new queue's threads: the loads are read.
	EXPECT_EQ(choose(false), 1);
	EXPECT_EQ(LookAfterOutsideEnqueue(&_queue), _threads[0]);
	EXPECT_EQ(choose(false), 1);
	for (std::atomic<UInt8>& flag : _queue.sleepFlags)
		flag.store(0);
	EXPECT_EQ(LookAfterOutsideEnqueue(&_queue), nullptr);
	const Int closed = _queue.enqueueCounter.LoadCoarse();
	_queue.lastFutileBalance.store(closed);
	EXPECT_EQ(choose(true), 2);
	EXPECT_EQ(_queue.lastFutileBalance.load(), closed) << "the first job of a run queues behind none of it";
	for (Int i = 1; i < OUTSIDE_RUN; ++i)
		ASSERT_EQ(choose(true), 2) << i;
	EXPECT_EQ(_queue.lastFutileBalance.load(), BALANCING_OPEN);
	for (Int expected : {0, 1, 2})
		for (Int i = 0; i < OUTSIDE_RUN; ++i)
			ASSERT_EQ(choose(true), expected) << i;
	EXPECT_EQ(choose(true), 0);
	_queue.sleepFlags[1].store(1);
	EXPECT_EQ(choose(true), 0) << "the run's thread is alert";
	_queue.sleepFlags[0].store(1);
	EXPECT_EQ(choose(false), 1);
	EXPECT_EQ(LookAfterOutsideEnqueue(&_queue), _threads[0]);
	_queue.sleepFlags[0].store(0);
	_queue.sleepFlags[1].store(0);
	EXPECT_EQ(choose(false), 1) << "until a look finds all alert again";
	EXPECT_EQ(LookAfterOutsideEnqueue(&_queue), nullptr);
	_threads[2]->waitDepth.store(MAX_HELPING_WAIT_DEPTH);
	EXPECT_EQ(choose(false), 1);
	_threads[2]->waitDepth.store(0);
	for (Int i = 0; i < OUTSIDE_RUN; ++i)
		ASSERT_EQ(choose(true), 2) << i;
	EXPECT_EQ(choose(true), 0);
}

struct LookCase
{
	std::vector<UInt8> sleepFlags;
	// Threads another thread runs the jobs of, and threads deep in waits.
	std::vector<Int> blocked;
	std::vector<Int> deep;
	// The thread to wake (-1: none), and whether the next job goes in turn.
	Int woken;
	Bool inTurnNext;
};

void PrintTo(const LookCase& c, std::ostream* out)
{
	*out << "woken " << c.woken;
}

class Look : public JobQueues, public ::testing::WithParamInterface<LookCase>
{
};

TEST_P(Look, WakesTheFirstSleepyThreadThatCanBalance)
{
	MakeThreads({0, 0, 0});
	for (size_t i = 0; i < GetParam().sleepFlags.size(); ++i)
		_queue.sleepFlags[i].store(GetParam().sleepFlags[i]);
	for (Int index : GetParam().blocked)
		_threads[size_t(index)]->blockState.store(BLOCKSTATE::HELPED);
	for (Int index : GetParam().deep)
		_threads[size_t(index)]->waitDepth.store(MAX_HELPING_WAIT_DEPTH);
	CoreThread* woken = LookAfterOutsideEnqueue(&_queue);
	EXPECT_EQ(woken ? woken->index : -1, GetParam().woken);
	Bool inTurn = false;
	ChooseThreadFromOutside(&_queue, nullptr, inTurn);
	EXPECT_EQ(inTurn, GetParam().inTurnNext);
}

INSTANTIATE_TEST_SUITE_P(Flags, Look,
	::testing::Values(LookCase{{0, 0, 0}, {}, {}, -1, true}, LookCase{{0, 1, 1}, {}, {}, 1, false},
		LookCase{{0, 1, 1}, {1}, {}, 2, false}, LookCase{{1, 0, 1}, {}, {0, 2}, -1, false},
		LookCase{{0, 0, 1}, {2}, {}, -1, false}));

TEST_F(JobQueues, AQueueWithoutThreadsChoosesTheFallback)
{
	CoreThread fallback;
	EXPECT_EQ(ChooseThread(&_queue, &fallback), &fallback);
	ChoiceWindow window;
	EXPECT_EQ(ChooseThreadInTurn(&_queue, &fallback, window), &fallback);
}

struct TurnCase
{
	std::vector<Int> loads;
	Int32 extraThreadState;
	// The threads of consecutive choices; the loads do not change meanwhile.
	std::vector<Int> chosen;
	std::vector<Int> deep = {};
};

void PrintTo(const TurnCase& c, std::ostream* out)
{
	for (Int index : c.chosen)
		*out << index << " ";
}

class ChooseInTurn : public JobQueues, public ::testing::WithParamInterface<TurnCase>
{
};

TEST_P(ChooseInTurn, PlacesJobsInTurnOnlyWhileEveryThreadHadABacklog)
{
	MakeThreads(GetParam().loads);
	_queue.extraThreadState.store(GetParam().extraThreadState);
	for (Int index : GetParam().deep)
		_threads[size_t(index)]->waitDepth.store(MAX_HELPING_WAIT_DEPTH);
	ChoiceWindow window;
	std::vector<Int> chosen;
	for (size_t i = 0; i < GetParam().chosen.size(); ++i)
	{
		CoreThread* thread = ChooseThreadInTurn(&_queue, nullptr, window);
		chosen.push_back(thread->index);
	}
	EXPECT_EQ(chosen, GetParam().chosen);
}

// A smallest load n opens n - 1 turns, at most four per thread, after the
// chosen thread; an idle thread or a load of 1 opens none; turns leave out the
// last thread while a caller runs a job in its place, and threads deep in waits.
INSTANTIATE_TEST_SUITE_P(Loads, ChooseInTurn,
	::testing::Values(TurnCase{{3, 3, 3}, 0, {0, 1, 2, 0, 1, 2}}, TurnCase{{4, 2, 3}, 0, {1, 2, 1, 2}},
		TurnCase{{2, 0, 1, 0}, 0, {1, 1, 1}}, TurnCase{{1, 1}, 0, {0, 0, 0}},
		TurnCase{{100, 100}, 0, {0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1}}, TurnCase{{3, 3, 3}, 1, {0, 1, 0, 0}},
		TurnCase{{5, 5, 5}, 0, {0, 2, 0, 0, 2}, {1}}, TurnCase{{2, 1}, 0, {1, 1, 1}, {0, 1}}));

TEST_F(JobQueues, TurnsForOneQueueEndWhenAnotherIsChosenFor)
{
	MakeThreads({3, 3, 3});
	CoreJobQueue other;
	other.Init();
	CoreThread* single = NewCoreThread(&other, &other, 0, THREADPRIORITY_LOW);
	CoreThread* otherThreads[] = {single};
	other.threads = {otherThreads, 1, 1};
	ChoiceWindow window;
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window), _threads[0]);
	EXPECT_EQ(ChooseThreadInTurn(&other, nullptr, window), single);
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window), _threads[0]);
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window), _threads[1]);
	ReleaseCoreThread(single);
}

// What happens between a full choice that opened turns (loads 3, 3, 3) and
// the next choice.
struct TurnEndCase
{
	const char* name;
	void (*between)(CoreJobQueue& queue, std::vector<CoreThread*>& threads);
	Int chosen;
};

void PrintTo(const TurnEndCase& c, std::ostream* out)
{
	*out << c.name;
}

class TurnEnd : public JobQueues, public ::testing::WithParamInterface<TurnEndCase>
{
};

TEST_P(TurnEnd, TurnsHoldOnlyWhileNoThreadRanOutOfWork)
{
	MakeThreads({3, 3, 3});
	ChoiceWindow window;
	ASSERT_EQ(ChooseThreadInTurn(&_queue, nullptr, window), _threads[0]);
	GetParam().between(_queue, _threads);
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window), _threads[size_t(GetParam().chosen)]);
}

INSTANTIATE_TEST_SUITE_P(Events, TurnEnd,
	::testing::Values(TurnEndCase{"nothing", [](CoreJobQueue&, std::vector<CoreThread*>&) {}, 1},
		TurnEndCase{"the last thread drains and goes idle",
			[](CoreJobQueue& queue, std::vector<CoreThread*>& threads) {
				while (threads[2]->deque.PopOwner())
				{
				}
				EndTurns(&queue);
			},
			2},
		TurnEndCase{"a thread finds no work with the loads unchanged", [](CoreJobQueue& queue, std::vector<CoreThread*>&) { EndTurns(&queue); },
			0},
		TurnEndCase{"another enqueuer counts turns too",
			[](CoreJobQueue& queue, std::vector<CoreThread*>& threads) {
				ChoiceWindow other;
				EXPECT_EQ(ChooseThreadInTurn(&queue, nullptr, other), threads[0]);
			},
			1},
		TurnEndCase{"another enqueuer counts turns too, then a thread finds no work",
			[](CoreJobQueue& queue, std::vector<CoreThread*>& threads) {
				ChoiceWindow other;
				EXPECT_EQ(ChooseThreadInTurn(&queue, nullptr, other), threads[0]);
				EndTurns(&queue);
				EXPECT_EQ(ChooseThreadInTurn(&queue, nullptr, other), threads[0]);
			},
			0},
		TurnEndCase{"the record is made anew at the same address",
			[](CoreJobQueue& queue, std::vector<CoreThread*>& threads) {
				queue.Init();
				queue.threads = {threads.data(), Int(threads.size()), Int(threads.size())};
			},
			0}));

// Threads that run dry while no turns are held leave the queue's line alone,
// and turns counted afterwards hold.
TEST_F(JobQueues, RunningOutOfWorkWhileNoTurnsAreHeldWritesNothing)
{
	MakeThreads({3, 3, 3});
	const UInt before = _queue.idleEpoch.load();
	EndTurns(&_queue);
	EXPECT_EQ(_queue.idleEpoch.load(), before);
	ChoiceWindow window;
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window), _threads[0]);
	EXPECT_EQ(ChooseThreadInTurn(&_queue, nullptr, window), _threads[1]);
}

struct ShortNameCase
{
	const char* queue;
	Int index;
	const char* expected;
};

void PrintTo(const ShortNameCase& c, std::ostream* out)
{
	*out << c.expected;
}

class ShortNames : public ::testing::TestWithParam<ShortNameCase>
{
};

TEST_P(ShortNames, KeepTheQueueNamesStartAndTheIndex)
{
	char name[OS_THREAD_NAME_SIZE];
	MakeShortWorkerName(name, GetParam().queue, GetParam().index);
	EXPECT_STREQ(name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, ShortNames,
	::testing::Values(ShortNameCase{"Default Queue", 12, "Default Queu#12"}, ShortNameCase{"Default Queue", 3, "Default Queue#3"},
		ShortNameCase{"IO", 255, "IO#255"}, ShortNameCase{"Main Thread Queue", 0, "Main Thread Q#0"}));

std::string OsName(pid_t tid)
{
	std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
	std::string name;
	std::getline(comm, name);
	return name;
}

TEST_F(JobQueues, AWorkerKeepsItsFullNameAndTheOsGetsTheShortForm)
{
	MakeThreads({0, 0});
	CoreThread* worker = NewCoreThread(&_queue, &_queue, 12, THREADPRIORITY_LOW);
	_threads.push_back(worker);
	std::string osName;
	std::thread raw([&] {
		worker->osThread.store(pthread_self());
		EXPECT_TRUE(SetCoreThreadName(worker, nullptr));
		osName = OsName(pid_t(syscall(SYS_gettid)));
		worker->osThread.store(0);
	});
	raw.join();
	EXPECT_EQ(osName, "Default Queu#12");
	const std::string full = worker->name;
	EXPECT_EQ(full.rfind("Default Queue #12: 0x", 0), 0u) << full;
	EXPECT_NE(full.find(" (Q 0x"), std::string::npos) << full;
	EXPECT_NE(full.find(", Id 0x"), std::string::npos) << full;
}

TEST_F(JobQueues, OtherRecordsAreNamedOnlyUnderADebugger)
{
	CoreThread* pooled = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_LOW);
	_threads.push_back(pooled);
	EXPECT_FALSE(SetCoreThreadName(pooled, nullptr));
	EXPECT_STREQ(pooled->name, "");
}

TEST(NiceValues, KeepTheOrderOfThePriorities)
{
	EXPECT_EQ(NiceValueFor(THREADPRIORITY_LOWEST), 10);
	EXPECT_EQ(NiceValueFor(THREADPRIORITY_LOW), 5);
	EXPECT_EQ(NiceValueFor(THREADPRIORITY_DEFAULT), 0);
	EXPECT_EQ(NiceValueFor(THREADPRIORITY_HIGH), -5);
}

int OwnNice()
{
	return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

TEST_F(JobQueues, APendingPriorityChangeIsAppliedByTheThreadItself)
{
	const Bool permitted = DetectNiceValuesPermitted();
	CoreThread* pooled = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
	_threads.push_back(pooled);
	int nice = -100;
	int before = -100;
	std::thread raw([&] {
		before = OwnNice();
		pooled->osThread.store(pthread_self());
		RebindCoreThread(pooled, &_queue, &_queue, 0, THREADPRIORITY_LOW);
		EXPECT_EQ(pooled->qualityOfServicePending.load(), 1);
		ApplyPendingQualityOfService(pooled);
		nice = OwnNice();
		pooled->osThread.store(0);
	});
	raw.join();
	EXPECT_EQ(pooled->qualityOfServicePending.load(), 0);
	EXPECT_EQ(nice, permitted ? 5 : before);
}

TEST_F(JobQueues, WithoutPermissionTheMappingDoesNothing)
{
	SetNiceValuesPermitted(false);
	int before = -100;
	int after = -200;
	std::thread raw([&] {
		before = OwnNice();
		EXPECT_FALSE(ApplyNiceValue(THREADPRIORITY_LOWEST));
		after = OwnNice();
	});
	raw.join();
	EXPECT_EQ(after, before);
	DetectNiceValuesPermitted();
}

} // namespace
} // namespace tarvo
