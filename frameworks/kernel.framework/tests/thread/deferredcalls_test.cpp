// Calls deferred until every thread of the job system has passed a later
// epoch: the per-thread lists, the shared list of threads outside the
// thread-context list, the grace step over hand-driven epochs, and the runs
// at the kernel's end.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "implementation/jobs/rcu_impl.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "thread/threadtestsupport.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/epoch.h"

namespace tarvo
{
namespace
{

// Plays the job system's threads by hand on one test thread. A test makes records with a chosen
// published epoch, defers calls as one of them, moves the counter and the published epochs, and
// then takes a grace step. Calls append their text to this vector, so its content shows both which
// calls ran and in what order. It needs no lock, because other threads here just defer and are
// joined, while the calls run on the test thread.
std::vector<std::string> deferredRuns;

void RecordRun(void* data)
{
	// The text is read when the call runs, not when it is deferred, so it must live until then.
	deferredRuns.emplace_back(static_cast<const char*>(data));
}

// Records made by hand and listed as the thread system lists them; the test
// thread runs as the first of them while `current` is set.
class DeferredCalls : public ::testing::Test
{
protected:
	DeferredCalls()
	{
		deferredRuns.clear();
		// A fixed start, so the tests can name epochs: a call deferred now carries epoch 10.
		epochCounter.store(10);
		EXPECT_TRUE(CreateCurrentThreadKey());
		// The outside list is shared by the whole process and could still hold calls from an
		// earlier test.
		GetOutsideDeferredCalls().Free();
	}
	~DeferredCalls() override
	{
		// The current record may be one of those released next, so the thread lets go of it first.
		SetCurrentCoreThread(nullptr);
		internal::ResetThreadContexts();
		GetOutsideDeferredCalls().Free();
		DeleteCurrentThreadKey();
		// Checked last, after the records and the outside list have given up their memory.
		EXPECT_EQ(_system.GetLiveBlockCount(), 0);
	}

	CoreThread* Make(Int published)
	{
		CoreThread* thread = AcquireIdleThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
		EXPECT_NE(thread, nullptr);
		thread->publishedEpoch.store(published);
		return thread;
	}

	static void Defer(const char* text)
	{
		RCUImpl::DeferCall(&RecordRun, const_cast<char*>(text));
	}

	testkit::TestSystemMethodTable _system;
};

struct GrowthCase
{
	Int appended;
	Int capacity;
};

// GoogleTest finds this by its name and the parameter's namespace, and uses it to print the case.
void PrintTo(const GrowthCase& c, std::ostream* out)
{
	*out << c.appended << " calls";
}

class DeferredListGrowth : public DeferredCalls, public ::testing::WithParamInterface<GrowthCase>
{
};

// Each growth adds half and rounds up to a multiple of 128: 128 becomes 192 and so 256, 256
// becomes 384, and 384 becomes 576 and so 640.
TEST_P(DeferredListGrowth, UsesTheInlineRoomThenGrowsByHalfInStepsOf128)
{
	CoreThread* thread = Make(0);
	// Taken after the record is made, so the record's own memory does not count.
	const Int before = _system.GetAllocationCount();
	for (Int i = 0; i < GetParam().appended; ++i)
		ASSERT_TRUE(thread->deferred.Append(i, &RecordRun, nullptr));
	EXPECT_EQ(thread->deferred.capacity, GetParam().capacity);
	EXPECT_EQ(thread->deferred.items == thread->deferred.inlineItems, GetParam().capacity == 128);
	if (GetParam().capacity == 128)
	{
		EXPECT_EQ(_system.GetAllocationCount(), before);
	}
	for (Int i = 0; i < GetParam().appended; ++i)
		ASSERT_EQ(thread->deferred.items[i].epoch, i) << "moving keeps every entry in order";
	ReleaseCoreThread(thread);
}

// Each size after the first is one more than a capacity, so its last call forces the growth.
INSTANTIATE_TEST_SUITE_P(Sizes, DeferredListGrowth,
	::testing::Values(GrowthCase{128, 128}, GrowthCase{129, 256}, GrowthCase{257, 384}, GrowthCase{385, 640}));

TEST_F(DeferredCalls, AThousandCallsOfOneThreadAllRunInCallOrder)
{
	CoreThread* thread = Make(10);
	SetCurrentCoreThread(thread);
	std::vector<std::string> texts;
	// The texts are complete before the first call is deferred: a growing vector moves its
	// strings, and pointers to short ones would no longer be valid.
	for (Int i = 0; i < 1000; ++i)
		texts.push_back(std::to_string(i));
	for (const std::string& text : texts)
		Defer(text.c_str());
	EXPECT_EQ(thread->deferred.count, 1000);
	EXPECT_EQ(thread->deferred.items[0].epoch, 10) << "the epoch of the call";
	RaiseEpoch();
	// 11 lies past the calls' epoch 10, so the one listed thread no longer holds them back.
	thread->publishedEpoch.store(11);
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns, texts);
	EXPECT_EQ(thread->deferred.count, 0);
}

// Thread A defers at epoch 10; what the threads have published and the
// epoch counter decide whether the next grace step runs it.
struct GraceCase
{
	// Becomes part of the test's name, so it may contain just letters, digits and underscores.
	const char* name;
	Int counter;
	Int publishedA;
	// Int max: no thread B.
	Int publishedB;
	Bool runs;
};

class GraceSteps : public DeferredCalls, public ::testing::WithParamInterface<GraceCase>
{
};

// The call carries epoch 10 and runs when each listed thread that publishes an epoch is past 10.
// Zero means asleep and is ignored, and a negative value counts by its size: -12 stands for 12 and
// lets the call run, -10 stands for 10 and holds it.
TEST_P(GraceSteps, RunACallOnlyWhenNoPublishedEpochHoldsItBack)
{
	const GraceCase& c = GetParam();
	CoreThread* a = Make(10);
	CoreThread* b = c.publishedB != std::numeric_limits<Int>::max() ? Make(c.publishedB) : nullptr;
	SetCurrentCoreThread(a);
	// Deferred before the counter is changed, so the call carries epoch 10 in each case.
	Defer("a");
	epochCounter.store(c.counter);
	a->publishedEpoch.store(c.publishedA);
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns.size(), c.runs ? 1u : 0u);
	EXPECT_EQ(a->deferred.count, c.runs ? 0 : 1);
	// The thread must stop using the record before it is released. A call that did not run passes
	// to the outside list, which the fixture frees.
	SetCurrentCoreThread(nullptr);
	for (CoreThread* thread : {a, b})
		if (thread)
			ReleaseCoreThread(thread);
}

constexpr Int NO_THREAD = std::numeric_limits<Int>::max();

INSTANTIATE_TEST_SUITE_P(Epochs, GraceSteps,
	::testing::Values(GraceCase{"OneThreadStillAtTheEpochOfTheCall", 11, 10, NO_THREAD, false},
		GraceCase{"OneThreadPastTheEpochOfTheCall", 11, 11, NO_THREAD, true},
		GraceCase{"TheEpochHasNotMoved", 10, 10, NO_THREAD, false},
		GraceCase{"AThreadInALongJobHoldsItBack", 14, 14, 9, false},
		GraceCase{"ASleepingThreadHoldsNothingBack", 14, 14, 0, true},
		GraceCase{"AThreadPublishingCountsAsItsEpoch", 14, 14, -12, true},
		GraceCase{"AThreadPublishingAnOldEpochHoldsItBack", 14, 14, -10, false}),
	[](const ::testing::TestParamInfo<GraceCase>& info) { return std::string(info.param.name); });

TEST_F(DeferredCalls, ACallRunsInTheFirstGraceStepAfterTheThreadPassedItsEpoch)
{
	CoreThread* thread = Make(10);
	SetCurrentCoreThread(thread);
	Defer("once");
	for (Int step = 0; step < 3; ++step)
	{
		// The counter goes to 11, 12 and 13 while the record stays at 10; raising the counter
		// alone releases nothing.
		RaiseEpoch();
		ProcessDeferredCallbacks();
		EXPECT_TRUE(deferredRuns.empty()) << "the thread still publishes the epoch of the call";
	}
	PublishEpoch(thread->publishedEpoch, GetEpoch());
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns, std::vector<std::string>{"once"});
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns.size(), 1u) << "a call runs once";
}

TEST_F(DeferredCalls, TwoHundredCallsRunInOrderInOneStepAndThreadsInListOrder)
{
	CoreThread* first = Make(10);
	CoreThread* second = Make(10);
	std::vector<std::string> texts;
	for (Int i = 0; i < 200; ++i)
		texts.push_back("first " + std::to_string(i));
	SetCurrentCoreThread(first);
	for (const std::string& text : texts)
		Defer(text.c_str());
	SetCurrentCoreThread(second);
	Defer("second");
	RaiseEpoch();
	// Both records have to move on, since one left at 10 would hold back the calls of both.
	first->publishedEpoch.store(11);
	second->publishedEpoch.store(11);
	ProcessDeferredCallbacks();
	// The list holds the newest record first.
	std::vector<std::string> expected{"second"};
	expected.insert(expected.end(), texts.begin(), texts.end());
	EXPECT_EQ(deferredRuns, expected);
}

TEST_F(DeferredCalls, AGraceStepThatFindsTheListLockTakenDoesNothingAndTheNextCatchesUp)
{
	CoreThread* thread = Make(10);
	SetCurrentCoreThread(thread);
	Defer("late");
	RaiseEpoch();
	thread->publishedEpoch.store(11);
	// The grace step is taken from inside the walk, while the list lock is held. It must give up
	// at once, because waiting for a lock its own caller holds would never end.
	ForEachThreadContext(
		[](void*, CoreThread*) {
			ProcessDeferredCallbacks();
			return false;
		},
		nullptr);
	EXPECT_TRUE(deferredRuns.empty());
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns, std::vector<std::string>{"late"});
}

TEST_F(DeferredCalls, CallsOfThreadsOutsideTheListRunAfterTheListedOnes)
{
	CoreThread* listed = Make(10);
	SetCurrentCoreThread(listed);
	Defer("listed");
	// An OS thread without a record of its own.
	std::thread([] { Defer("raw thread"); }).join();
	// A record that is never listed, like the timer thread's or an assimilated thread's.
	CoreThread* alien = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
	// The mark sends this record's calls to the outside list, although the thread has a record of
	// its own.
	alien->alien = 1;
	std::thread([alien] {
		SetCurrentCoreThread(alien);
		Defer("alien");
		// The test releases the record later, so the thread lets go of it before it ends.
		SetCurrentCoreThread(nullptr);
	}).join();
	EXPECT_EQ(GetOutsideDeferredCalls().count, 2);
	RaiseEpoch();
	ProcessDeferredCallbacks();
	EXPECT_TRUE(deferredRuns.empty()) << "the listed thread holds every call back";
	listed->publishedEpoch.store(11);
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns, (std::vector<std::string>{"listed", "raw thread", "alien"}));
	// An unlisted record belongs to the test, which has to free it before the fixture counts the
	// live blocks.
	ReleaseCoreThread(alien);
}

TEST_F(DeferredCalls, AnEndingRecordHandsItsPendingCallsOn)
{
	CoreThread* ending = Make(10);
	SetCurrentCoreThread(ending);
	Defer("first");
	Defer("second");
	SetCurrentCoreThread(nullptr);
	// The release moves the two pending calls to the outside list in their order, so they do not
	// end with the record.
	ReleaseCoreThread(ending);
	EXPECT_EQ(GetOutsideDeferredCalls().count, 2);
	RaiseEpoch();
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns, (std::vector<std::string>{"first", "second"}));
}

TEST_F(DeferredCalls, AListThatCannotGrowReportsAndDropsTheCall)
{
	CoreThread* thread = Make(10);
	SetCurrentCoreThread(thread);
	// Fills the inline room exactly, so the next call is the first that needs memory.
	for (Int i = 0; i < DeferredCallbackList::INLINE_CAPACITY; ++i)
		Defer("kept");
	_system.FailNextAllocations(1);
	char data[] = "dropped";
	// Started after the list is full, so the output holds nothing but the report.
	testkit::StdoutCapture capture;
	RCUImpl::DeferCall(&RecordRun, data);
	const std::string output = capture.Finish();
	char expected[64];
	snprintf(expected, sizeof(expected), "function %p with data %p", reinterpret_cast<void*>(&RecordRun), static_cast<void*>(data));
	EXPECT_NE(output.find(expected), std::string::npos) << output;
	// Searching backwards from position 0 can match just at the start, so this tests the prefix.
	EXPECT_EQ(output.rfind("CRITICAL: ", 0), 0u) << output;
	EXPECT_NE(output.find("[rcu_impl.cpp("), std::string::npos) << "with its location: " << output;
	EXPECT_EQ(thread->deferred.count, DeferredCallbackList::INLINE_CAPACITY);
	// The failing path must release the lock too, or the grace step below could not work on this
	// list.
	EXPECT_FALSE(thread->deferred.lock.IsLocked());
	RaiseEpoch();
	thread->publishedEpoch.store(11);
	ProcessDeferredCallbacks();
	EXPECT_EQ(deferredRuns.size(), size_t(DeferredCallbackList::INLINE_CAPACITY)) << "the dropped call never runs";
}

TEST_F(DeferredCalls, RunningAllRunsEveryPendingCallAndWhatTheyDeferAgain)
{
	CoreThread* thread = Make(10);
	SetCurrentCoreThread(thread);
	Defer("own");
	std::thread([] { Defer("outside"); }).join();
	// This call defers another while the lists are being run, so one pass over them is not enough.
	RCUImpl::DeferCall(
		[](void*) {
			deferredRuns.emplace_back("redeferring");
			Defer("again");
		},
		nullptr);
	// The epoch is still 10 and the record still publishes 10, yet the calls run. The thread's own
	// list goes first, then the outside list, and then what was deferred during the run.
	RunAllDeferredCallbacks();
	EXPECT_EQ(deferredRuns, (std::vector<std::string>{"own", "redeferring", "outside", "again"}));
	EXPECT_EQ(thread->deferred.count, 0);
	EXPECT_EQ(GetOutsideDeferredCalls().count, 0);
}

} // namespace
} // namespace tarvo
