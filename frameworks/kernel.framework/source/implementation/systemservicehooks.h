// The services that the system functions behind "tarvo.System#1" take from
// the thread system, the object model, the configuration database, the host
// clock and the error layer, reached through one table so that each can be
// plugged in when it exists. Every entry has a default that works without it.
#pragma once

#include "implementation/errorring.h"

namespace tarvo
{

class Id;
struct EntityBase;
struct ModuleEntity;
struct ConfigurationVariableEntry;

using ThreadEndFunction = void (*)(void* data);

struct SystemServiceHooks
{
	// Thread system.
	// The calling thread's error ring: its own context's, else the shared
	// context's. Default: the shared ring.
	ErrorRing* (*GetCurrentErrorRing)();
	// Called for the calling thread's context on every hand-over into a ring
	// (GetThreadIndexOrWakeRunLoop). Default: nothing.
	void (*NoteHandOver)();
	// Registers a function that every worker thread calls when it ends; false
	// when the list cannot grow. Default: true, there are no worker threads.
	Bool (*AddThreadEndClosure)(ThreadEndFunction function, void* data);

	// Object model: its state word, above 1 while it is up. Default: 0.
	Int32 (*GetObjectModelState)();
	// Object model services of slots 15, 19, 20, 24 and 25. Defaults: null, false.
	EntityBase* (*GetEntityList)(Int kind);
	Bool (*InitializeModuleChain)(ModuleEntity* chain);
	Bool (*UnregisterModuleChain)(ModuleEntity* chain);
	void* (*FindEntityEntry)(const Id* key);
	void* (*GetModuleList)(void* header);

	// Configuration database, slots 11 to 13. Defaults: 0, false, 0.
	Int (*GetConfigurationVariableCount)();
	Bool (*GetConfigurationVariable)(Int index, ConfigurationVariableEntry* entry);
	Int (*RegisterConfigurationVariable)(const ConfigurationVariableEntry* entry);

	// Host clock, slot 10, in seconds. Default: the monotonic clock.
	Float64 (*GetHostTime)();

	// Error layer: the text of an error for the diagnostic line printed while
	// the object model is not up. Default: the object's address.
	void (*FormatErrorText)(ErrorInterface* error, char* buffer, Int size);
};

extern const SystemServiceHooks defaultSystemServiceHooks;
extern SystemServiceHooks systemServiceHooks;

// The ring of threads without a context of their own.
ErrorRing& GetSharedErrorRing();

} // namespace tarvo
