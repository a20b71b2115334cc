// What the entity registry takes from its neighbours: the configuration
// database's switches and the per-kind work of the ordered initialisation.
// Each neighbour installs its functions when it is built in; until then a
// switch answers as for a key that is absent and a missing handler does
// nothing.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

// The configuration database's queries; tests put doubles in their place.
struct RegistryConfiguration
{
	// The key's Bool when the database has a valid one (value set, true);
	// otherwise false and the value unchanged. Records the key for the help.
	Bool (*_queryBool)(const char* key, Bool* value, Int32 category, const char* help);
	// Whether the key's value is the choice; isDefault when there is no key.
	Bool (*_queryChoice)(const char* key, const char* choice, Bool matchCase, Bool isDefault, Int32 category, const char* help);
};

extern RegistryConfiguration registryConfiguration;

using EntityHandler = ErrorMarker (*)(EntityBase* entity);
using EntityFreeHandler = void (*)(EntityBase* entity);

// Indexed by kind and by the definition flag (0 declaration, 1 definition).
struct EntityHandlers
{
	// The initializer every registered module gets.
	ModuleInitializer _moduleInitializer;
	EntityHandler _initialize[8][2];
	EntityFreeHandler _free[8][2];
};

extern EntityHandlers entityHandlers;

// The registry's trace level, 0 to 3.
extern Int g_showRegistrationProcess;

} // namespace tarvo
