#include "thread/coretimer.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys_linux/threadname.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/stringfrontends.h"
#include "thread/corethread.h"
#include "thread/recordpool.h"

namespace tarvo
{

namespace
{
thread_local Bool onTimerThread = false;
} // namespace

Bool IsCoreTimerThread()
{
	return onTimerThread;
}

namespace internal
{

constinit BlockMemory timerPoolMemory = cLibraryBlockMemory;
int (*createTimerThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = &pthread_create;

} // namespace internal

namespace
{

constexpr Int POOL_BLOCK = 256;
constexpr UInt LINKED = 1;
constexpr UInt LINK_FLAGS = 3;
constexpr SourceLocation TIMER_LOCATION{"frameworks/kernel.framework/source/thread/coretimer", UInt(__LINE__), nullptr};

using CoreTimerPool = RecordPool<CoreTimerEntry, POOL_BLOCK, POOL_BLOCK>;

// The timer thread's OS handle and whether it has ended on its own.
struct TimerThread
{
	pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
	pthread_t handle{};
	Bool made = false;
	Bool exitHandlerRegistered = false;
	std::atomic<Bool> ended{false};
};

struct CoreTimers
{
	CoreTimerPool pool{internal::timerPoolMemory};
	// Guards the active list and the enabled flag.
	Spinlock timersLock;
	CoreTimerEntry activeList;
	std::atomic<UInt8> enabled{1};
	std::atomic<Int> idCounter{0};
	TimerQueue queue;
	TimerThread thread;

	CoreTimers();
	~CoreTimers();
	CoreTimers(const CoreTimers&) = delete;
	CoreTimers& operator=(const CoreTimers&) = delete;
};

CoreTimers& Timers()
{
	static CoreTimers timers;
	return timers;
}

// The pool is made at static initialisation.
[[maybe_unused]] CoreTimers& timersAtStart = Timers();

// A forked child has no timer thread: its first start makes one.
void PrepareFork()
{
	CoreTimers& timers = Timers();
	pthread_mutex_lock(&timers.thread.mutex);
	timers.queue.LockForFork();
}

void AfterForkInParent()
{
	CoreTimers& timers = Timers();
	timers.queue.UnlockAfterFork();
	pthread_mutex_unlock(&timers.thread.mutex);
}

void AfterForkInChild()
{
	CoreTimers& timers = Timers();
	timers.thread.made = false;
	timers.thread.ended.store(false);
	timers.queue.UnlockAfterFork();
	pthread_mutex_unlock(&timers.thread.mutex);
}

CoreTimers::CoreTimers()
{
	pthread_atfork(&PrepareFork, &AfterForkInParent, &AfterForkInChild);
	activeList.next = &activeList;
	activeList.previous = reinterpret_cast<UInt>(&activeList);
	CoreTimerEntry* made[POOL_BLOCK];
	Int count = 0;
	while (count < POOL_BLOCK && (made[count] = pool.Acquire()))
		++count;
	for (Int i = 0; i < count; ++i)
		pool.Release(made[i]);
}

void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

void PrintLine(const char* format, ...)
{
	char line[256];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(line, sizeof(line), format, arguments);
	va_end(arguments);
	fputs(line, stdout);
	fflush(stdout);
}

const char* ErrnoText(int value, char* buffer, size_t size)
{
	return strerror_r(value, buffer, size);
}

// The exit handler: no timer starts any more, and the thread is woken by its
// shut-down event and joined.
void CloseTimersAtExit(CoreTimers& timers)
{
	timers.enabled.store(0);
	TimerThread& thread = timers.thread;
	pthread_mutex_lock(&thread.mutex);
	if (thread.made)
	{
		timers.queue.TriggerShutDown();
		if (pthread_equal(thread.handle, pthread_self()))
			pthread_detach(thread.handle);
		else
			pthread_join(thread.handle, nullptr);
		thread.made = false;
	}
	pthread_mutex_unlock(&thread.mutex);
}

CoreTimers::~CoreTimers()
{
	CloseTimersAtExit(*this);
	// Entries still active at exit go with the pool.
}

CoreTimerEntry* Previous(const CoreTimerEntry* entry)
{
	return reinterpret_cast<CoreTimerEntry*>(entry->previous & ~LINK_FLAGS);
}

void SetPrevious(CoreTimerEntry* entry, CoreTimerEntry* previous)
{
	entry->previous = reinterpret_cast<UInt>(previous) | (entry->previous & LINK_FLAGS);
}

// Under the timers lock.
void AppendLocked(CoreTimerEntry* entry)
{
	CoreTimerEntry& list = Timers().activeList;
	CoreTimerEntry* last = Previous(&list);
	entry->next = &list;
	SetPrevious(entry, last);
	entry->previous |= LINKED;
	last->next = entry;
	SetPrevious(&list, entry);
}

void UnlinkLocked(CoreTimerEntry* entry)
{
	if (!(entry->previous & LINKED))
		return;
	CoreTimerEntry* previous = Previous(entry);
	previous->next = entry->next;
	SetPrevious(entry->next, previous);
	entry->next = nullptr;
	entry->previous = 0;
}

CoreTimerEntry* EntryOf(TimerNode* node)
{
	return reinterpret_cast<CoreTimerEntry*>(reinterpret_cast<char*>(node) - offsetof(CoreTimerEntry, node));
}

// Only the entry lock's holder or a stopper changes the entry; a firing that
// meets either is skipped, and one whose timer has been stopped and started
// again since it became due carries an old id.
void Fire(const TimerFiring& firing)
{
	CoreTimerEntry* entry = EntryOf(firing.node);
	if (!entry->lock.TryLock())
		return;
	CoreTimerHandle* handle = entry->handle.load();
	const CoreTimerCallback callback = entry->callback.load();
	if (callback && handle && handle->id.load() == firing.id)
		callback(handle);
	entry->lock.Unlock();
}

void* TimerThreadMain(void*)
{
	SetOsThreadName("CoreTimerThread");
	onTimerThread = true;
	CoreTimers& timers = Timers();
	for (;;)
	{
		TimerFiring firing{};
		int failure = 0;
		switch (timers.queue.Wait(&firing, &failure))
		{
			case TIMERWAIT::FIRED:
				Fire(firing);
				break;
			case TIMERWAIT::SHUT_DOWN:
				return nullptr;
			case TIMERWAIT::FAILED:
			{
				char text[128];
				PrintLine("pthread_cond_timedwait failed with %s\n", ErrnoText(failure, text, sizeof(text)));
				// The next start makes a new thread, which serves the queued timers again.
				timers.thread.ended.store(true);
				return reinterpret_cast<void*>(Int(-1));
			}
		}
	}
}

// 0 when the timer thread runs, made now if it was not; else the errno value
// of the failed creation.
int EnsureTimerThread()
{
	TimerThread& thread = Timers().thread;
	pthread_mutex_lock(&thread.mutex);
	int failure = 0;
	if (!thread.made || thread.ended.load())
	{
		if (thread.made)
			pthread_join(thread.handle, nullptr);
		thread.made = false;
		thread.ended.store(false);
		failure = internal::createTimerThread(&thread.handle, nullptr, &TimerThreadMain, nullptr);
		if (failure != 0)
		{
			char text[128];
			PrintLine("pthread_create failed with error %d - %s \n", failure, ErrnoText(failure, text, sizeof(text)));
		}
		else
		{
			thread.made = true;
			// Registered after every static object is made, so the thread ends before any of them goes.
			if (!thread.exitHandlerRegistered)
				thread.exitHandlerRegistered = atexit([] { CloseTimersAtExit(Timers()); }) == 0;
		}
	}
	pthread_mutex_unlock(&thread.mutex);
	return failure;
}

ErrorMarker HandOver(ErrorInterface* error)
{
	const ErrorMarker marker = HandOverErrorMove(&error);
	if (error)
		ReleaseObjectRef(error);
	return marker;
}

ErrorMarker OutOfMemoryError()
{
	return CreateErrorAtLocation(&TIMER_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker TimersDisabledError()
{
	if (!illegalStateErrorClass.GetObject())
		return CreateErrorAtLocation(&TIMER_LOCATION, ERRORKIND::ILLEGAL_STATE);
	ErrorInterface* error = nullptr;
	CreateIllegalStateErrorWithMessage(error, &TIMER_LOCATION, GetStringLiteral("Timers are disabled"));
	return HandOver(error);
}

ErrorMarker ErrnoError(int value)
{
	ErrorInterface* error = nullptr;
	CreateErrnoError(error, &TIMER_LOCATION, value);
	return HandOver(error);
}

// The timer thread and threads without a record of their own never wait for
// an entry lock: the callback holding it may be their own.
Bool IsCoreThread()
{
	const CoreThread* thread = GetCurrentCoreThread();
	return thread && !thread->alien;
}

// True when the entry lock was taken.
Bool LockForStop(CoreTimerEntry* entry, Bool withoutLock)
{
	if (withoutLock)
		return false;
	if (entry->lock.TryLock())
		return true;
	if (!IsCoreThread())
		return false;
	entry->lock.Lock();
	return true;
}

void DeactivateEntry(CoreTimerEntry* entry)
{
	CoreTimers& timers = Timers();
	// Also a timer that a start registered after StopAllCoreTimers had taken it.
	timers.queue.Remove(&entry->node);
	if (!entry->callback.load())
		return;
	entry->callback.store(nullptr);
	entry->handle.store(nullptr);
	ScopedLock<Spinlock> guard(timers.timersLock);
	UnlinkLocked(entry);
}

// The low bits of a handle's entry: a start of the handle is under way, and
// a stop has been asked of it, which that start carries out as it ends.
constexpr UInt STARTING = 1;
constexpr UInt STOP_ASKED = 2;
static_assert(alignof(CoreTimerEntry) > (STARTING | STOP_ASKED));

CoreTimerEntry* Tagged(CoreTimerEntry* entry, UInt tags)
{
	return reinterpret_cast<CoreTimerEntry*>(reinterpret_cast<UInt>(entry) | tags);
}

CoreTimerEntry* Untagged(CoreTimerEntry* entry)
{
	return reinterpret_cast<CoreTimerEntry*>(reinterpret_cast<UInt>(entry) & ~(STARTING | STOP_ASKED));
}

void GiveBack(CoreTimerEntry* entry)
{
	if (!Timers().pool.Release(entry))
		TARVO_STOP("Stop");
}

// The entry has been taken from the handle, which is not touched again: once
// it holds no entry, its owner may free it.
void StopTakenEntry(CoreTimerEntry* entry, Bool withoutLock)
{
	const Bool locked = LockForStop(entry, withoutLock);
	DeactivateEntry(entry);
	if (locked)
		entry->lock.Unlock();
	GiveBack(entry);
}

// Before the entry leaves the handle, while no later start can have given the
// handle a new id; a stopper that then loses the entry to another stopper
// has only cleared the same id.
void ClearId(CoreTimerHandle* handle, Int id)
{
	handle->id.compare_exchange_strong(id, -1);
}

// The start proper, while the handle marks it as under way: stoppers of the
// handle leave the entry to it, so the entry is never given back midway.
ErrorMarker RegisterEntry(CoreTimerEntry* entry, CoreTimerHandle* handle, CoreTimerCallback callback, Float64 interval, Float64 delay, Float64 tolerance)
{
	CoreTimers& timers = Timers();
	entry->lock.Lock();
	entry->handle.store(handle);
	entry->callback.store(callback);
	timers.timersLock.Lock();
	if (!timers.enabled.load())
	{
		timers.timersLock.Unlock();
		entry->lock.Unlock();
		return TimersDisabledError();
	}
	AppendLocked(entry);
	timers.timersLock.Unlock();
	entry->lock.Unlock();
	const Int id = timers.idCounter.fetch_add(1);
	handle->id.store(id);
	if (const int failure = EnsureTimerThread())
		return ErrnoError(failure);
	if (const int failure = timers.queue.Add(&entry->node, id, delay, interval, tolerance))
	{
		char text[128];
		PrintLine("timer add failed with %s\n", ErrnoText(failure, text, sizeof(text)));
		return ErrnoError(failure);
	}
	return nullptr;
}

} // namespace

ErrorMarker StartCoreTimer(CoreTimerHandle* handle, CoreTimerCallback callback, Float64 interval, Float64 delay, Float64 tolerance)
{
	if (handle->entry.load())
		return OutOfMemoryError();
	CoreTimerEntry* entry = Timers().pool.Acquire();
	if (!entry)
		return OutOfMemoryError();
	CoreTimerEntry* free = nullptr;
	if (!handle->entry.compare_exchange_strong(free, Tagged(entry, STARTING)))
	{
		GiveBack(entry);
		return OutOfMemoryError();
	}
	const ErrorMarker result = RegisterEntry(entry, handle, callback, interval, delay, tolerance);
	CoreTimerEntry* starting = Tagged(entry, STARTING);
	if (!handle->entry.compare_exchange_strong(starting, entry))
	{
		// Asked to stop meanwhile (by a callback of the handle's earlier timer,
		// say): the stop comes after the start, so a first firing still ran.
		ClearId(handle, handle->id.load());
		handle->entry.store(nullptr);
		StopTakenEntry(entry, false);
	}
	return result;
}

void StopCoreTimer(CoreTimerHandle* handle, Bool withoutLock)
{
	// Taken out first, so that of two stoppers (the owner and the timer's own
	// callback) only one gives the entry back; a start under way is left to
	// stop its timer itself.
	CoreTimerEntry* entry = handle->entry.load();
	for (;;)
	{
		if (!entry || (reinterpret_cast<UInt>(entry) & STOP_ASKED))
			return;
		if (reinterpret_cast<UInt>(entry) & STARTING)
		{
			if (handle->entry.compare_exchange_weak(entry, Tagged(entry, STOP_ASKED)))
				return;
			continue;
		}
		ClearId(handle, handle->id.load());
		if (handle->entry.compare_exchange_weak(entry, nullptr))
		{
			StopTakenEntry(entry, withoutLock);
			return;
		}
	}
}

CoreTimerEntry* GetCoreTimerEntry(const CoreTimerHandle* handle)
{
	return Untagged(handle->entry.load());
}

Int StopAllCoreTimers()
{
	CoreTimers& timers = Timers();
	{
		ScopedLock<Spinlock> guard(timers.timersLock);
		timers.enabled.store(0);
	}
	for (;;)
	{
		CoreTimerEntry* entry = nullptr;
		{
			ScopedLock<Spinlock> guard(timers.timersLock);
			entry = Previous(&timers.activeList);
			if (entry == &timers.activeList)
				return 0;
			UnlinkLocked(entry);
		}
		const Bool locked = LockForStop(entry, false);
		DeactivateEntry(entry);
		if (locked)
			entry->lock.Unlock();
	}
}

namespace internal
{

Int GetCoreTimerRecordCount()
{
	return Timers().pool.GetRecordCount();
}

Int GetFreeCoreTimerCount()
{
	return Timers().pool.ApproximateFreeCount();
}

Int GetActiveCoreTimerCount()
{
	CoreTimers& timers = Timers();
	ScopedLock<Spinlock> guard(timers.timersLock);
	Int count = 0;
	for (const CoreTimerEntry* entry = timers.activeList.next; entry != &timers.activeList; entry = entry->next)
		++count;
	return count;
}

Int GetQueuedCoreTimerCount()
{
	return Timers().queue.GetQueuedCount();
}

pthread_t GetCoreTimerThread()
{
	TimerThread& thread = Timers().thread;
	pthread_mutex_lock(&thread.mutex);
	const pthread_t handle = thread.made && !thread.ended.load() ? thread.handle : pthread_t();
	pthread_mutex_unlock(&thread.mutex);
	return handle;
}

void EnableCoreTimers()
{
	Timers().enabled.store(1);
}

} // namespace internal

} // namespace tarvo
