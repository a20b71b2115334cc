/*
 * Runs the main thread's run loop inside the platform's application loop. Run makes a loop source
 * and a repeating timer that both serve the main job queue, publishes the source and enters the
 * application loop, which ends the process instead of returning once it is prepared. Wake-ups
 * signal the source under sourceLock, while Exit posts a terminate or, before the loop is set up,
 * leaves it pending under exitMutex for Run to find. The function table is filled during static
 * initialization, and FreeMainLoopObjects later takes down the timer and the source.
 */
#include "mainthreadrunloop.h"

#include <atomic>
#include <mutex>

#include "implementation/staticimplementation.h"
#include "implementation/objectmodel/execution.h"
#include "implementation/kernelmodule.h"
#include "kernelappdelegate.h"
#include "runloopshared.h"
#include "sys_linux/applicationloop.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"
#include "tarvo/spinlock.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.RunLoop#1";
constexpr Int SLOT_COUNT = 11;
constexpr SourceLocation LOOP_LOCATION{"mainthreadrunloop", __LINE__, nullptr};
constexpr Float64 SAFETY_PERIOD = 2.0;
constexpr Float64 SAFETY_TOLERANCE = 1.0;

// The record behind a timer handle. It is the context of the loop entry as well as the value that
// removes the timer, so it has to outlive the entry's last use of it.
struct MainLoopTimer
{
	void (*_callback)(void*);
	void* _context;
	platform::LoopEntry* _timer;
};

// Guards the source against a wake-up while the terminate frees it.
Spinlock sourceLock;
// Null until Run publishes it and again after FreeMainLoopObjects; a wake-up outside that span
// signals nothing.
platform::LoopEntry* mainLoopSource = nullptr;
MainLoopTimer* safetyTimer = nullptr;

// Guards the exit request against Run's set-up.
std::mutex exitMutex;
Bool loopReady = false;
Bool exitPending = false;
std::atomic<Bool> exitTaken{false};

void ServeQueue(void* /*context*/)
{
	ServeMainThreadQueue();
}

// The record is read before the callback starts and not touched afterwards, so a callback may
// remove its own timer and free the record.
void FireTimer(void* record)
{
	const MainLoopTimer* timer = static_cast<MainLoopTimer*>(record);
	timer->_callback(timer->_context);
}

Result<void*> AddMainLoopTimer(const Float64* interval, const Float64* delay, const Float64* /*tolerance*/, void (*callback)(void*),
	void* context)
{
	// Callback and context are stored before the loop timer is armed, because it can fire on the
	// loop's thread as soon as it exists.
	auto* timer = static_cast<MainLoopTimer*>(systemMethodTable.AllocClear(Int(sizeof(MainLoopTimer)), &LOOP_LOCATION));
	if (!timer)
		return {CreateErrorAtLocation(&LOOP_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	*timer = {callback, context, nullptr};
	// Firing on time lies within any tolerance.
	timer->_timer = platform::CreateLoopTimer(*delay, *interval, &FireTimer, timer);
	if (!timer->_timer)
	{
		systemMethodTable.Free(timer);
		return {CreateErrorAtLocation(&LOOP_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	}
	return {nullptr, timer};
}

void RemoveMainLoopTimer(void* handle)
{
	auto* timer = static_cast<MainLoopTimer*>(handle);
	if (!timer)
		return;
	// The entry goes first: its context is this record, and a call running on another thread is
	// waited for here before the memory is freed.
	platform::DestroyLoopEntry(timer->_timer);
	systemMethodTable.Free(timer);
}

void SignalMainLoopSource()
{
	// The lock is held through the signal, so the source cannot be destroyed between the null test
	// and its use.
	sourceLock.Lock();
	if (mainLoopSource)
		platform::SignalLoopSource(mainLoopSource);
	sourceLock.Unlock();
}

// Serves the failures before the source is published; no other thread can know the source yet, so
// sourceLock is not needed.
ErrorMarker FailRun(platform::LoopEntry* source, ErrorMarker error)
{
	platform::DestroyLoopEntry(source);
	return error;
}

ErrorMarker Run()
{
	platform::LoopEntry* source = platform::CreateLoopSource(&ServeQueue, nullptr);
	if (!source)
		return CreateErrorAtLocation(&LOOP_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// The condition starts unset and exists before loopReady is set, so an Exit from another
	// thread finds something to wait on; without a condition the wait would return at once.
	if (!MakeLoopCondition(false))
		return FailRun(source, CreateErrorAtLocation(&LOOP_LOCATION, ERRORKIND::OUT_OF_MEMORY));
	const Result<void*> timer = AddMainLoopTimer(&SAFETY_PERIOD, &SAFETY_PERIOD, &SAFETY_TOLERANCE, &ServeQueue, nullptr);
	if (timer._error)
		return FailRun(source, timer._error);
	safetyTimer = static_cast<MainLoopTimer*>(timer._value);
	EnsureRunLoopObjects();
	sourceLock.Lock();
	mainLoopSource = source;
	sourceLock.Unlock();
	// A wake-up that came before the source was published found null and was dropped; this signal
	// makes the loop serve jobs queued until then.
	SignalMainLoopSource();
	{
		// An exit asked for before the loop existed terminates right after the launch.
		std::lock_guard lock(exitMutex);
		loopReady = true;
		if (exitPending)
			platform::RequestTerminate();
	}
	// Comes back only when the loop could not be prepared; a normal end leaves through the process
	// exit, so what follows is the failure path.
	platform::RunApplication(GetKernelAppDelegate());
	TARVO_STOP("Stop: ApplicationMain failed");
	String* message = GetStringLiteral("ApplicationMain failed");
	ErrorInterface* error = nullptr;
	CreateUnknownErrorWithMessage(error, &LOOP_LOCATION, message);
	return HandOverErrorMove(&error);
}

void Exit()
{
	// Once the terminate is posted, later calls have nothing to do.
	if (exitTaken.exchange(true, std::memory_order_acq_rel))
		return;
	{
		// Testing loopReady and setting exitPending under one lock leaves no gap: either Run sees
		// the pending request, or this call sees a ready loop and posts the terminate itself.
		std::lock_guard lock(exitMutex);
		if (!loopReady)
		{
			exitPending = true;
			CancelExecutions();
			return;
		}
	}
	// The main thread never waits: its launch callback may still be ahead.
	if (!platform::IsApplicationLoopThread())
		WaitForLoopStarted();
	if (!platform::RequestTerminate())
	{
		TARVO_STOP("Stop: Could not add run loop source, try to terminate somehow (might crash)");
		return;
	}
	CancelExecutions();
}

void WakeUp()
{
	EnsureRunLoopObjects();
	SignalMainLoopSource();
}

void NotSupported()
{
	TARVO_STOP("Stop: Not supported.");
}

Int NoOperation()
{
	NotSupported();
	return 0;
}

void SetMaxWaitTime(const Float64* /*seconds*/)
{
	NotSupported();
}

constinit StaticImplementation<RunLoopTable, SLOT_COUNT> defaultRunLoopImpl{};
// Fills the slots before defining the implementation, so the table is complete when it is
// registered.
const bool registered = [] {
	RunLoopTable& slots = defaultRunLoopImpl._slots;
	slots.Run = &Run;
	slots.Exit = &Exit;
	slots.WakeUp = &WakeUp;
	slots.AddTimer = &AddMainLoopTimer;
	slots.RemoveTimer = &RemoveMainLoopTimer;
	slots.GetPlatformHandler = &GetPlatformHandler;
	slots.ObservableExitLoop = &GetExitLoopObservable;
	slots.ObservableFilterSystemMessage = &GetFilterSystemMessageObservable;
	slots.NoOperation = &NoOperation;
	slots.SetMaxWaitTime = &SetMaxWaitTime;
	slots.SetPlatformHandler = &SetPlatformHandler;
	DefineStaticImplementation(defaultRunLoopImpl,
		{INTERFACE_ID, "tarvo.RunLoop", "DefaultRunLoopImpl", 0, nullptr, nullptr, nullptr, nullptr},
		runLoopMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&defaultRunLoopImpl._record); }
} releaseAtExit;

} // namespace

void FreeMainLoopObjects()
{
	RemoveMainLoopTimer(safetyTimer);
	safetyTimer = nullptr;
	// The source is taken out under the lock but destroyed outside it. Destroying may wait for a
	// running callback, and a job in that callback may call WakeUp, which needs the same lock.
	sourceLock.Lock();
	platform::LoopEntry* source = mainLoopSource;
	mainLoopSource = nullptr;
	sourceLock.Unlock();
	platform::DestroyLoopEntry(source);
}

const InterfaceImplementation& GetDefaultRunLoopImplRecord()
{
	return defaultRunLoopImpl._record;
}

} // namespace tarvo
