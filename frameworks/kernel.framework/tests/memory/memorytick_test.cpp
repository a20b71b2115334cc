// The memory tick on the core timer, started the way the kernel start does:
// before the system table is filled and before the thread system; its work
// on the thread contexts only while the thread system runs; and its end.
#include <gtest/gtest.h>

#include "memory/memoryglobals.h"
#include "memory/memoryhooks.h"
#include "tarvo/system.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/epoch.h"
#include "thread/threadmemoryservices.h"
#include "thread/threadsystem.h"
#include "thread/threadtestsupport.h"
#include "thread/timertestsupport.h"

namespace tarvo
{
namespace
{

using testkit::WaitUntil;
using test::SleepSeconds;

TEST(ThreadMemoryServices, TheTickTrimsThreadsOnlyWhileTheThreadSystemRuns)
{
	const MemoryServiceHooks saved = memoryServiceHooks;
	InstallThreadMemoryServices();
	{
		testkit::TestSystemMethodTable table;
		test::TestHostClock clock;
		test::TestHostClock::Set(1000);
		TrimRecord& trim = internal::GetTrimRecord();
		trim.timeOfLastTrim = 5;
		memoryServiceHooks.TrimAllocatorCaches(4);
		memoryServiceHooks.TrimAllocatorCaches(0);
		memoryServiceHooks.UpdateThreadContextList();
		EXPECT_EQ(trim.timeOfLastTrim, 5) << "no thread system yet";

		ASSERT_TRUE(InitCoreThreads(1));
		memoryServiceHooks.TrimAllocatorCaches(4);
		EXPECT_EQ(trim.timeOfLastTrim, 1000);
		StopCoreThreads();
		FreeCoreThreadGlobals();

		test::TestHostClock::Set(2000);
		trim.timeOfLastTrim = 5;
		memoryServiceHooks.TrimAllocatorCaches(0);
		EXPECT_EQ(trim.timeOfLastTrim, 5) << "the thread system has ended";
	}
	memoryServiceHooks = saved;
}

TEST(ThreadMemoryServices, OnlyThreadsThatTheJobSystemStartedHaveAllocatorsOfTheirOwn)
{
	const MemoryServiceHooks saved = memoryServiceHooks;
	InstallThreadMemoryServices();
	{
		testkit::TestSystemMethodTable table;
		// Before the thread system is up every thread shares.
		EXPECT_TRUE(memoryServiceHooks.IsForeignThread());
		CoreThread* placeholder = NewCoreThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
		CoreThread* worker = NewCoreThread(nullptr, nullptr, 0, THREADPRIORITY_DEFAULT);
		ASSERT_NE(placeholder, nullptr);
		ASSERT_NE(worker, nullptr);
		placeholder->alien = 1;
		SetPlaceholderThread(placeholder);
		ASSERT_TRUE(CreateCurrentThreadKey());
		Bool raw = false;
		Bool ours = true;
		std::thread([&] { raw = memoryServiceHooks.IsForeignThread(); }).join();
		std::thread([&] {
			SetCurrentCoreThread(worker);
			ours = memoryServiceHooks.IsForeignThread();
			SetCurrentCoreThread(nullptr);
		}).join();
		EXPECT_TRUE(raw);
		EXPECT_FALSE(ours);
		DeleteCurrentThreadKey();
		SetPlaceholderThread(nullptr);
		ReleaseCoreThread(worker);
		ReleaseCoreThread(placeholder);
	}
	memoryServiceHooks = saved;
}

// The tick's timer as asked for; it runs a hundred times sooner.
struct TickTimerRequest
{
	Float64 _interval = 0;
	Float64 _delay = 0;
	Float64 _tolerance = 0;
};
TickTimerRequest tickTimerRequest;
Bool (*realStartTickTimer)(CoreTimerHandle*, void (*)(CoreTimerHandle*), Float64, Float64, Float64) = nullptr;

Bool StartTickTimerSooner(CoreTimerHandle* handle, void (*tick)(CoreTimerHandle*), Float64 interval, Float64 delay, Float64 tolerance)
{
	tickTimerRequest = {interval, delay, tolerance};
	return realStartTickTimer(handle, tick, interval / 100, delay / 100, tolerance / 100);
}

TEST(MemoryTick, StartsFirstAndTicksOnTheTimerThreadUntilTheMainAllocatorIsReleased)
{
	// Any use of the allocator front end would call through an empty slot.
	ASSERT_EQ(systemMethodTable.Alloc, nullptr);
	ASSERT_FALSE(IsCoreThreadSystemStarted());
	InstallThreadMemoryServices();
	realStartTickTimer = memoryServiceHooks.StartCoreTimer;
	memoryServiceHooks.StartCoreTimer = &StartTickTimerSooner;
	const Int epoch = GetEpoch();
	ASSERT_TRUE(InitMemoryGlobals(false, true));
	CoreTimerHandle* tick = memoryGlobals.tickTimer;
	ASSERT_NE(tick, nullptr);
	EXPECT_NE(tick->entry.load(), nullptr);
	EXPECT_EQ(tick->id.load(), 0) << "the first timer of the process takes the counter's first value";
	EXPECT_NE(internal::GetCoreTimerThread(), pthread_t());
	EXPECT_EQ(tickTimerRequest._interval, 1.0);
	EXPECT_EQ(tickTimerRequest._delay, 1.0);
	EXPECT_EQ(tickTimerRequest._tolerance, 1.0);

	// Each tick raises the epoch; the thread-system work passes over.
	ASSERT_TRUE(WaitUntil([&] { return GetEpoch() >= epoch + 2; }));

	ReleaseThreadAllocator(nullptr);
	EXPECT_EQ(memoryGlobals.tickTimer, nullptr);
	const Int after = GetEpoch();
	// Twenty of the shortened ticks.
	SleepSeconds(0.2);
	EXPECT_EQ(GetEpoch(), after) << "no tick after the release";
	CoreTimerHandle late;
	EXPECT_NE(StartCoreTimer(&late, [](CoreTimerHandle*) {}, 1, 1, 1), nullptr) << "the timers are disabled";
	StopCoreTimer(&late, false);
	FreeAllocators(nullptr);
	memoryServiceHooks.StartCoreTimer = realStartTickTimer;
}

} // namespace
} // namespace tarvo
