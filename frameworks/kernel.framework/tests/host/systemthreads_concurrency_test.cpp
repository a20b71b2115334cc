// The system functions on the running thread system: every thread hands its
// errors over into its own record's ring, and the thread-local records of
// worker threads go when their threads end.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemimpl.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/jobs/threadlocalrecord.h"
#include "host/systemtestsupport.h"
#include "thread/threadtestsupport.h"
#include "thread/corejob.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "thread/threadnotifications.h"
#include "thread/threadsystem.h"

namespace tarvo
{
namespace
{

using testkit::WaitUntil;
using test::TestErrorObject;

bool InRing(const ErrorRing& ring, ErrorMarker marker)
{
	return marker >= &ring._slots[0] && marker < &ring._slots[ErrorRing::CAPACITY];
}

ErrorMarker HandOverCopy(TestErrorObject& error)
{
	ErrorInterface* reference = error.Get();
	return System::HandOverErrorCopy(&reference);
}

// The thread system's start replaces the SIGPIPE and SIGINT handlers.
class SavedSignals
{
public:
	SavedSignals()
	{
		sigaction(SIGPIPE, nullptr, &_pipe);
		sigaction(SIGINT, nullptr, &_interrupt);
	}
	~SavedSignals()
	{
		sigaction(SIGPIPE, &_pipe, nullptr);
		sigaction(SIGINT, &_interrupt, nullptr);
	}
	SavedSignals(const SavedSignals&) = delete;
	SavedSignals& operator=(const SavedSignals&) = delete;

private:
	struct sigaction _pipe = {};
	struct sigaction _interrupt = {};
};

class SystemOnThreads : public ::testing::Test
{
protected:
	SystemOnThreads() { systemServiceHooks.GetObjectModelState = [] { return Int32(2); }; }

	void RunOnWorker(std::function<ErrorInterface*()> action)
	{
		auto* job = test::TestJob::Make(&_runs, nullptr, std::move(action));
		EnqueueJob(GetDefaultQueue(), GetCurrentCoreThread(), GetCoreJob(job->Interface()));
		ReleaseJobReference(job->Interface());
	}

	SavedSignals _signals;
	test::ServiceHookScope _hooks;
	testkit::TestSystemMethodTable _system;
	test::TestHostClock _clock;
	std::atomic<Int> _runs{0};
};

TEST_F(SystemOnThreads, EachThreadHandsOverIntoItsOwnRecordsRing)
{
	TestErrorObject error;
	const ErrorMarker beforeStart = HandOverCopy(error);
	EXPECT_TRUE(InRing(GetSharedErrorRing(), beforeStart));
	ReleaseRingErrors(&GetSharedErrorRing());

	ASSERT_TRUE(InitCoreThreads(2));
	const ErrorMarker onMain = HandOverCopy(error);
	EXPECT_TRUE(InRing(GetMainThreadContext()->errorRing, onMain));
	EXPECT_EQ(System::GetLastError(), onMain);

	std::atomic<bool> ownRing{false};
	std::atomic<UInt> countInJob{0};
	RunOnWorker([&]() -> ErrorInterface* {
		const ErrorMarker marker = HandOverCopy(error);
		CoreThread* self = GetCurrentCoreThread();
		ownRing = self != GetMainThreadContext() && self != GetPlaceholderThread() && InRing(self->errorRing, marker) &&
			System::GetLastError() == marker;
		countInJob = error.GetCount();
		return nullptr;
	});
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 1; }));
	EXPECT_TRUE(ownRing.load());
	// The test, the main thread's ring and the worker's ring.
	EXPECT_EQ(countInJob.load(), 3 * CountedBlockHeader::COUNT_STEP);
	// The worker's ring is emptied when its job ends; the main thread's keeps its error.
	EXPECT_TRUE(WaitUntil([&] { return error.GetCount() == 2 * CountedBlockHeader::COUNT_STEP; }));

	// A thread without a record of its own shares the placeholder record's ring.
	ErrorMarker outside = nullptr;
	std::thread([&] { outside = HandOverCopy(error); }).join();
	EXPECT_TRUE(InRing(GetPlaceholderThread()->errorRing, outside));
	EXPECT_EQ(error.GetCount(), 3 * CountedBlockHeader::COUNT_STEP);

	StopCoreThreads();
	EXPECT_EQ(error.GetCount(), CountedBlockHeader::COUNT_STEP);
	FreeCoreThreadGlobals();
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

TEST_F(SystemOnThreads, WorkerRecordsAreFreedWhenTheirThreadsEnd)
{
	ASSERT_TRUE(InitCoreThreads(2));
	const Int closures = GetThreadEndedList().count;
	ASSERT_TRUE(SystemImplInit());
	EXPECT_EQ(GetThreadEndedList().count, closures + 1);

	std::atomic<ThreadLocalRecord*> first{nullptr};
	std::atomic<ThreadLocalRecord*> second{nullptr};
	RunOnWorker([&]() -> ErrorInterface* {
		first = System::GetThreadLocalRecord();
		second = System::GetThreadLocalRecord();
		return nullptr;
	});
	ASSERT_TRUE(WaitUntil([&] { return _runs.load() == 1; }));
	ASSERT_NE(first.load(), nullptr);
	EXPECT_NE(first.load(), &GetFallbackThreadLocalRecord());
	EXPECT_EQ(first.load(), second.load());

	StopCoreThreads();
	FreeCoreThreadGlobals();
	// Nothing frees the worker's record but the closure run at its thread's end.
	EXPECT_EQ(_system.GetLiveBlockCount(), 0);
}

} // namespace
} // namespace tarvo
