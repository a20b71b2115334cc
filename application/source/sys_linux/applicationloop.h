// The platform application of the main-thread run loop: an epoll loop with an
// eventfd per source, a timerfd per timer and a signalfd that turns SIGTERM
// and SIGHUP into terminate. The loop never returns; it ends the process
// after the delegate's terminate callback.
#pragma once

#include <time.h>

#include "tarvo/apibase.h"

namespace tarvo::platform
{

struct ApplicationDelegate
{
	// Once, on the main thread, before the loop first waits.
	void (*_didFinishLaunching)(void* context);
	// The paths as given, in order.
	void (*_openFiles)(void* context, const char* const* paths, Int count);
	// On the main thread; when it returns the process ends with exit(0).
	void (*_willTerminate)(void* context);
	void* _context;
};

using LoopCallback = void (*)(void* context);
struct LoopEntry;

// SIGTERM and SIGHUP on the calling thread (threads it starts inherit it).
void SetTerminationSignalsBlocked(Bool blocked);

// Makes the loop for the calling thread: epoll, the terminate request and the
// signalfd (SIGTERM and SIGHUP are blocked on that thread). False when it
// cannot be made; a later call tries again.
Bool PrepareApplicationLoop();
// Runs the loop on the thread that prepared it; returns only when the loop
// cannot be made.
void RunApplication(const ApplicationDelegate& delegate);
// True on the thread that runs (or prepared) the loop.
Bool IsApplicationLoopThread();

// A source calls perform on the loop's thread once per service, however often
// it was signalled before. Null when it cannot be made.
LoopEntry* CreateLoopSource(LoopCallback perform, void* context);
// Any thread.
void SignalLoopSource(LoopEntry* source);

// A monotonic timer: first after firstDelay, then every interval (0: once).
LoopEntry* CreateLoopTimer(Float64 firstDelay, Float64 interval, LoopCallback callback, void* context);

// Any thread; once it returns, the callback no longer runs (except when a
// callback removes its own entry on the loop's thread).
void DestroyLoopEntry(LoopEntry* entry);

// Any thread; once the loop is prepared this cannot fail. The terminate runs
// on the loop's thread after the launch callback, once.
Bool RequestTerminate();

// Test hook: the paths (copied) reach the delegate's open-files callback on
// the loop's thread.
Bool PostOpenFiles(const char* const* paths, Int count);

// The descriptor makers and the timers' arming, replaceable by tests.
struct ApplicationLoopCalls
{
	int (*_eventfd)(unsigned int initial, int flags);
	int (*_timerfdCreate)(int clock, int flags);
	int (*_timerfdSettime)(int fd, int flags, const itimerspec* times, itimerspec* previous);
};
extern ApplicationLoopCalls applicationLoopCalls;

} // namespace tarvo::platform
