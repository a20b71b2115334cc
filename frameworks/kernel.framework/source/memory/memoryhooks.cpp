#include "memory/memoryhooks.h"

#include <cstdlib>

#include "memory/customallocatorlist.h"
#include "memory/debugallocator.h"
#include "memory/largeblockcache.h"
#include "memory/leakreport.h"
#include "memory/memoryglobals.h"
#include "memory/memoryplatform.h"
#include "memory/systemallocator.h"
#include "thread/corethread_pthread.h"

namespace tarvo
{

namespace
{

// Without the thread system every thread but the main one is foreign.
Bool DefaultIsForeignThread()
{
	return CurrentThreadId() != GetMemoryMainThread();
}

ThreadAllocator* NoMainThreadAllocator()
{
	return nullptr;
}

// Never calls the callback, so a walk over the contexts finds none.
void NoThreadContexts(Bool (*)(void*, ThreadAllocator*), void*)
{
}

// No timer thread: the tick is driven by hand.
Bool NoTimerStart(CoreTimerHandle*, void (*)(CoreTimerHandle*), Float64, Float64, Float64)
{
	// Reports success, because InitMemoryGlobals gives up when the timer cannot start.
	return true;
}

void NoTimerStop(CoreTimerHandle*)
{
}

void Nothing()
{
}

void NoTrim(Int)
{
}

QueuedRequest* NoRequestSlot()
{
	return nullptr;
}

void* CMalloc(size_t size)
{
	return malloc(size);
}

void* CCalloc(size_t count, size_t size)
{
	return calloc(count, size);
}

void* CRealloc(void* region, size_t size)
{
	return realloc(region, size);
}

void CFree(void* region)
{
	free(region);
}

// Entries are matched by position, so their order must follow MemoryServiceHooks; two of the same
// type could be swapped without an error.
constexpr MemoryServiceHooks DEFAULT_HOOKS{
	&DefaultIsForeignThread,
	&NoMainThreadAllocator,
	&NoThreadContexts,
	&NoTimerStart,
	&NoTimerStop,
	&Nothing,
	&Nothing,
	&NoTrim,
	&CoreThreadSleep,
	&Nothing,
	&NoRequestSlot,
	&TakeCachedBlock,
	&CacheLargeBlock,
	&TrimLargeBlockCache,
	&CachedLargeBlockBytes,
	&SwitchOffLargeBlockCache,
	&CreateDebugAllocator,
	&ReportDebugAllocatorLeaks,
	&PreserveDebugTexts,
	DEBUG_ALLOCATOR_RECORD_SIZE,
	&CustomAllocatorTotals,
	&QuerySystemPhysicalMemory,
	&QuerySystemHeapAllocatedBytes,
	&QuerySystemProcessorCount,
};

constexpr SystemHeap DEFAULT_HEAP{&CMalloc, &CCalloc, &CRealloc, &CFree};

} // namespace

constinit const MemoryServiceHooks defaultMemoryServiceHooks = DEFAULT_HOOKS;
// Constant initialisation makes the table usable before any constructor of a static runs.
constinit MemoryServiceHooks memoryServiceHooks = DEFAULT_HOOKS;

constinit const SystemHeap defaultSystemHeap = DEFAULT_HEAP;
constinit SystemHeap systemHeap = DEFAULT_HEAP;

} // namespace tarvo
