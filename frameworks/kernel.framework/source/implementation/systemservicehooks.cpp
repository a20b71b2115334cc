#include "implementation/systemservicehooks.h"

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

void NoteNothing() {}

Bool NoWorkerThreads(ThreadEndFunction /*function*/, void* /*data*/)
{
	return true;
}

Int32 ObjectModelDown()
{
	return 0;
}

EntityBase* NoEntityList(Int /*kind*/)
{
	return nullptr;
}

Bool NoModuleChain(ModuleEntity* /*chain*/)
{
	return false;
}

void* NoEntityEntry(const Id* /*key*/)
{
	return nullptr;
}

void* NoModuleList(void* /*header*/)
{
	return nullptr;
}

Int NoConfigurationVariables()
{
	return 0;
}

Bool NoConfigurationVariable(Int /*index*/, ConfigurationVariableEntry* /*entry*/)
{
	return false;
}

Int UnregisteredConfigurationVariable(const ConfigurationVariableEntry* /*entry*/)
{
	return 0;
}

Float64 MonotonicSeconds()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return Float64(now.tv_sec) + Float64(now.tv_nsec) * 1e-9;
}

void FormatErrorAddress(ErrorInterface* error, char* buffer, Int size)
{
	snprintf(buffer, size_t(size), "Error@%p", static_cast<void*>(error));
}

constexpr SystemServiceHooks DEFAULT_HOOKS{
	&GetSharedRing,
	&NoteNothing,
	&NoWorkerThreads,
	&ObjectModelDown,
	&NoEntityList,
	&NoModuleChain,
	&NoModuleChain,
	&NoEntityEntry,
	&NoModuleList,
	&NoConfigurationVariables,
	&NoConfigurationVariable,
	&UnregisteredConfigurationVariable,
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
