/*
 * Decides which allocator serves each thread and carries the allocator stack from start to end.
 * InitMemoryGlobals creates the thread key, picks the global allocator and starts the tick. A
 * lookup then tries the thread's cached entry, next the key, and last GetThreadAllocator, which
 * chooses or makes one and stores it in both. A cached entry counts only while its generation
 * equals keyGeneration, so raising that number sends threads back to the key. For the end,
 * ReleaseThreadAllocator sets aside the allocators of threads, FreeAllocators destroys them, and
 * FinishMemoryGlobals installs the fallback allocator and reports leaks.
 */
#include "memory/memoryglobals.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <typeinfo>

#include "memory/exitmark.h"
#include "memory/memoryhooks.h"
#include "memory/memorynotification.h"
#include "memory/nullallocator.h"
#include "memory/slotallocator.h"
#include "memory/systemallocator.h"
#include "implementation/kernelmodule.h"
#include "tarvo/configuration.h"
#include "tarvo/debugoutput.h"
#include "thread/coretimer.h"
#include "thread/epoch.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

Bool g_memoryDumpUsage = DeclareConfigBool("g_memoryDumpUsage", &g_memoryDumpUsage, false, 1, "debug tool: will continously dump the amount of memory used");
Bool g_queueDump = DeclareConfigBool("g_queueDump", &g_queueDump, false, 1, "debug tool");

constinit MemoryGlobals memoryGlobals;
// Generation 0 and NO_GENERATION match no live key, so a new thread misses the cache on its first
// lookup.
constinit thread_local CachedThreadAllocator cachedThreadAllocator{0, nullptr, nullptr, NO_GENERATION, {}};

namespace
{

// The global slot allocator comes first, before any static that allocates,
// and so goes last: exit handlers of other statics still free its blocks.
struct GlobalSlotAllocatorFirst
{
	// GCC and Clang keep the priorities up to 100 for the implementation, so 101 is the earliest a
	// program may use.
	GlobalSlotAllocatorFirst() { GetGlobalSlotAllocator(); }
} globalSlotAllocatorFirst __attribute__((init_priority(101)));

constexpr Int STATISTIC_BUFFER = 2048;
constexpr UInt EIGHT_GIB = UInt(1) << 33;
constexpr UInt FOUR_GIB = UInt(1) << 32;
constexpr Float64 TICK_SECONDS = 1.0;
constexpr Float64 MEGABYTE = 1024.0 * 1024.0;

// A class derived from the slot allocator may serve blocks its own way: only
// the plain one is called directly, and only by its owner.
void CacheThreadAllocator(UInt generation, ThreadAllocator* allocator)
{
	SlotAllocator* ownSlots = nullptr;
	if (allocator && typeid(*allocator) == typeid(SlotAllocator) && allocator->GetOwnerThread() == CurrentThreadId())
		ownSlots = static_cast<SlotAllocator*>(allocator);
	// Every size of a step has one list: the slot allocator's own table steps alike.
	static_assert(CachedThreadAllocator::SMALL_STEP == DirectClassTable::STEP);
	static_assert(CachedThreadAllocator::SMALL_REQUEST <= sizeClasses.largestSlotBlock);
	CachedThreadAllocator& cached = cachedThreadAllocator;
	// The loop fills 65 entries, 0 to 1024 / 16 = 64. A request of 40 bytes finds its list at (40
	// + 15) / 16 = 3, the entry filled here for 48 bytes.
	if (ownSlots)
		for (Int i = 0; i <= CachedThreadAllocator::SMALL_REQUEST / CachedThreadAllocator::SMALL_STEP; ++i)
			cached.smallLists[i] = &ownSlots->ListOf(i * CachedThreadAllocator::SMALL_STEP);
	// Null is stored with generation 0, so the next lookup misses and reads the key instead of
	// taking null for an answer.
	cached.generation = allocator ? generation : 0;
	cached.allocator = allocator;
	cached.ownSlots = ownSlots;
	cached.ownSlotsGeneration = ownSlots ? generation : NO_GENERATION;
}

ThreadAllocator* LoadThreadAllocator()
{
	// Pairs with the release in CreateAllocatorKey: a thread that sees the new generation also
	// sees the key stored before it.
	const UInt generation = memoryGlobals.keyGeneration.load(std::memory_order_acquire);
	if (generation == 0)
		return nullptr;
	if (cachedThreadAllocator.generation == generation)
		return cachedThreadAllocator.allocator;
	// On a miss the key decides. What it holds is cached under the generation read above; an empty
	// key is not cached, and null tells the caller that this thread has no allocator yet.
	auto* allocator = static_cast<ThreadAllocator*>(pthread_getspecific(memoryGlobals.allocatorKey));
	if (allocator)
		CacheThreadAllocator(generation, allocator);
	return allocator;
}

// Writes the key and the cache together so that they agree; null empties both. Before the first
// key exists there is nowhere to store, and the call does nothing.
void StoreThreadAllocator(ThreadAllocator* allocator)
{
	const UInt generation = memoryGlobals.keyGeneration.load(std::memory_order_acquire);
	if (generation == 0)
		return;
	pthread_setspecific(memoryGlobals.allocatorKey, allocator);
	CacheThreadAllocator(generation, allocator);
}

Bool CreateAllocatorKey()
{
	// The key has no destructor, so pthreads does nothing with a thread's allocator when the
	// thread ends; ReleaseThreadAllocator has to be called for that.
	pthread_key_t key;
	if (pthread_key_create(&key, nullptr) != 0)
		return false;
	// The key must be in place before the generation is raised, or a thread could see the new
	// number and use the old key.
	memoryGlobals.allocatorKey = key;
	memoryGlobals.keyGeneration.fetch_add(1, std::memory_order_acq_rel);
	return true;
}

void TickCallback(CoreTimerHandle* /*handle*/)
{
	MemoryTick();
}

// Allocator records come from the static system allocator.
void DestroyAllocatorRecord(ThreadAllocator* allocator)
{
	// The records are built by placement new in raw memory, so the destructor is called by hand
	// and the memory goes back to the allocator it came from.
	allocator->~ThreadAllocator();
	GetStaticSystemAllocator().Free(allocator);
}

// A fresh slot allocator for the calling thread, wrapped by a debug
// allocator in the model "debug"; null when no record can be had.
ThreadAllocator* CreateThreadAllocator(Bool foreign)
{
	memoryGlobals.bookkeepingBytes.fetch_add(sizeof(SlotAllocator));
	void* record = GetStaticSystemAllocator().Alloc(sizeof(SlotAllocator), false, nullptr);
	if (!record)
		return nullptr;
	ThreadAllocator* allocator = new (record) SlotAllocator(!foreign, foreign, &GetGlobalSlotAllocator());
	if (memoryGlobals.debugAllocator)
	{
		memoryGlobals.bookkeepingBytes.fetch_add(UInt(memoryServiceHooks.debugAllocatorRecordSize));
		// The allocator of foreign threads is not bound, because several threads share it. A null
		// wrapper leaves the plain slot allocator in use.
		if (ThreadAllocator* wrapper = memoryServiceHooks.CreateDebugAllocator(allocator, !foreign, false))
			allocator = wrapper;
	}
	return allocator;
}

// Carries the sum and the allocators already counted through the callback's void pointer, as the
// hook takes a plain function that cannot capture.
struct UsageWalk
{
	UInt32 kind;
	ThreadAllocator* own;
	ThreadAllocator* main;
	MemoryStatistics sum;
	// Held by every context of a thread that shares it: counted once.
	ThreadAllocator* shared;
	Bool sharedSeen;
};

} // namespace

// Half of the memory below 8 GiB, all but 4 GiB from there on: 4 GiB gives 2 GiB and 16 GiB gives
// 12 GiB. At 8 GiB both formulas give 4 GiB, so the limit has no jump.
Int ComputeConservativeLimit(UInt physicalMemory)
{
	return Int(physicalMemory < EIGHT_GIB ? physicalMemory / 2 : physicalMemory - FOUR_GIB);
}

Bool IsMemoryStarted()
{
	return memoryGlobals.state.load() == MEMORYSTATE::STARTED;
}

// Returns false when the key, the tick's record or its timer cannot be had. The state then stays
// STARTING, in which GetThreadAllocator hands out the static system allocator.
Bool InitMemoryGlobals(Bool debug, Bool systemOnly)
{
	// Every static of the process registered its exit handler before the first start.
	static const Bool watched = (WatchForExit(), true);
	(void)watched;
	ClearExitMark();
	// Set before the key exists, so that requests made during the set-up are served by the static
	// system allocator.
	memoryGlobals.state.store(MEMORYSTATE::STARTING);
	memoryGlobals.mainThread.store(CurrentThreadId());
	if (!CreateAllocatorKey())
		return false;
	memoryGlobals.physicalMemory = GetPhysicalMemorySize();
	memoryGlobals.zoneBytesAtStart = GetZoneAllocatedBytes();
	const UInt used = memoryCounter.used.load();
	// The smaller of the two is the part of the starting zone bytes taken as already in the
	// counter; GetAvailableMemory subtracts it so that it is not counted twice.
	memoryGlobals.counterAtStart = used < memoryGlobals.zoneBytesAtStart ? used : memoryGlobals.zoneBytesAtStart;
	memoryGlobals.conservativeLimit.store(ComputeConservativeLimit(memoryGlobals.physicalMemory));

	// systemOnly wins over debug: no debug allocator is made, and every thread is given the one
	// global allocator.
	if (systemOnly)
	{
		memoryGlobals.globalAllocator.store(&GetStaticSystemAllocator());
		memoryGlobals.perThreadAllocators.store(false);
	}
	else
	{
		ThreadAllocator* global = &GetGlobalSlotAllocator();
		if (debug)
		{
			memoryGlobals.bookkeepingBytes.fetch_add(UInt(memoryServiceHooks.debugAllocatorRecordSize));
			if (ThreadAllocator* wrapper = memoryServiceHooks.CreateDebugAllocator(global, true, true))
			{
				memoryGlobals.debugAllocator = wrapper;
				global = wrapper;
			}
		}
		memoryGlobals.globalAllocator.store(global);
	}

	memoryGlobals.bookkeepingBytes.fetch_add(sizeof(CoreTimerHandle));
	void* tickRecord = GetStaticSystemAllocator().Alloc(sizeof(CoreTimerHandle), false, nullptr);
	if (!tickRecord)
		return false;
	memoryGlobals.tickTimer = new (tickRecord) CoreTimerHandle();
	if (!memoryServiceHooks.StartCoreTimer(memoryGlobals.tickTimer, &TickCallback, TICK_SECONDS, TICK_SECONDS, TICK_SECONDS))
	{
		// A timer that failed to register still holds its entry.
		memoryServiceHooks.StopCoreTimer(memoryGlobals.tickTimer);
		GetStaticSystemAllocator().Free(memoryGlobals.tickTimer);
		memoryGlobals.tickTimer = nullptr;
		return false;
	}
	memoryGlobals.state.store(MEMORYSTATE::STARTED);
	return true;
}

// The slow path, taken when neither cache nor key has an allocator; the result is never null.
// After the end it still works: FinishMemoryGlobals has switched per-thread allocators off, so
// each thread gets the fallback as the global one.
ThreadAllocator* GetThreadAllocator()
{
	const MEMORYSTATE state = memoryGlobals.state.load();
	// These early answers are not stored, so a thread asks again and gets its lasting allocator
	// once the state has changed.
	if (state == MEMORYSTATE::STARTING || g_inCrashhandler)
		return &GetStaticSystemAllocator();
	if (state == MEMORYSTATE::NOT_STARTED)
		return &GetNullAllocator();
	ThreadAllocator* global = GetGlobalAllocator();
	if (!memoryGlobals.perThreadAllocators.load() || CurrentThreadId() == GetMemoryMainThread())
	{
		StoreThreadAllocator(global);
		return global;
	}
	const Bool foreign = memoryServiceHooks.IsForeignThread();
	ThreadAllocator* shared = memoryGlobals.sharedThreadAllocator.load(std::memory_order_acquire);
	ThreadAllocator* allocator = foreign && shared ? shared : nullptr;
	if (!allocator)
	{
		allocator = CreateThreadAllocator(foreign);
		// Without memory for a record even a thread of the thread system falls back on the shared
		// allocator, or on the null allocator when there is none.
		if (!allocator)
			allocator = shared ? shared : &GetNullAllocator();
	}
	if (foreign && allocator != shared && allocator != &GetNullAllocator())
	{
		// Two foreign threads may both arrive here with a new allocator. One exchange succeeds;
		// the loser destroys its own and takes the winner's, which the failed exchange left in
		// `expected`.
		ThreadAllocator* expected = nullptr;
		if (!memoryGlobals.sharedThreadAllocator.compare_exchange_strong(expected, allocator, std::memory_order_acq_rel))
		{
			DestroyAllocatorRecord(allocator);
			allocator = expected;
		}
	}
	StoreThreadAllocator(allocator);
	return allocator;
}

ThreadAllocator* LookUpThreadAllocator()
{
	if (ThreadAllocator* allocator = LoadThreadAllocator())
		return allocator;
	return GetThreadAllocator();
}

void ForgetCachedThreadAllocators()
{
	// A generation of 0 stays: no key exists yet.
	UInt generation = memoryGlobals.keyGeneration.load(std::memory_order_acquire);
	// Keys keep their contents and only the caches go stale: when 3 becomes 4, entries marked 3
	// miss and are read from the key again. A failed exchange reloads the number, so the loop
	// retries with the current one.
	while (generation != 0 && !memoryGlobals.keyGeneration.compare_exchange_weak(generation, generation + 1, std::memory_order_acq_rel))
	{
	}
}

ThreadAllocator* PeekThreadAllocator()
{
	return LoadThreadAllocator();
}

void ClearThreadAllocator()
{
	StoreThreadAllocator(nullptr);
}

// Adds up each allocator once: the caller's own, the main thread's, those of the other contexts,
// the shared one and the custom totals. Returns the used bytes; `reserved` may be null.
UInt GetMemoryUsage(UInt32 kind, UInt* reserved)
{
	UsageWalk walk{kind, CurrentThreadAllocator(), memoryServiceHooks.GetMainThreadAllocator(), {0, 0},
		memoryGlobals.sharedThreadAllocator.load(std::memory_order_acquire), false};
	AddStatistics(walk.sum, walk.own->GetStatistics(Int32(kind)));
	if (walk.main && walk.main != walk.own)
		AddStatistics(walk.sum, walk.main->GetStatistics(Int32(kind)));
	if (memoryGlobals.perThreadAllocators.load())
	{
		memoryServiceHooks.ForEachThreadAllocator(
			[](void* userData, ThreadAllocator* allocator) -> Bool {
				auto* usage = static_cast<UsageWalk*>(userData);
				// Own and main are in the sum already, and a context may have no allocator yet.
				// Returning true keeps the walk going to the last context.
				if (!allocator || allocator == usage->own || allocator == usage->main)
					return true;
				if (allocator == usage->shared)
					usage->sharedSeen = true;
				else
					AddStatistics(usage->sum, allocator->GetStatistics(Int32(usage->kind)));
				return true;
			},
			&walk);
		// When the caller itself uses the shared allocator, the test for `own` catches it first,
		// sharedSeen stays false and it is not added again.
		if (walk.sharedSeen)
			AddStatistics(walk.sum, walk.shared->GetStatistics(Int32(kind)));
	}
	AddStatistics(walk.sum, memoryServiceHooks.GetCustomAllocatorTotals(Int32(kind)));
	if (reserved)
		*reserved = UInt(walk.sum.reserved);
	return UInt(walk.sum.used);
}

AvailableMemory GetAvailableMemory()
{
	// With 100 bytes in the zone at the start, 30 of them known to the counter, and a counter of
	// 50 now, 50 + 100 - 30 = 120 bytes are in use.
	const UInt inUse = memoryCounter.used.load() + memoryGlobals.zoneBytesAtStart - memoryGlobals.counterAtStart;
	// The unsigned subtraction may wrap, and the cast turns it into a negative number: 100 bytes
	// of memory with 120 in use give a difference of -20 and 0 available.
	const Int difference = Int(memoryGlobals.physicalMemory - inUse);
	return {difference > 0 ? difference : 0, difference};
}

void CheckDebugAllocatorLeaks()
{
	// Form 1 is the full report, which also shows blocks without a place. Without a debug
	// allocator nothing happens.
	if (memoryGlobals.debugAllocator)
		memoryServiceHooks.ReportDebugAllocatorLeaks(memoryGlobals.debugAllocator, 1);
}

// One thread at a time: the thread inside the scope is recorded, and only
// it can leave.
Bool EnterNullAllocatorScope()
{
	// 0 means that no thread is inside. A second entry fails even for the thread already there, so
	// scopes do not nest.
	UInt expected = 0;
	if (!memoryGlobals.scopeThread.compare_exchange_strong(expected, CurrentThreadId()))
		return false;
	// May be null when the thread had no allocator yet; leaving then empties the key, and the next
	// lookup chooses one.
	memoryGlobals.savedAllocator = LoadThreadAllocator();
	GetNullAllocator().SetBreakOnCalls(false);
	StoreThreadAllocator(&GetNullAllocator());
	return true;
}

Bool LeaveNullAllocatorScope()
{
	if (memoryGlobals.scopeThread.load() != CurrentThreadId())
		return false;
	GetNullAllocator().SetBreakOnCalls(true);
	StoreThreadAllocator(memoryGlobals.savedAllocator);
	memoryGlobals.savedAllocator = nullptr;
	// Given up last: as soon as it is 0 another thread may enter and overwrite savedAllocator.
	memoryGlobals.scopeThread.store(0);
	return true;
}

// Both tests are needed: the recorded thread may have been given another allocator since it
// entered.
Bool InNullAllocatorScope()
{
	return memoryGlobals.scopeThread.load() == CurrentThreadId() && LoadThreadAllocator() == &GetNullAllocator();
}

void ClearMemoryObserverLists()
{
	allocationFailed.Clear();
	allocationFailedAgain.Clear();
	memoryLimitReached.Clear();
	if (memoryGlobals.debugAllocator)
		memoryServiceHooks.PreserveDebugTexts(memoryGlobals.debugAllocator);
}

// Null from the main thread stops the tick and all core timers. Otherwise the allocator's blocks
// go to the global allocator, and its record is set aside for FreeAllocators to destroy.
void ReleaseThreadAllocator(ThreadAllocator* allocator)
{
	if (g_inCrashhandler)
	{
		StoreThreadAllocator(&GetStaticSystemAllocator());
		return;
	}
	const Bool onMainThread = CurrentThreadId() == GetMemoryMainThread();
	if (!allocator)
	{
		if (onMainThread && memoryGlobals.tickTimer)
		{
			// Stopping waits for a running tick, so the handle must not be freed before this call
			// returns.
			memoryServiceHooks.StopCoreTimer(memoryGlobals.tickTimer);
			GetStaticSystemAllocator().Free(memoryGlobals.tickTimer);
			memoryGlobals.tickTimer = nullptr;
			memoryServiceHooks.StopAllCoreTimers();
		}
		return;
	}
	ThreadAllocator* global = GetGlobalAllocator();
	// An allocator without an owner thread, the main thread's and the global one are left alone
	// here, as they do not end with a single thread.
	if (allocator->GetOwnerThread() == 0 || onMainThread || allocator == global)
		return;
	allocator->MoveBlocksTo(global);
	ScopedLock<Spinlock> guard(memoryGlobals.retiredLock);
	if (memoryGlobals.retiredCount == memoryGlobals.retiredCapacity)
	{
		// Grows by half plus 16, rounded up to a multiple of 16: 0 becomes 16, 16 becomes 48 and
		// 48 becomes 96.
		const Int grown = (memoryGlobals.retiredCapacity * 3 / 2 + 16 + 15) / 16 * 16;
		auto* entries = static_cast<ThreadAllocator**>(realloc(memoryGlobals.retiredAllocators, size_t(grown) * sizeof(ThreadAllocator*)));
		if (!entries)
			return;
		memoryGlobals.retiredAllocators = entries;
		memoryGlobals.retiredCapacity = grown;
	}
	memoryGlobals.retiredAllocators[memoryGlobals.retiredCount++] = allocator;
}

void FinishMemoryGlobals(Bool* leaks)
{
	if (leaks)
		*leaks = false;
	// The exchange lets only the first call do the work; a later one returns with `leaks` set to
	// false.
	if (memoryGlobals.state.exchange(MEMORYSTATE::FINISHED) == MEMORYSTATE::FINISHED)
		return;
	// Switched off before the allocators go, so that lookups from now on choose the global
	// allocator and make no new ones.
	memoryGlobals.perThreadAllocators.store(false);
	FallbackSystemAllocator& fallback = GetFallbackSystemAllocator();
	// The debug allocator goes below; its blocks stay with the slot allocator it wraps.
	fallback.SetPreviousGlobalAllocator(memoryGlobals.debugAllocator ? &GetGlobalSlotAllocator() : GetGlobalAllocator());
	memoryGlobals.globalAllocator.store(&fallback);
	memoryServiceHooks.TrimLargeBlockCache(true);
	if (ThreadAllocator* shared = memoryGlobals.sharedThreadAllocator.exchange(nullptr))
		DestroyAllocatorRecord(shared);
	if (ThreadAllocator* debugAllocator = memoryGlobals.debugAllocator)
	{
		// The report reads the allocator's blocks and so comes before its record is destroyed.
		// Form 0 is the short one.
		const Bool found = memoryServiceHooks.ReportDebugAllocatorLeaks(debugAllocator, 0);
		if (leaks)
			*leaks = found;
		// Cleared first, so that CheckDebugAllocatorLeaks no longer finds the allocator while it
		// is being destroyed.
		memoryGlobals.debugAllocator = nullptr;
		DestroyAllocatorRecord(debugAllocator);
	}
}

void FreeAllocators(Bool* leaks)
{
	memoryServiceHooks.SwitchOffLargeBlockCache();
	{
		// The lock covers only the list of retired records and is released before
		// FinishMemoryGlobals runs. The list itself came from realloc and so goes back through
		// free.
		ScopedLock<Spinlock> guard(memoryGlobals.retiredLock);
		while (memoryGlobals.retiredCount > 0)
			DestroyAllocatorRecord(memoryGlobals.retiredAllocators[--memoryGlobals.retiredCount]);
		free(memoryGlobals.retiredAllocators);
		memoryGlobals.retiredAllocators = nullptr;
		memoryGlobals.retiredCapacity = 0;
	}
	FinishMemoryGlobals(leaks);
	// No thread finds its old allocator under the fresh key.
	CreateAllocatorKey();
}

Bool ReleaseGlobalCaches()
{
	return GetGlobalAllocator()->ReleaseCaches();
}

void MemoryTick()
{
	RaiseEpoch();
	memoryServiceHooks.UpdateThreadContextList();
	// The amount grows with the machine: 8 processor cores ask for 32.
	memoryServiceHooks.TrimAllocatorCaches(4 * memoryServiceHooks.GetProcessorCount());
	if (g_memoryDumpUsage)
	{
		UInt reserved = 0;
		const UInt used = GetMemoryUsage(0, &reserved);
		// Book-keeping counts as reserved but not as used, so it shows up in the "Free Slots"
		// figure below.
		reserved += memoryGlobals.bookkeepingBytes.load();
		const UInt cached = memoryServiceHooks.CachedLargeBlockBytes();
		const UInt total = memoryCounter.used.load();
		UInt* last = memoryGlobals.lastPrinted;
		// A line is printed only when one of the four numbers has changed since the last one, so
		// an idle program stays quiet.
		if (last[0] != reserved || last[1] != used || last[2] != total || last[3] != cached)
		{
			// Both numbers become floating point before the subtraction; unsigned ones would wrap
			// if used were above reserved.
			PrintMemoryStatistic("Total: %.3f MB Requested: %.3f MB Free Slots: %.3f MB Large Block Cache %.3f MB", Float64(total) / MEGABYTE,
				Float64(used) / MEGABYTE, (Float64(reserved) - Float64(used)) / MEGABYTE, Float64(cached) / MEGABYTE);
			last[0] = reserved;
			last[1] = used;
			last[2] = total;
			last[3] = cached;
		}
	}
	if (g_queueDump)
		memoryServiceHooks.PrintJobStatistics();
}

void PrintMemoryStatistic(const char* format, ...)
{
	char buffer[STATISTIC_BUFFER];
	va_list arguments;
	va_start(arguments, format);
	// Longer texts are cut to 2047 characters and a terminator. The buffer lies on the stack, so
	// formatting needs no block from the allocators being measured.
	vsnprintf(buffer, sizeof(buffer), format, arguments);
	va_end(arguments);
	DebugOutput(OUTPUT_DIAGNOSTIC, buffer, 0, nullptr);
}

// Kind -1 asks only for the available memory, 2 prints the leaks, 3 and 4 enter and leave the
// null-allocator scope with 1 for success, and the others return the used bytes. `reserved` is
// written only for the last group, `available` for each kind; both may be null.
Int QueryMemory(Int kind, Int* reserved, Int* available)
{
	Int result = 0;
	switch (kind)
	{
		case -1:
			break;
		case 2:
			CheckDebugAllocatorLeaks();
			break;
		case 3:
			result = EnterNullAllocatorScope() ? 1 : 0;
			break;
		case 4:
			result = LeaveNullAllocatorScope() ? 1 : 0;
			break;
		default:
		{
			UInt reservedBytes = 0;
			result = Int(GetMemoryUsage(kind == 1 ? 1 : 0, &reservedBytes));
			if (reserved)
				*reserved = Int(reservedBytes);
			break;
		}
	}
	if (available)
		*available = GetAvailableMemory().available;
	return result;
}

Bool AddMemoryObserverOfType(Int type, void* observer)
{
	// The cast is unchecked: the pointer must have been made from a MemoryObserver pointer.
	return AddMemoryObserver(type, static_cast<MemoryObserver*>(observer));
}

MemoryCounter* SetMemoryLimit(Int limit)
{
	// A negative limit becomes a huge unsigned one: -1 stores the largest UInt. The caller gets
	// the live counter, not a copy.
	memoryCounter.limit.store(UInt(limit));
	return &memoryCounter;
}

} // namespace tarvo
