// Module chains that code brings along by itself ("legacy modules"): they
// are prepared, resolved with both reports on and initialised right away,
// through "tarvo.System#1" slots 19 and 20.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

// What the per-kind initialisation reads while a legacy chain is initialised.
struct LegacyInitializationState
{
	Bool _active;
	ModuleEntity* _currentModule;
	// The current translation-unit group; -1 while a legacy module is current.
	Int _currentGroup;
};

const LegacyInitializationState& GetLegacyInitializationState();

// False when a module's tables cannot be prepared; otherwise the chain is
// resolved and initialised and the result is true.
Bool InitializeModuleChain(ModuleEntity* chain);
// Frees every initialised entity of every unit of the chain, newest first.
Bool UnregisterModuleChain(ModuleEntity* chain);

} // namespace tarvo
