#include "implementation/host/systemservicehooks.h"

#include "implementation/host/configvariables.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/idinterntable.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/legacymodules.h"
#include "thread/corethread.h"
#include "thread/runloopwake.h"
#include "thread/threadnotifications.h"

#include <cstdio>
#include <ctime>

namespace tarvo
{

namespace
{

constinit ErrorRing sharedErrorRing;

// Threads without a record of their own share the placeholder record's ring;
// before the thread system starts there is no record at all.
ErrorRing* GetCurrentThreadRing()
{
	CoreThread* thread = GetCurrentCoreThread();
	return thread ? &thread->errorRing : &sharedErrorRing;
}

// Without the thread system there is no record, and so nothing to wake.
void NoteHandOverToCurrentThread()
{
	if (CoreThread* thread = GetCurrentCoreThread())
		GetThreadIndexOrWakeRunLoop(thread);
}

Float64 MonotonicSeconds()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return Float64(now.tv_sec) + Float64(now.tv_nsec) * 1e-9;
}

// The slot hands the interned Id out as a plain pointer.
void* FindInternedEntry(const Id* key)
{
	return const_cast<Id*>(FindEntityEntry(key));
}

// Set while an error's text is made: a failure inside that is printed by
// address instead of asking for its text in turn.
thread_local Bool makingErrorText = false;

// The error's own text, as the '@' formatter gives it; its address while it
// has none (before the String layer is up).
void FormatErrorText(ErrorInterface* error, char* buffer, Int size)
{
	buffer[0] = 0;
	if (!makingErrorText)
	{
		makingErrorText = true;
		kernelErrors._text(&error, buffer, size);
		makingErrorText = false;
	}
	if (buffer[0] == 0)
		snprintf(buffer, size_t(size), "Error@%p", static_cast<void*>(error));
}

constexpr SystemServiceHooks DEFAULT_HOOKS{
	&GetCurrentThreadRing,
	&NoteHandOverToCurrentThread,
	&AddClosureNotification,
	&GetObjectModelState,
	&GetEntityList,
	&InitializeModuleChain,
	&UnregisterModuleChain,
	&FindInternedEntry,
	&GetModuleList,
	&GetConfigurationVariableCount,
	&GetConfigurationVariable,
	&RegisterConfigurationVariable,
	&MonotonicSeconds,
	&FormatErrorText,
};

} // namespace

constinit const SystemServiceHooks defaultSystemServiceHooks = DEFAULT_HOOKS;
constinit SystemServiceHooks systemServiceHooks = DEFAULT_HOOKS;

ErrorRing& GetSharedErrorRing()
{
	return sharedErrorRing;
}

} // namespace tarvo
