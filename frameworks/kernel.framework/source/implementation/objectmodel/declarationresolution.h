// Declaration resolution: binds the declarations of each module and the
// references of its units to the definitions in the registry's maps. Missing
// definitions stay unbound and are retried by the next run; they are reported
// only into the report sets a run is given.
#pragma once

#include "tarvo/hashmap.h"
#include "implementation/objectmodel/entityregistry.h"

namespace tarvo
{

// Ids already reported, one map per kind, for one run.
struct ReportSet
{
	HashMap<Id, Bool> _maps[ENTITY_KIND_COUNT];
};

// Nodes of a unit's optional-header list: references whose header is listed
// there are optional.
struct OptionalHeader
{
	OptionalHeader* _next;
	const char* _header;
};

// True when the reference's header is in the unit's optional-header list.
Bool IsOptionalReference(const TranslationUnitEntity* unit, const EntityReference* reference);

// Null, or the out-of-memory error of a report set that could not grow (the
// run stops there).
ErrorMarker ResolveModuleReferences(ModuleEntity* module, ReportSet* required, ReportSet* optional);
// Every registered module in registration order, with the report sets asked for.
ErrorMarker ResolveAllModules(Bool reportRequired, Bool reportOptional);

} // namespace tarvo
