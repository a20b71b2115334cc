#include "thread/threadgarbage.h"

#include <atomic>

#include "memory/memoryglobals.h"
#include "tarvo/crashhandlerglobals.h"
#include "tarvo/debugoutput.h"
#include "thread/corethread.h"
#include "thread/epoch.h"

namespace tarvo
{

namespace
{

// The epoch of the last step on the allocator that threads share; the first
// step of any epoch collects it.
std::atomic<Int> lastSharedEpoch{-1};

void CollectOncePerEpoch(ThreadAllocator* allocator, Int epoch)
{
	if (lastSharedEpoch.exchange(epoch) != epoch)
		allocator->ReleaseCaches();
}

} // namespace

void CollectThreadGarbage(Int mode, Int epoch)
{
	if (!IsMemoryStarted())
		return;
	if (g_inCrashhandler)
	{
		ReleaseThreadAllocator(nullptr);
		return;
	}
	ThreadAllocator* own = PeekThreadAllocator();
	ThreadAllocator* global = GetGlobalAllocator();
	// An allocator of its own is one bound to this thread; the global one is
	// never released here, not even on the thread that it is bound to.
	if (own && own != global && own->GetOwnerThread() == CurrentThreadId())
	{
		switch (mode)
		{
			case GARBAGEMODE_THREAD_END:
				ReleaseThreadAllocator(own);
				ClearThreadAllocator();
				return;
			case GARBAGEMODE_SLEEP:
			case GARBAGEMODE_BETWEEN_JOBS:
				break;
			default:
				TARVO_STOP("Stop: wrong garbage mode");
				break;
		}
		own->ReleaseCaches();
		return;
	}
	// A global allocator bound to no thread is collected by the first thread
	// of each epoch; otherwise only the threads that share an allocator look
	// after it, once per epoch.
	if (global->GetOwnerThread() == 0)
		CollectOncePerEpoch(global, epoch);
	else if (own && own == memoryGlobals.sharedThreadAllocator.load(std::memory_order_acquire))
		CollectOncePerEpoch(own, epoch);
}

void CollectAndPublishEpoch(CoreThread* thread, Int mode, Int epoch)
{
	CollectThreadGarbage(mode, epoch);
	thread->epochSnapshot.store(epoch);
	PublishEpoch(thread->publishedEpoch, epoch);
}

void PassReadPhase(CoreThread* thread)
{
	const Int epoch = GetEpoch();
	if (epoch != thread->epochSnapshot.load())
		CollectAndPublishEpoch(thread, GARBAGEMODE_BETWEEN_JOBS, epoch);
}

} // namespace tarvo
