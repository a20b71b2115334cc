// The entity registry: the kernel's side of the records that static
// initialisation registers. Modules are registered one at a time with their
// configuration switches and implementation choices; every enabled
// definition goes into the map of its kind; the object-interface declarations
// of all modules merge into one kernel-made definition per interface.
// Registration runs on one thread at a time; the maps have no lock.
#pragma once

#include "tarvo/hashmap.h"
#include "tarvo/objectinterface.h"
#include "tarvo/system.h"
#include "implementation/objectmodel/registeredmodules.h"

namespace tarvo
{

// The kernel's definition of an object interface, one per interface id. It
// has the layout of a declaration so that the core reads its block size the
// same way (its block size follows the declaration head in both); the value
// word is the method-table offset.
struct VirtualInterfaceDefinition : Declaration
{
	// The largest size any registered module declares: 8 + 16 per method.
	Int _blockSize;
	// Raised atomically by class building.
	Int _implementingClassCount;

	Int GetMTableOffset() const { return Int(reinterpret_cast<UInt>(_value)); }
};

using DefinitionMap = HashMap<Id, EntityBase*>;

inline constexpr Int ENTITY_KIND_COUNT = 8;

struct EntityRegistry
{
	DefinitionMap _maps[ENTITY_KIND_COUNT];
	RegisteredModules _modules;
	Int _kindCounts[ENTITY_KIND_COUNT]{};
	Int _methodWords = 0;
	Int _componentCount = 0;
};

EntityRegistry& GetEntityRegistry();

// The object-model start's part: sizes every map for 65 entries and makes the
// intern table unless it exists. False when memory is exhausted.
Bool InitEntityRegistry();
// The tear-down's part: empties the maps, frees the interface definitions
// made here, sets the counters and the module count to 0.
void FreeEntityRegistry();

// The translation unit of the kernel module that owns the interface definitions.
TranslationUnitEntity& GetVirtualInterfacesUnit();

Bool RegisterModule(ModuleEntity* module);
// Prepares the module's client tables, then registers it.
Bool PrepareAndRegisterModule(ModuleEntity* module);

// The counter of a kind 0 to 7, the component count for a negative kind, the
// method-word total for a kind above 7.
Int GetEntityList(Int kind);
ModuleList GetModuleList();
// The interface definition with that Id, or null.
VirtualInterfaceDefinition* FindEntityById(const Id* id);
// The enabled definition of that kind and Id, or null.
EntityBase* FindDefinition(Int32 kind, const Id& id);

using ReferencePredicate = Bool (*)(const EntityReference* reference);
// Removes every reference for which the predicate holds; the rest keep their order.
void UnlinkEntriesIf(TranslationUnitEntity* unit, ReferencePredicate predicate);


} // namespace tarvo
