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

// Every handler takes the entity and returns null or an error.
using EntityHandler = ErrorMarker (*)(EntityBase* entity);

// Three groups of sixteen handlers: a declaration's at its kind, a
// definition's (flag 0x200) at its kind plus 8.
struct EntityHandlers
{
	enum class GROUP : Int32
	{
		INITIALIZE = 0,
		RESOLVE = 1,
		FREE = 2,
	};
	static constexpr Int DEFINITION_OFFSET = 8;

	// The initializer every registered module gets.
	ModuleInitializer _moduleInitializer;
	EntityHandler _table[3][16];

	// The entity's handler of the group; null for none or a kind outside 0 to 7.
	EntityHandler Find(GROUP group, const EntityBase* entity) const
	{
		const Int32 kind = Int32(entity->_kind);
		if (kind < 0 || kind >= 8)
			return nullptr;
		return _table[Int(group)][kind + ((entity->_flags & EntityBase::FLAGS::DEFINITION) ? DEFINITION_OFFSET : 0)];
	}

	// Calls the entity's handler of the group; null when it has none.
	ErrorMarker Call(GROUP group, EntityBase* entity) const
	{
		const EntityHandler handler = Find(group, entity);
		return handler ? handler(entity) : nullptr;
	}
};

extern EntityHandlers entityHandlers;

// The registry's trace level, 0 to 3.
extern Int g_showRegistrationProcess;

} // namespace tarvo
