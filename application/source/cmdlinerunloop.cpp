#include "cmdlinerunloop.h"

#include <atomic>

#include "implementation/staticimplementation.h"
#include "implementation/kernelmodule.h"
#include "memory/memoryglobals.h"
#include "runloopshared.h"
#include "sys_linux/applicationloop.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.RunLoop#1";
constexpr Int SLOT_COUNT = 11;

std::atomic<Float64> maxWaitTime{DEFAULT_MAX_WAIT_TIME};

ErrorMarker Run()
{
	// SIGTERM and SIGHUP keep their default action under this loop.
	platform::SetTerminationSignalsBlocked(false);
	if (!StartLoopCondition())
	{
		// What the entry's exit observer made goes with the loop that cannot run.
		FreeRunLoopObjects(true);
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	}
	EnsureRunLoopObjects();
	SetWakeUpCondition(false);
	// The platform message of this loop: an empty one.
	void* emptyMessage = nullptr;
	while (!IsExitRequested())
	{
		// Nobody consumes the empty message of this loop: the result is not used.
		static_cast<void>(NotifyFilterSystemMessage(&emptyMessage));
		if (WaitForWakeUp(maxWaitTime.load(std::memory_order_relaxed)))
			ServeMainThreadQueue();
	}
	static_cast<void>(NotifyFilterSystemMessage(&emptyMessage));
	EnsureRunLoopObjects();
	ErrorInterface* error = NotifyExitLoop();
	FreeRunLoopObjects(false);
	if (!error)
		return nullptr;
	const ErrorMarker marker = HandOverErrorCopy(&error);
	ReleaseObjectRef(error);
	return marker;
}

void Exit()
{
	SetExitRequested();
	SetWakeUpCondition(false);
}

void WakeUp()
{
	SetWakeUpCondition(true);
}

Result<void*> AddTimer(const Float64* /*interval*/, const Float64* /*delay*/, const Float64* /*tolerance*/, void (*/*callback*/)(void*),
	void* /*context*/)
{
	return {nullptr, nullptr};
}

void RemoveTimer(void* /*timer*/) {}

Int NoOperation()
{
	return 0;
}

void SetMaxWaitTime(const Float64* seconds)
{
	maxWaitTime.store(*seconds, std::memory_order_relaxed);
}

constinit StaticImplementation<RunLoopTable, SLOT_COUNT> cmdLineRunLoopImpl{};
const bool registered = [] {
	RunLoopTable& slots = cmdLineRunLoopImpl._slots;
	slots.Run = &Run;
	slots.Exit = &Exit;
	slots.WakeUp = &WakeUp;
	slots.AddTimer = &AddTimer;
	slots.RemoveTimer = &RemoveTimer;
	slots.GetPlatformHandler = &GetPlatformHandler;
	slots.ObservableExitLoop = &GetExitLoopObservable;
	slots.ObservableFilterSystemMessage = &GetFilterSystemMessageObservable;
	slots.NoOperation = &NoOperation;
	slots.SetMaxWaitTime = &SetMaxWaitTime;
	slots.SetPlatformHandler = &SetPlatformHandler;
	DefineStaticImplementation(cmdLineRunLoopImpl,
		{INTERFACE_ID, "tarvo.RunLoop", "CmdLineRunLoopImpl", 0, nullptr, nullptr, nullptr, nullptr},
		runLoopMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// An exit without the kernel's end: the main thread may still wait on them.
		if (IsMemoryStarted())
			return;
		ReleaseRunLoopConditions();
		ReleaseEntityId(&cmdLineRunLoopImpl._record);
	}
} releaseAtExit;

} // namespace

const InterfaceImplementation& GetCmdLineRunLoopImplRecord()
{
	return cmdLineRunLoopImpl._record;
}

} // namespace tarvo
