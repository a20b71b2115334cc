/*
 * Implements an application event loop on epoll, where sources, timers, termination signals,
 * terminate requests and opened files each wait on a descriptor. The first use prepares the epoll
 * set with its three built-in entries; RunApplication then reports the launch and dispatches ready
 * entries until a terminate is requested, which ends the process. Other threads may add, signal or
 * destroy entries. loopMutex guards the entry list and the counts of running callbacks, but is
 * released while a callback runs, so callbacks can call back into the loop.
 */
#include "sys_linux/applicationloop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform
{

// The descriptor calls go through this table, so they can be replaced, for example to make one
// fail.
ApplicationLoopCalls applicationLoopCalls{&eventfd, &timerfd_create, &timerfd_settime};

struct LoopEntry
{
	enum class KIND
	{
		SOURCE,
		TIMER,
		TERMINATE,
		SIGNALS,
		OPEN_FILES,
	};

	UInt _id;
	int _fd;
	KIND _kind;
	LoopCallback _callback;
	void* _context;
	// Atomic because SignalLoopSource changes it without loopMutex.
	std::atomic<Bool> _signalled{false};
	// Callbacks in flight; a removed entry is deleted when the last one ends.
	Int _running = 0;
	Bool _removed = false;
	// Removed by its own callback: the dispatch deletes it afterwards.
	Bool _deleteAfterCall = false;
	LoopEntry* _next = nullptr;
};

namespace
{

std::mutex loopMutex;
std::condition_variable callbackEnded;
// Negative means that the loop is not prepared, which PrepareLocked uses as its test.
int epollFd = -1;
UInt nextId = 1;
LoopEntry* entries = nullptr;
LoopEntry* terminateEntry = nullptr;
std::atomic<Bool> terminateRequested{false};
// Holds no running thread's id until preparation, so IsApplicationLoopThread is false everywhere
// before that.
std::atomic<std::thread::id> loopThread{};
std::vector<std::vector<std::string>> pendingOpenFiles;

// The lock is held.
LoopEntry* FindLocked(UInt id)
{
	for (LoopEntry* entry = entries; entry; entry = entry->_next)
		if (entry->_id == id)
			return entry;
	return nullptr;
}

// The lock is held; takes over fd (closed on failure).
LoopEntry* AddLocked(int fd, LoopEntry::KIND kind, LoopCallback callback, void* context)
{
	if (fd < 0)
		return nullptr;
	auto* entry = new (std::nothrow) LoopEntry{nextId++, fd, kind, callback, context};
	epoll_event event{EPOLLIN, {}};
	// The event carries the id and not the pointer. An entry destroyed after epoll_wait reported
	// it is then simply not found, and since ids count upward a new entry is not mistaken for it.
	event.data.u64 = entry ? entry->_id : 0;
	if (!entry || epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
	{
		delete entry;
		close(fd);
		return nullptr;
	}
	entry->_next = entries;
	entries = entry;
	return entry;
}

void WriteEvent(int fd)
{
	const UInt one = 1;
	// Only an interrupted write is repeated. A full counter fails with EAGAIN, but the descriptor
	// is readable by then and wakes the loop anyway.
	while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR)
	{
	}
}

// Epoll reports a descriptor for as long as it is readable, so an undrained one would wake the
// loop again at once. One read resets an event or timer counter: three expirations since the last
// read give the count 3 and a single callback. Signals are queued records and are read until none
// is left.
void Drain(int fd, LoopEntry::KIND kind)
{
	if (kind == LoopEntry::KIND::SIGNALS)
	{
		signalfd_siginfo info;
		while (read(fd, &info, sizeof(info)) == ssize_t(sizeof(info)))
		{
		}
		return;
	}
	UInt count;
	while (read(fd, &count, sizeof(count)) < 0 && errno == EINTR)
	{
	}
}

sigset_t TerminationSignals()
{
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGTERM);
	sigaddset(&signals, SIGHUP);
	return signals;
}

// The lock is held.
Bool PrepareLocked()
{
	if (epollFd >= 0)
		return true;
	epollFd = epoll_create1(EPOLL_CLOEXEC);
	if (epollFd < 0)
		return false;
	const sigset_t signals = TerminationSignals();
	// A signal reaches the signalfd only while it is blocked from normal delivery. Threads started
	// by this one afterwards inherit the mask.
	SetTerminationSignalsBlocked(true);
	terminateEntry = AddLocked(applicationLoopCalls._eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), LoopEntry::KIND::TERMINATE, nullptr, nullptr);
	const Bool ready = terminateEntry &&
					   AddLocked(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC), LoopEntry::KIND::SIGNALS, nullptr, nullptr) &&
					   AddLocked(applicationLoopCalls._eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), LoopEntry::KIND::OPEN_FILES, nullptr, nullptr);
	if (ready)
	{
		loopThread.store(std::this_thread::get_id());
		return true;
	}
	// A failed preparation closes whatever was added and resets the state, so a later call can
	// start over.
	while (LoopEntry* entry = entries)
	{
		entries = entry->_next;
		close(entry->_fd);
		delete entry;
	}
	terminateEntry = nullptr;
	close(epollFd);
	epollFd = -1;
	return false;
}

// The lock is held; drops the entry from the loop, not its memory.
void UnlinkLocked(LoopEntry* entry)
{
	for (LoopEntry** link = &entries; *link; link = &(*link)->_next)
		if (*link == entry)
		{
			*link = entry->_next;
			break;
		}
	// Removed from epoll before the close, while the descriptor number still belongs to this
	// entry.
	epoll_ctl(epollFd, EPOLL_CTL_DEL, entry->_fd, nullptr);
	close(entry->_fd);
	entry->_removed = true;
}

[[noreturn]] void Terminate(const ApplicationDelegate& delegate)
{
	delegate._willTerminate(delegate._context);
	// The process ends inside the loop, so static destructors run from here and RunApplication
	// does not return.
	std::exit(0);
}

void OpenFiles(const ApplicationDelegate& delegate)
{
	std::vector<std::vector<std::string>> batches;
	{
		std::lock_guard lock(loopMutex);
		// Swapping empties the shared list under the lock and lets the delegate run without it. A
		// batch posted meanwhile goes into the emptied list and raises its own event.
		batches.swap(pendingOpenFiles);
	}
	for (const std::vector<std::string>& batch : batches)
	{
		std::vector<const char*> paths;
		for (const std::string& path : batch)
			paths.push_back(path.c_str());
		// The path pointers refer to strings in the local batch and are valid only during this
		// call.
		delegate._openFiles(delegate._context, paths.data(), Int(paths.size()));
	}
}

// Serves one ready descriptor on the loop's thread.
void Dispatch(UInt id, const ApplicationDelegate& delegate)
{
	std::unique_lock lock(loopMutex);
	LoopEntry* entry = FindLocked(id);
	if (!entry)
		return;
	Drain(entry->_fd, entry->_kind);
	switch (entry->_kind)
	{
	// Nothing more to do: the wake-up alone brings RunApplication back to its test of
	// terminateRequested.
	case LoopEntry::KIND::TERMINATE:
		return;
	case LoopEntry::KIND::SIGNALS:
		// RequestTerminate locks loopMutex itself, so it has to be free here.
		lock.unlock();
		RequestTerminate();
		return;
	case LoopEntry::KIND::OPEN_FILES:
		lock.unlock();
		OpenFiles(delegate);
		return;
	case LoopEntry::KIND::SOURCE:
		// The flag is cleared after the drain and before the callback. A signal before the
		// clearing is covered by the callback about to run; one after it writes a new event and
		// causes another run.
		if (!entry->_signalled.exchange(false, std::memory_order_acq_rel))
			return;
		break;
	case LoopEntry::KIND::TIMER:
		break;
	}
	// The count keeps the entry's memory alive while the lock is released for the callback.
	++entry->_running;
	lock.unlock();
	entry->_callback(entry->_context);
	lock.lock();
	if (--entry->_running > 0 || !entry->_removed)
		return;
	// With the flag set, the callback destroyed its own entry and nobody waits, so it is deleted
	// here. Otherwise another thread waits in DestroyLoopEntry and deletes it.
	if (entry->_deleteAfterCall)
		delete entry;
	else
		callbackEnded.notify_all();
}

} // namespace

// Changes the mask of the calling thread only.
void SetTerminationSignalsBlocked(Bool blocked)
{
	const sigset_t signals = TerminationSignals();
	pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

Bool PrepareApplicationLoop()
{
	std::lock_guard lock(loopMutex);
	return PrepareLocked();
}

void RunApplication(const ApplicationDelegate& delegate)
{
	if (!PrepareApplicationLoop())
		return;
	loopThread.store(std::this_thread::get_id());
	delegate._didFinishLaunching(delegate._context);
	epoll_event events[16];
	for (;;)
	{
		// Tested before each wait, so a terminate requested during or before the launch callback
		// takes effect without waiting for an event.
		if (terminateRequested.load(std::memory_order_acquire))
			Terminate(delegate);
		// An interrupted wait returns -1, which skips the dispatch and goes round again.
		const int ready = epoll_wait(epollFd, events, 16, -1);
		for (int i = 0; i < ready; ++i)
			Dispatch(events[i].data.u64, delegate);
	}
}

Bool IsApplicationLoopThread()
{
	return loopThread.load() == std::this_thread::get_id();
}

LoopEntry* CreateLoopSource(LoopCallback perform, void* context)
{
	std::lock_guard lock(loopMutex);
	if (!PrepareLocked())
		return nullptr;
	return AddLocked(applicationLoopCalls._eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), LoopEntry::KIND::SOURCE, perform, context);
}

void SignalLoopSource(LoopEntry* source)
{
	// Only the first signal after a service writes; the service clears the flag first.
	if (!source->_signalled.exchange(true, std::memory_order_acq_rel))
		WriteEvent(source->_fd);
}

namespace
{

timespec ToTimespec(Float64 seconds)
{
	// Written as a negation so that NaN gives zero too, like negative values. Otherwise 2.5
	// becomes 2 seconds and 500000000 nanoseconds.
	if (!(seconds > 0))
		return {0, 0};
	const Float64 whole = std::floor(seconds);
	return {time_t(whole), long((seconds - whole) * 1e9)};
}

} // namespace

LoopEntry* CreateLoopTimer(Float64 firstDelay, Float64 interval, LoopCallback callback, void* context)
{
	std::lock_guard lock(loopMutex);
	if (!PrepareLocked())
		return nullptr;
	// The interval comes first in itimerspec. An interval of zero makes a timer that fires once
	// after the first delay.
	itimerspec times{ToTimespec(interval), ToTimespec(firstDelay)};
	// A zero first delay would disarm the timer: fire at once instead.
	if (times.it_value.tv_sec == 0 && times.it_value.tv_nsec == 0)
		times.it_value.tv_nsec = 1;
	const int fd = applicationLoopCalls._timerfdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	if (fd >= 0 && applicationLoopCalls._timerfdSettime(fd, 0, &times, nullptr) != 0)
	{
		close(fd);
		return nullptr;
	}
	return AddLocked(fd, LoopEntry::KIND::TIMER, callback, context);
}

void DestroyLoopEntry(LoopEntry* entry)
{
	if (!entry)
		return;
	std::unique_lock lock(loopMutex);
	UnlinkLocked(entry);
	// On the loop's thread a running count means that this call comes from inside the entry's own
	// callback. Waiting for it to end would block forever, so the deletion is left to Dispatch.
	if (entry->_running > 0 && IsApplicationLoopThread())
	{
		entry->_deleteAfterCall = true;
		return;
	}
	// From another thread this returns only after the callback has ended, so the caller may then
	// free the context. The wait releases loopMutex, which Dispatch needs to finish.
	callbackEnded.wait(lock, [entry] { return entry->_running == 0; });
	delete entry;
}

// False means that the loop has not been prepared. Repeated requests return true but write no
// further event.
Bool RequestTerminate()
{
	std::lock_guard lock(loopMutex);
	if (!terminateEntry)
		return false;
	if (!terminateRequested.exchange(true, std::memory_order_acq_rel))
		WriteEvent(terminateEntry->_fd);
	return true;
}

Bool PostOpenFiles(const char* const* paths, Int count)
{
	std::lock_guard lock(loopMutex);
	LoopEntry* entry = entries;
	while (entry && entry->_kind != LoopEntry::KIND::OPEN_FILES)
		entry = entry->_next;
	if (!entry)
		return false;
	// Copies the paths into strings of its own, so the caller's array is not needed after the
	// call.
	pendingOpenFiles.emplace_back(paths, paths + count);
	WriteEvent(entry->_fd);
	return true;
}

} // namespace tarvo::platform
