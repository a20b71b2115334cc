// The ordered initialisation of all registered modules: modules are grouped
// into module dependency groups (strongly connected components of the module
// graph), the units of each group into translation-unit groups, and the unit
// groups are initialised dependencies first.
#pragma once

#include <unordered_set>
#include <vector>

#include "tarvo/entity.h"

namespace tarvo
{

// The pointer hash of the missing sets.
struct UnitPointerHash
{
	size_t operator()(const TranslationUnitEntity* unit) const
	{
		UInt x = reinterpret_cast<UInt>(unit);
		x ^= x >> 32;
		x ^= (x >> 12) ^ (x >> 20);
		x ^= (x >> 7) ^ (x >> 4);
		return size_t(x);
	}
};

struct TranslationUnitGroup
{
	// Chained through the units' next-in-group field, in the order the search reached them.
	TranslationUnitEntity* _first = nullptr;
	Int _lastSource = -1;
	std::unordered_set<const TranslationUnitEntity*, UnitPointerHash> _missing;
};

struct ModuleDependencyGroup
{
	// The one module of the group that is no framework, or null.
	ModuleEntity* _lead = nullptr;
	// In the order the search popped them.
	std::vector<ModuleEntity*> _frameworks;
	// A second module that is no framework fell into the group.
	Bool _circular = false;
	Int _lastSource = -1;
	std::vector<TranslationUnitGroup> _unitGroups;

	Bool Contains(const ModuleEntity* module) const;
};

// The records with a part of their own in the ordered initialisation; the
// object model's unit fills them at static initialisation.
struct InitializationRoles
{
	TranslationUnitEntity* _objectModelUnit;
	// The object model's dependency on the configuration entity, never an edge.
	const EntityReference* _configurationReference;
};

extern InitializationRoles initializationRoles;

// Registers a module's reflection data after its group; null or an error.
extern ErrorMarker (*registerModuleReflection)(ModuleEntity* module);

// The targets a unit's edges lead to: the special successors first, then the
// owner of each resolved reference (the configuration dependency left out);
// each with the reference it comes from (null for the special ones).
struct UnitEdge
{
	const EntityReference* _reference;
	const TranslationUnitEntity* _target;
};
std::vector<UnitEdge> GetUnitEdges(const TranslationUnitEntity* unit);

// A unit that takes part in the grouping: it has definitions and is no registration unit.
Bool IsGroupableUnit(const TranslationUnitEntity* unit);
// The unit group of a unit in the groups of the last run, or null.
TranslationUnitGroup* FindUnitGroup(const TranslationUnitEntity* unit);

// False on a structural failure; failing units only warn.
Bool InitializeRegisteredEntities(Bool afterLoading);

// The groups of the last run, in initialisation order.
const std::vector<ModuleDependencyGroup>& GetModuleDependencyGroups();
// Frees the groups (the tear-down walks them first).
void FreeModuleDependencyGroups();

} // namespace tarvo
