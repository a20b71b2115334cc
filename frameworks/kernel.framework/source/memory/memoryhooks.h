// The services the allocators take from the thread system, the large-block
// cache, the debug allocator, custom allocators and the platform, reached
// through one table so that each can be plugged in when it exists. Every
// entry has a default that works without that service.
#pragma once

#include <cstddef>

#include "memory/threadallocator.h"
#include "tarvo/apibase.h"

namespace tarvo
{

struct CoreTimerHandle;
struct QueuedRequest;

struct MemoryServiceHooks
{
	// Thread system.
	// True when the thread system did not create the calling thread; such
	// threads share one allocator. Default: every thread but the main one.
	Bool (*IsForeignThread)();
	// The allocator word of the main thread's context, or null.
	ThreadAllocator* (*GetMainThreadAllocator)();
	// Calls `callback` with the allocator word of each thread context until it returns false.
	void (*ForEachThreadAllocator)(Bool (*callback)(void* userData, ThreadAllocator* allocator), void* userData);
	// A timer that calls `tick` with its handle, first after `delay`, then every
	// `interval` seconds; false when it cannot start (or would never fire).
	Bool (*StartCoreTimer)(CoreTimerHandle* handle, void (*tick)(CoreTimerHandle* handle), Float64 interval, Float64 delay, Float64 tolerance);
	// Stops the timer, waiting for a running tick.
	void (*StopCoreTimer)(CoreTimerHandle* handle);
	void (*StopAllCoreTimers)();
	void (*UpdateThreadContextList)();
	// Gives back memory cached in thread contexts; 0 trims at once.
	void (*TrimAllocatorCaches)(Int amount);
	// Default: the thread system's sleep, safe before it starts.
	void (*CoreThreadSleep)(Float64 seconds);
	void (*PrintJobStatistics)();
	// A free request slot of the calling thread's record, or null when it has
	// none free (or no record). Default: none.
	QueuedRequest* (*TakeRequestSlot)();

	// Large-block cache: a cached large block of at least `size` bytes or null;
	// keep or free a large block; drop old blocks (or all); the bytes it holds;
	// switch it off for good.
	void* (*TakeCachedBlock)(Int size);
	void (*CacheLargeBlock)(void* block);
	void (*TrimLargeBlockCache)(Bool all);
	UInt (*CachedLargeBlockBytes)();
	void (*SwitchOffLargeBlockCache)();

	// Debug allocator: null from CreateDebugAllocator runs the model as "release".
	ThreadAllocator* (*CreateDebugAllocator)(ThreadAllocator* wrapped, Bool bind, Bool global);
	// Leak report (form 0 short, 1 full); true when leaks were found.
	Bool (*ReportDebugAllocatorLeaks)(ThreadAllocator* debugAllocator, Int form);
	void (*PreserveDebugTexts)(ThreadAllocator* debugAllocator);
	// Size of one debug allocator record, counted as book-keeping. The record
	// comes from the static system allocator and goes through its virtual
	// destructor; one made with global = false owns the allocator it wraps.
	Int debugAllocatorRecordSize;

	// Custom allocators: their totals for the memory usage; a kind other
	// than 0 prints their statistics.
	MemoryStatistics (*GetCustomAllocatorTotals)(Int32 kind);

	// Platform: physical memory (false when the query fails), the bytes the C
	// heap has handed out, the processor cores online.
	Bool (*QueryPhysicalMemory)(UInt* bytes);
	UInt (*QueryHeapAllocatedBytes)();
	Int (*GetProcessorCount)();
};

// The defaults, and the table the allocators call.
extern const MemoryServiceHooks defaultMemoryServiceHooks;
extern MemoryServiceHooks memoryServiceHooks;

// The C heap under the system allocator; a seam so tests can make it fail.
struct SystemHeap
{
	void* (*Malloc)(size_t size);
	void* (*Calloc)(size_t count, size_t size);
	void* (*Realloc)(void* region, size_t size);
	void (*Free)(void* region);
};

extern const SystemHeap defaultSystemHeap;
extern SystemHeap systemHeap;

} // namespace tarvo
