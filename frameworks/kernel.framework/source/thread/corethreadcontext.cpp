/*
 * Keeps the thread system's shared state in one object: the list of thread records, their numbers,
 * the idle pools and the deferred callbacks. AcquireIdleThread reuses a pooled record or creates
 * and registers a new one, and TrimIdleThreads takes surplus records out of the pools and ends
 * them. ProcessDeferredCallbacks walks the list for the oldest epoch still published and runs the
 * callbacks below it. The list lock is held wherever the list is linked, unlinked or walked, and
 * detached callbacks run after it is released.
 */
#include "thread/corethreadcontext.h"

#include <algorithm>
#include <limits>

#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "thread/corearwlock.h"
#include "thread/epoch.h"

namespace tarvo
{

namespace
{

// Flags kept in the low two bits of a record's `previous`, so records must be aligned to at least
// 4 bytes. The first record has no predecessor and holds just 1, which tells it from an unlinked
// record's 0.
constexpr UInt LINKED = 1;
constexpr UInt LINK_FLAGS = 3;
constexpr Float64 TRIM_INTERVAL = 60.0;

struct ThreadContexts
{
	Spinlock listLock;
	CoreThread* head = nullptr;
	IdlePool pools[4];
	// A stack of numbers given back; they are handed out again, last in first out, before
	// nextNumber grows.
	Int16* freeNumbers = nullptr;
	Int freeCount = 0;
	Int freeCapacity = 0;
	Int nextNumber = 1;
	TrimRecord trim;
	// The preset makes the time since the last ending hugely negative, so TrimIdleThreads does not
	// tighten its limit until it has ended a thread.
	Float64 lastTrimEnd = std::numeric_limits<Float64>::max();
	Int safeEpoch = 0;
	DeferredCallbackList outsideCalls;
	CoreThread* mainThread = nullptr;
	CoreThread* placeholder = nullptr;
	Int workerCount = 1;
};

ThreadContexts& Contexts()
{
	// Never deleted, so the state stays usable for calls made during static destruction.
	static ThreadContexts* contexts = new ThreadContexts();
	return *contexts;
}

// Order in which the pools are searched and, on equal sizes, trimmed.
constexpr THREADPRIORITY POOL_ORDER[4] = {THREADPRIORITY_DEFAULT, THREADPRIORITY_HIGH, THREADPRIORITY_LOW, THREADPRIORITY_LOWEST};

CoreThread* Previous(const CoreThread* thread)
{
	return reinterpret_cast<CoreThread*>(thread->previous & ~LINK_FLAGS);
}

void SetPrevious(CoreThread* thread, CoreThread* previous)
{
	// The flag bits are carried over, so a change of neighbour does not make a linked record look
	// unlinked.
	thread->previous = reinterpret_cast<UInt>(previous) | (thread->previous & LINK_FLAGS);
}

// Under the list lock.
void AssignNumberLocked(CoreThread* thread)
{
	ThreadContexts& contexts = Contexts();
	// A record keeps the number it has; -1 stands for none.
	if (thread->threadNumber != -1)
		return;
	if (contexts.freeCount == 0)
		thread->threadNumber = contexts.nextNumber++;
	else
		thread->threadNumber = contexts.freeNumbers[--contexts.freeCount];
}

void ReleaseNumberLocked(Int number)
{
	ThreadContexts& contexts = Contexts();
	if (number == -1)
		return;
	if (contexts.freeCount == contexts.freeCapacity)
	{
		// Reached with count equal to capacity, so the size goes 0, 16, 48, 144: from 0 the
		// minimum of 1 is rounded up to 16, and from 16 the sum 32 times 3 / 2 gives 48.
		Int grown = (contexts.freeCount + contexts.freeCapacity) * 3 / 2;
		if (grown < contexts.freeCount + 1)
			grown = contexts.freeCount + 1;
		grown = (grown + 15) & ~Int(15);
		auto* moved = static_cast<Int16*>(systemMethodTable.Realloc(contexts.freeNumbers, grown * Int(sizeof(Int16)), TARVO_SOURCE_LOCATION));
		if (!moved)
		{
			TARVO_STOP("Stop");
			return;
		}
		contexts.freeNumbers = moved;
		contexts.freeCapacity = grown;
	}
	contexts.freeNumbers[contexts.freeCount++] = Int16(number);
}

void UnlinkLocked(CoreThread* thread)
{
	ThreadContexts& contexts = Contexts();
	// Makes a second unlink do nothing; clearing `previous` below removes the flag.
	if (!(thread->previous & LINKED))
		return;
	CoreThread* previous = Previous(thread);
	if (previous)
		previous->next = thread->next;
	else
		contexts.head = thread->next;
	if (thread->next)
		SetPrevious(thread->next, previous);
	thread->next = nullptr;
	thread->previous = 0;
}

} // namespace

CoreThread* GetMainThreadContext()
{
	return Contexts().mainThread;
}

CoreThread* GetPlaceholderThread()
{
	return Contexts().placeholder;
}

void SetMainThreadContext(CoreThread* thread)
{
	Contexts().mainThread = thread;
}

void SetPlaceholderThread(CoreThread* thread)
{
	Contexts().placeholder = thread;
}

Int GetWorkerCount()
{
	return Contexts().workerCount;
}

void SetWorkerCount(Int count)
{
	Contexts().workerCount = count;
}

void AssignThreadNumber(CoreThread* thread)
{
	{
		ScopedLock<Spinlock> lock(Contexts().listLock);
		AssignNumberLocked(thread);
	}
	// Before the number is used: its reader records must exist in every block.
	CoverThreadNumber(thread->threadNumber);
}

void ReleaseThreadNumber(Int number)
{
	ScopedLock<Spinlock> lock(Contexts().listLock);
	ReleaseNumberLocked(number);
}

void RegisterThreadContext(CoreThread* thread, Bool withNumber)
{
	ThreadContexts& contexts = Contexts();
	{
		ScopedLock<Spinlock> lock(contexts.listLock);
		if (withNumber)
			AssignNumberLocked(thread);
		// The record must not be in the list yet, as its links are overwritten without a test.
		thread->next = contexts.head;
		thread->previous = LINKED;
		if (contexts.head)
			SetPrevious(contexts.head, thread);
		contexts.head = thread;
	}
	if (withNumber)
		CoverThreadNumber(thread->threadNumber);
}

void UnregisterThreadContext(CoreThread* thread, Int number)
{
	ScopedLock<Spinlock> lock(Contexts().listLock);
	UnlinkLocked(thread);
	// The number given back is the argument, not the record's field; -1 gives nothing back.
	ReleaseNumberLocked(number);
	thread->threadNumber = -1;
}

void ForEachThreadContext(Bool (*callback)(void* data, CoreThread* thread), void* data)
{
	ThreadContexts& contexts = Contexts();
	ScopedLock<Spinlock> lock(contexts.listLock);
	// The callback must not register, unregister or number a record, since those take the lock
	// held here.
	for (CoreThread* thread = contexts.head; thread; thread = thread->next)
		if (!callback(data, thread))
			return;
}

IdlePool& GetIdlePool(THREADPRIORITY priority)
{
	switch (priority)
	{
		case THREADPRIORITY_LOWEST:
			return Contexts().pools[0];
		case THREADPRIORITY_LOW:
			return Contexts().pools[1];
		case THREADPRIORITY_HIGH:
			return Contexts().pools[3];
		default:
			return Contexts().pools[2];
	}
}

CoreThread* PopIdleThread(THREADPRIORITY priority)
{
	return GetIdlePool(priority).TryDequeue();
}

CoreThread* AcquireIdleThread(CoreJobQueue* queue, CoreJobQueue* currentQueue, Int16 index, THREADPRIORITY priority)
{
	CoreThread* thread = PopIdleThread(priority);
	// A thread from another priority's pool is acceptable because RebindCoreThread gives it the
	// requested priority.
	for (Int i = 0; !thread && i < 4; ++i)
		thread = PopIdleThread(POOL_ORDER[i]);
	if (thread)
	{
		RebindCoreThread(thread, queue, currentQueue, index, priority);
		return thread;
	}
	thread = NewCoreThread(queue, currentQueue, index, priority);
	if (thread)
		RegisterThreadContext(thread, true);
	return thread;
}

void QuitThread(CoreThread* thread, Bool wake)
{
	thread->recordLock.Lock();
	if (thread->handOverState.load() == HANDOVER::RUNNING)
	{
		// State and reason are stored before the signal, so the woken thread finds them set. The
		// reason 2 is the one BlockThread uses for cancelling.
		thread->handOverState.store(HANDOVER::END);
		thread->endingReason.store(2);
		if (wake && thread->osThread.load() != 0)
			SignalCoreThread(&thread->wakeState);
	}
	thread->recordLock.Unlock();
}

void TrimIdleThreads(Int limit)
{
	ThreadContexts& contexts = Contexts();
	TrimRecord& trim = contexts.trim;
	// A limit of 0 waits for the lock and forgets the last run; any other limit gives up when a
	// trim is already under way.
	if (limit == 0)
	{
		trim.lock.Lock();
		trim.idleCountAfterLastTrim = 0;
		trim.timeOfLastTrim = 0;
	}
	else if (!trim.lock.TryLock())
		return;
	const Float64 now = systemMethodTable.GetHostTime();
	if (!(now - trim.timeOfLastTrim > TRIM_INTERVAL))
	{
		trim.lock.Unlock();
		return;
	}
	// The longer no thread was ended, the lower the limit. With limit 32 and 4 workers it becomes
	// min(16, 8) = 8 after more than 120 and min(8, 4) = 4 after more than 240.
	const Float64 sinceEnded = now - contexts.lastTrimEnd;
	const Int workers = contexts.workerCount;
	if (sinceEnded > 240.0)
		limit = std::min(limit / 4, workers);
	else if (sinceEnded > 120.0)
		limit = std::min(limit / 2, 2 * workers);

	Int total = 0;
	Int failures = 0;
	for (;;)
	{
		total = 0;
		IdlePool* fullest = nullptr;
		Int fullestCount = -1;
		for (THREADPRIORITY priority : POOL_ORDER)
		{
			IdlePool& pool = GetIdlePool(priority);
			const Int count = pool.ApproximateCount();
			total += count;
			if (count > fullestCount)
			{
				fullest = &pool;
				fullestCount = count;
			}
		}
		// Threads are ended only if the previous run also left at least `limit` idle. With limit 8
		// and 10 idle now, a previous count of 12 ends two threads, while one of 5 ends none and
		// just records the 10.
		if (trim.idleCountAfterLastTrim < limit || total <= limit)
			break;
		// The counts are approximate and other threads may take from the pool too, so an empty
		// answer is retried; three in a row end the run.
		if (CoreThread* thread = fullest->TryDequeue())
		{
			contexts.lastTrimEnd = now;
			// Comes before the release, as it still locks and writes the record.
			QuitThread(thread, true);
			ReleaseCoreThread(thread);
			--total;
			failures = 0;
		}
		else
			++failures;
		if (failures > 2 || total <= limit)
			break;
	}
	trim.idleCountAfterLastTrim = total;
	trim.timeOfLastTrim = now;
	trim.lock.Unlock();
}

namespace
{

// Each list in the order the calls run: the listed threads', then the shared one.
template <typename VISIT>
void ForEachDeferredList(ThreadContexts& contexts, VISIT visit)
{
	for (CoreThread* thread = contexts.head; thread; thread = thread->next)
		visit(thread->deferred);
	visit(contexts.outsideCalls);
}

// The calls below `bound`, detached under the locks into one array (null when
// none is due or the array cannot be had), their number in `*due`.
DeferredCallback* DetachDueCalls(ThreadContexts& contexts, Int bound, Int* due)
{
	Int found = 0;
	ForEachDeferredList(contexts, [&](DeferredCallbackList& list) {
		ScopedLock<Spinlock> lock(list.lock);
		// Stops at the first call not due, which relies on each list being sorted by rising epoch.
		for (Int i = 0; i < list.count && list.items[i].epoch < bound; ++i)
			++found;
	});
	*due = 0;
	if (found == 0)
		return nullptr;
	auto* run = static_cast<DeferredCallback*>(systemMethodTable.Alloc(found * Int(sizeof(DeferredCallback)), TARVO_SOURCE_LOCATION));
	// Nothing has been detached yet, so the calls stay queued for a later attempt.
	if (!run)
		return nullptr;
	Int taken = 0;
	ForEachDeferredList(contexts, [&](DeferredCallbackList& list) {
		ScopedLock<Spinlock> lock(list.lock);
		Int first = 0;
		// The list locks were free between the two passes, so a list may have grown; the `taken <
		// found` test keeps the copy inside the array and leaves extra calls queued.
		while (first < list.count && taken < found && list.items[first].epoch < bound)
			run[taken++] = list.items[first++];
		// Moves the rest to the front: with 5 calls and 2 taken, items 2 to 4 become 0 to 2 and
		// the count 3.
		std::copy(list.items + first, list.items + list.count, list.items);
		list.count -= first;
	});
	*due = taken;
	return run;
}

// Runs the detached calls after every lock is released, so a callback may
// defer again or walk the thread list.
void RunDetachedCalls(DeferredCallback* run, Int due)
{
	for (Int i = 0; i < due; ++i)
		run[i].function(run[i].data);
	if (run)
		systemMethodTable.Free(run);
}

} // namespace

void ProcessDeferredCallbacks()
{
	ThreadContexts& contexts = Contexts();
	if (!contexts.listLock.TryLock())
		return;
	const Int safe = contexts.safeEpoch;
	// The current epoch is the upper bound when no listed thread publishes one.
	Int oldest = GetEpoch();
	Int smallestKey = std::numeric_limits<Int>::max();
	ForEachDeferredList(contexts, [&](DeferredCallbackList& list) {
		ScopedLock<Spinlock> lock(list.lock);
		if (list.count > 0)
			smallestKey = std::min(smallestKey, list.items[0].epoch);
	});
	for (CoreThread* thread = contexts.head; thread; thread = thread->next)
	{
		Int published = thread->publishedEpoch.load();
		if (published == 0)
			continue;
		// A negative epoch counts by its magnitude but never below the last bound: with 7 as
		// `safe`, -5 counts as 7 and -9 as 9. A positive one is taken as it is.
		if (published < 0)
			published = std::max(-published, safe);
		oldest = std::min(oldest, published);
	}
	Int due = 0;
	// The bound is exclusive: with `oldest` at 7, a call of epoch 6 runs and one of epoch 7 waits.
	DeferredCallback* run = smallestKey < oldest ? DetachDueCalls(contexts, oldest, &due) : nullptr;
	contexts.listLock.Unlock();
	if (oldest != safe)
		contexts.safeEpoch = oldest;
	RunDetachedCalls(run, due);
}

void RunAllDeferredCallbacks()
{
	ThreadContexts& contexts = Contexts();
	// Calls that defer again are run by the next round.
	for (;;)
	{
		Int due = 0;
		contexts.listLock.Lock();
		DeferredCallback* run = DetachDueCalls(contexts, std::numeric_limits<Int>::max(), &due);
		contexts.listLock.Unlock();
		if (!run)
			return;
		RunDetachedCalls(run, due);
	}
}

DeferredCallbackList& GetOutsideDeferredCalls()
{
	return Contexts().outsideCalls;
}

namespace internal
{

TrimRecord& GetTrimRecord()
{
	return Contexts().trim;
}

Float64& GetLastTrimEndTime()
{
	return Contexts().lastTrimEnd;
}

void ResetThreadContexts(CoreThread* kept)
{
	ThreadContexts& contexts = Contexts();
	// The pools are emptied first, so none still holds a record that the list loop below releases.
	for (IdlePool& pool : contexts.pools)
		while (CoreThread* thread = pool.TryDequeue())
			ReleaseCoreThread(thread);
	if (kept)
	{
		ScopedLock<Spinlock> lock(contexts.listLock);
		// Taken out of the list beforehand, so the loop below does not release it.
		UnlinkLocked(kept);
	}
	for (;;)
	{
		// The head is read anew each round and released outside the lock, so the loop holds no
		// pointer into the list across a release.
		contexts.listLock.Lock();
		CoreThread* thread = contexts.head;
		if (thread)
			UnlinkLocked(thread);
		contexts.listLock.Unlock();
		if (!thread)
			break;
		ReleaseCoreThread(thread);
	}
	for (IdlePool& pool : contexts.pools)
		pool.Destroy();
	if (contexts.freeNumbers)
		systemMethodTable.Free(contexts.freeNumbers);
	// Pointer, count and capacity are cleared together, so the next number given back allocates a
	// new array.
	contexts.freeNumbers = nullptr;
	contexts.freeCount = 0;
	contexts.freeCapacity = 0;
	contexts.nextNumber = 1;
	contexts.trim.idleCountAfterLastTrim = 0;
	contexts.trim.timeOfLastTrim = 0;
	contexts.lastTrimEnd = std::numeric_limits<Float64>::max();
	contexts.safeEpoch = 0;
}

} // namespace internal

} // namespace tarvo
