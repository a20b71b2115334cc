// The memory set-up: which allocator serves each thread, the start and end
// of the allocator stack, the conservative memory limit, the memory tick and
// the memory queries of the system table.
#pragma once

#include <pthread.h>

#include <atomic>
#include <limits>

#include "memory/nullallocator.h"
#include "memory/threadallocator.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

struct CoreTimerHandle;
struct MemoryCounter;
class SlotAllocator;
class SlotContainerList;

// Configuration keys of the memory set-up.
extern Bool g_memoryDumpUsage;
extern Bool g_queueDump;

enum class MEMORYSTATE : Int32
{
	NOT_STARTED = 0,
	STARTING = -1,
	STARTED = 1,
	FINISHED = 2,
};

struct MemoryGlobals
{
	std::atomic<MEMORYSTATE> state{MEMORYSTATE::NOT_STARTED};
	std::atomic<UInt> mainThread{0};
	pthread_key_t allocatorKey = pthread_key_t(-1);
	// Raised with every fresh key: a thread's cached allocator of an older key is stale.
	std::atomic<UInt> keyGeneration{0};
	std::atomic<ThreadAllocator*> globalAllocator{nullptr};
	std::atomic<Bool> perThreadAllocators{true};
	std::atomic<ThreadAllocator*> sharedThreadAllocator{nullptr};
	ThreadAllocator* debugAllocator = nullptr;
	UInt physicalMemory = 0;
	UInt zoneBytesAtStart = 0;
	UInt counterAtStart = 0;
	// No pressure until the set-up has measured the machine.
	std::atomic<Int> conservativeLimit{std::numeric_limits<Int>::max()};
	std::atomic<UInt> bookkeepingBytes{0};
	// The memory tick's timer; the ticks raise the epoch counter (thread/epoch.h).
	CoreTimerHandle* tickTimer = nullptr;
	Spinlock retiredLock;
	ThreadAllocator** retiredAllocators = nullptr;
	Int retiredCount = 0;
	Int retiredCapacity = 0;
	UInt lastPrinted[4]{};
	// The null-allocator scope: the allocator it replaced and the thread inside it.
	ThreadAllocator* savedAllocator = nullptr;
	std::atomic<UInt> scopeThread{0};
};

extern MemoryGlobals memoryGlobals;

struct AvailableMemory
{
	Int available;
	Int difference;
};

// debug, systemOnly: (true, false) "debug", (false, true) "c", else "release".
Bool InitMemoryGlobals(Bool debug, Bool systemOnly);
// The calling thread's allocator, made or chosen when its key holds none.
ThreadAllocator* GetThreadAllocator();
// A thread's allocator for the current key, so the key is read once per thread.
struct CachedThreadAllocator
{
	UInt generation;
	ThreadAllocator* allocator;
	// The same allocator when it is a plain slot allocator bound to this
	// thread, whose fast path the front end calls directly; else null.
	SlotAllocator* ownSlots;
	// `generation` while ownSlots is set, else a value no generation reaches:
	// one comparison tells that the direct path may be taken.
	UInt ownSlotsGeneration;
	// While ownSlots is set, its list of each request of up to SMALL_REQUEST
	// bytes, at (size + SMALL_STEP - 1) / SMALL_STEP: the list of a small
	// request is one load from the thread pointer.
	static constexpr Int SMALL_REQUEST = 1024;
	static constexpr Int SMALL_STEP = 16;
	SlotContainerList* smallLists[SMALL_REQUEST / SMALL_STEP + 1];
};

inline constexpr UInt NO_GENERATION = ~UInt(0);

// Local-exec: the kernel is linked into the program only, never into a
// library (the linker refuses that), so the variable lies at a constant
// offset from the thread pointer and an access is one instruction, with no
// lookup call for which code around it would save registers.
extern constinit thread_local CachedThreadAllocator cachedThreadAllocator __attribute__((tls_model("local-exec")));

// The key's allocator when the cache misses, else GetThreadAllocator.
ThreadAllocator* LookUpThreadAllocator();
// Every thread reads its allocator from the key again.
void ForgetCachedThreadAllocators();

// The fast road of the front end: the cached allocator of the current key;
// inline, as every allocation asks for it.
inline ThreadAllocator* CurrentThreadAllocator()
{
	const UInt generation = memoryGlobals.keyGeneration.load(std::memory_order_acquire);
	if (generation != 0 && cachedThreadAllocator.generation == generation) [[likely]]
		return cachedThreadAllocator.allocator;
	return LookUpThreadAllocator();
}
// The calling thread's allocator key: what it holds (null when empty; makes
// none), and emptying it.
ThreadAllocator* PeekThreadAllocator();
void ClearThreadAllocator();
// The allocator blocks are freed through; inline, as every free asks for it.
inline ThreadAllocator* GetGlobalAllocator()
{
	ThreadAllocator* global = memoryGlobals.globalAllocator.load(std::memory_order_acquire);
	return global ? global : &GetNullAllocator();
}
UInt GetMemoryUsage(UInt32 kind, UInt* reserved);
AvailableMemory GetAvailableMemory();
void CheckDebugAllocatorLeaks();
Bool EnterNullAllocatorScope();
Bool LeaveNullAllocatorScope();
Bool InNullAllocatorScope();
void ClearMemoryObserverLists();
void ReleaseThreadAllocator(ThreadAllocator* allocator);
void FinishMemoryGlobals(Bool* leaks);
void FreeAllocators(Bool* leaks);
Bool IsMemoryStarted();
Bool ReleaseGlobalCaches();
void MemoryTick();
void PrintMemoryStatistic(const char* format, ...) __attribute__((format(printf, 1, 2)));

Int ComputeConservativeLimit(UInt physicalMemory);
inline Int GetConservativeLimit()
{
	return memoryGlobals.conservativeLimit.load(std::memory_order_relaxed);
}
inline UInt GetMemoryMainThread()
{
	return memoryGlobals.mainThread.load(std::memory_order_relaxed);
}

// The memory services of the system table: the query (slot 7), the
// observers (slot 8) and the limit (slot 9).
Int QueryMemory(Int kind, Int* reserved, Int* available);
Bool AddMemoryObserverOfType(Int type, void* observer);
MemoryCounter* SetMemoryLimit(Int limit);

} // namespace tarvo
