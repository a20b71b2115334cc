// The services that the system functions behind "tarvo.System#1" take from
// the thread system, the object model, the configuration database, the host
// clock and the error layer, reached through one table so that each can be
// plugged in when it exists. Every entry has a default that works without it.
#pragma once

#include "implementation/errors/errorring.h"
#include "tarvo/system.h"

namespace tarvo
{

using ThreadEndFunction = void (*)(void* data);

// A slot's function type, as the core's table declares it.
template <auto SLOT>
struct SlotType;

template <typename FUNCTION, FUNCTION SystemMethodTable::*SLOT>
struct SlotType<SLOT>
{
	using Type = FUNCTION;
};

#define TARVO_SYSTEM_SLOT_TYPE(name) typename SlotType<&SystemMethodTable::name>::Type

struct SystemServiceHooks
{
	// Thread system.
	// The calling thread's error ring: its own context's, else the shared
	// context's. Default: the thread system's, the shared ring before it starts.
	ErrorRing* (*GetCurrentErrorRing)();
	// Called for the calling thread's context on every hand-over into a ring
	// (GetThreadIndexOrWakeRunLoop). Default: that call for the calling
	// thread's record; nothing before the thread system starts.
	void (*NoteHandOver)();
	// Registers a function that every thread of the thread system calls when
	// it ends; false when the list cannot grow. Default: a closure on the
	// thread system's thread-end list.
	Bool (*AddThreadEndClosure)(ThreadEndFunction function, void* data);

	// Object model: its state word, above 1 while it is up. Default: 0.
	Int32 (*GetObjectModelState)();
	// The object model's functions behind slots 15, 19, 20, 24 and 25, the
	// configuration database's behind slots 11 to 13 and the host clock behind
	// slot 10, with the slots' own types. Defaults: the kernel's registry for
	// the object-model slots, the declared-variable table for the
	// configuration slots, the monotonic clock in seconds.
	TARVO_SYSTEM_SLOT_TYPE(GetEntityList) GetEntityList;
	TARVO_SYSTEM_SLOT_TYPE(InitializeModuleChain) InitializeModuleChain;
	TARVO_SYSTEM_SLOT_TYPE(UnregisterModuleChain) UnregisterModuleChain;
	TARVO_SYSTEM_SLOT_TYPE(FindEntityEntry) FindEntityEntry;
	TARVO_SYSTEM_SLOT_TYPE(GetModuleList) GetModuleList;
	TARVO_SYSTEM_SLOT_TYPE(GetConfigurationVariableCount) GetConfigurationVariableCount;
	TARVO_SYSTEM_SLOT_TYPE(GetConfigurationVariable) GetConfigurationVariable;
	TARVO_SYSTEM_SLOT_TYPE(RegisterConfigurationVariable) RegisterConfigurationVariable;
	TARVO_SYSTEM_SLOT_TYPE(GetHostTime) GetHostTime;

	// Error layer: the text of an error for the diagnostic line printed while
	// the object model is not up. Default: the error's own text, its address
	// while it has none.
	void (*FormatErrorText)(ErrorInterface* error, char* buffer, Int size);
};

extern const SystemServiceHooks defaultSystemServiceHooks;
extern SystemServiceHooks systemServiceHooks;

// The ring used while the thread system has no record for the calling thread.
ErrorRing& GetSharedErrorRing();

} // namespace tarvo
