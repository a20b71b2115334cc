/*
 * Supplies the default functions behind the hook table through which system code reaches the
 * object model, configuration variables, threads and clock. One constant table keeps the defaults,
 * and a second, writable one starts with the same entries and is the one calls go through. The
 * shared error ring is reachable by hook or directly.
 */
#include "implementation/systemservicehooks.h"

#include "implementation/configvariables.h"
#include "implementation/entityhandlers.h"
#include "implementation/entityregistry.h"
#include "implementation/idinterntable.h"
#include "implementation/legacymodules.h"
#include "thread/runloopwake.h"

#include <cstdio>
#include <ctime>

namespace tarvo
{

namespace
{

constinit ErrorRing sharedErrorRing;

ErrorRing* GetSharedRing()
{
	return &sharedErrorRing;
}

// Without the thread system there is no record, and so nothing to wake.
void NoteHandOverToCurrentThread()
{
	if (CoreThread* thread = GetCurrentCoreThread())
		GetThreadIndexOrWakeRunLoop(thread);
}

Bool NoWorkerThreads(ThreadEndFunction /*function*/, void* /*data*/)
{
	// Reports success without storing or calling the function.
	return true;
}

Float64 MonotonicSeconds()
{
	timespec now{};
	// This clock does not jump when the wall time is set, so differences between readings are
	// meaningful.
	clock_gettime(CLOCK_MONOTONIC, &now);
	return Float64(now.tv_sec) + Float64(now.tv_nsec) * 1e-9;
}

// The slot hands the interned Id out as a plain pointer.
void* FindInternedEntry(const Id* key)
{
	return const_cast<Id*>(FindEntityEntry(key));
}

void FormatErrorAddress(ErrorInterface* error, char* buffer, Int size)
{
	snprintf(buffer, size_t(size), "Error@%p", static_cast<void*>(error));
}

// Entries are matched by position, so their order must follow the members of SystemServiceHooks.
constexpr SystemServiceHooks DEFAULT_HOOKS{
	&GetSharedRing,
	&NoteHandOverToCurrentThread,
	&NoWorkerThreads,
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
	&FormatErrorAddress,
};

} // namespace

constinit const SystemServiceHooks defaultSystemServiceHooks = DEFAULT_HOOKS;
constinit SystemServiceHooks systemServiceHooks = DEFAULT_HOOKS;

ErrorRing& GetSharedErrorRing()
{
	return sharedErrorRing;
}

} // namespace tarvo
