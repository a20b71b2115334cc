#include "thread/threadmemoryservices.h"

#include "memory/memoryhooks.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/coretimer.h"
#include "thread/jobstatistics.h"
#include "thread/threadsystem.h"

namespace tarvo
{

namespace
{

// Threads that the job system did not start share one allocator; before
// the thread system is up every thread counts as such.
Bool IsForeignCoreThread()
{
	CoreThread* thread = GetCurrentCoreThread();
	return !thread || thread->alien;
}

Bool StartTickTimer(CoreTimerHandle* handle, void (*tick)(CoreTimerHandle*), Float64 interval, Float64 delay, Float64 tolerance)
{
	return StartCoreTimer(handle, tick, interval, delay, tolerance) == nullptr;
}

void StopTickTimer(CoreTimerHandle* handle)
{
	StopCoreTimer(handle, false);
}

void StopAllTimers()
{
	StopAllCoreTimers();
}

void RunDeferredCallbacks()
{
	if (IsCoreThreadSystemStarted())
		ProcessDeferredCallbacks();
}

void TrimThreads(Int amount)
{
	if (!IsCoreThreadSystemStarted())
		return;
	// An allocation that fails while its thread holds the trim lock (the job
	// cancellation at shut-down collects into a growing array) must not wait for it.
	if (amount == 0 && internal::GetTrimRecord().lock.IsLocked())
		return;
	TrimIdleThreads(amount);
}

ThreadAllocator* MainThreadAllocator()
{
	CoreThread* main = GetMainThreadContext();
	return main ? main->allocator.load() : nullptr;
}

struct AllocatorWalk
{
	Bool (*callback)(void* userData, ThreadAllocator* allocator);
	void* userData;
};

// Under the context list's lock: a record's allocator outlives that, since an
// ended thread's allocator is only retired until the allocators are freed.
void ForEachContextAllocator(Bool (*callback)(void* userData, ThreadAllocator* allocator), void* userData)
{
	AllocatorWalk walk{callback, userData};
	ForEachThreadContext(
		[](void* data, CoreThread* thread) -> Bool {
			auto* one = static_cast<AllocatorWalk*>(data);
			return one->callback(one->userData, thread->allocator.load());
		},
		&walk);
}

void PrintStatistics()
{
	if (IsCoreThreadSystemStarted())
		PrintJobStatistics();
}

// The placeholder record's slots are marked unusable, so it yields none.
QueuedRequest* TakeOwnRequestSlot()
{
	CoreThread* thread = GetCurrentCoreThread();
	return thread ? TakeRequestSlot(thread) : nullptr;
}

} // namespace

void InstallThreadMemoryServices()
{
	memoryServiceHooks.IsForeignThread = &IsForeignCoreThread;
	memoryServiceHooks.GetMainThreadAllocator = &MainThreadAllocator;
	memoryServiceHooks.ForEachThreadAllocator = &ForEachContextAllocator;
	memoryServiceHooks.StartCoreTimer = &StartTickTimer;
	memoryServiceHooks.StopCoreTimer = &StopTickTimer;
	memoryServiceHooks.StopAllCoreTimers = &StopAllTimers;
	memoryServiceHooks.UpdateThreadContextList = &RunDeferredCallbacks;
	memoryServiceHooks.TrimAllocatorCaches = &TrimThreads;
	memoryServiceHooks.PrintJobStatistics = &PrintStatistics;
	memoryServiceHooks.TakeRequestSlot = &TakeOwnRequestSlot;
}

} // namespace tarvo
