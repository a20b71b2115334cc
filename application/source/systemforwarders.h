// The forwarders between the core's system method table and the kernel's
// system functions, one per slot, in slot order.
#pragma once

#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"

namespace tarvo
{

namespace internal
{

// Passes its arguments unchanged to the kernel function and returns its result.
template <auto FUNCTION>
struct SystemForwarder;

// Matches a pointer to a plain function and deduces RESULT and ARGS from its type, so a slot in
// the table below names only the function. An overloaded name would not compile, because `auto`
// cannot choose among overloads.
template <typename RESULT, typename... ARGS, RESULT (*FUNCTION)(ARGS...)>
struct SystemForwarder<FUNCTION>
{
	// Call has exactly FUNCTION's parameter and result types, so its address fits the same slot
	// type.
	static RESULT Call(ARGS... arguments) { return FUNCTION(arguments...); }
};

// Passes its arguments unchanged to the service hook that serves the slot.
template <auto HOOK>
struct HookForwarder;

// HOOK is a pointer to a data member that itself holds a function pointer. Which member serves the
// slot is fixed at compile time; the function stored in it is not.
template <typename RESULT, typename... ARGS, RESULT (*SystemServiceHooks::*HOOK)(ARGS...)>
struct HookForwarder<HOOK>
{
	// The member is read from `systemServiceHooks` at each call, so a hook replaced after the
	// table was installed takes effect with the next call. There is no null check: the hook must
	// be set before its slot is used.
	static RESULT Call(ARGS... arguments) { return (systemServiceHooks.*HOOK)(arguments...); }
};

} // namespace internal

// Entries are matched to slots by position alone: WriteOutput is slot 0, GetHostTime slot 10,
// FreeObject slot 26. Two swapped entries of the same signature would still compile and call the
// wrong function.
inline constexpr SystemMethodTable SYSTEM_FORWARDERS{
	&internal::SystemForwarder<&System::WriteOutput>::Call,
	&internal::SystemForwarder<&System::GetOutputChannels>::Call,
	&internal::SystemForwarder<&System::Alloc>::Call,
	&internal::SystemForwarder<&System::AllocClear>::Call,
	&internal::SystemForwarder<&System::Realloc>::Call,
	&internal::SystemForwarder<&System::Free>::Call,
	&internal::SystemForwarder<&System::GetBlockSize>::Call,
	&internal::SystemForwarder<&System::QueryMemory>::Call,
	&internal::SystemForwarder<&System::AddMemoryObserver>::Call,
	&internal::SystemForwarder<&System::SetMemoryThreshold>::Call,
	&internal::HookForwarder<&SystemServiceHooks::GetHostTime>::Call,
	&internal::HookForwarder<&SystemServiceHooks::GetConfigurationVariableCount>::Call,
	&internal::HookForwarder<&SystemServiceHooks::GetConfigurationVariable>::Call,
	&internal::HookForwarder<&SystemServiceHooks::RegisterConfigurationVariable>::Call,
	&internal::SystemForwarder<&System::GetCriticalLine>::Call,
	&internal::HookForwarder<&SystemServiceHooks::GetEntityList>::Call,
	&internal::SystemForwarder<&System::GetThreadLocalRecord>::Call,
	&internal::SystemForwarder<&System::SetErrorHook>::Call,
	&internal::SystemForwarder<&System::ClearErrorHook>::Call,
	&internal::HookForwarder<&SystemServiceHooks::InitializeModuleChain>::Call,
	&internal::SystemForwarder<&System::UnregisterModuleChain>::Call,
	&internal::SystemForwarder<&System::HandOverErrorCopy>::Call,
	&internal::SystemForwarder<&System::HandOverErrorMove>::Call,
	&internal::SystemForwarder<&System::GetLastError>::Call,
	&internal::HookForwarder<&SystemServiceHooks::FindEntityEntry>::Call,
	&internal::HookForwarder<&SystemServiceHooks::GetModuleList>::Call,
	&internal::SystemForwarder<&System::FreeObject>::Call,
};

} // namespace tarvo
