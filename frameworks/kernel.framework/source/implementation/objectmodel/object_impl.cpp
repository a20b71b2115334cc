// The kernel's object and class registration unit ("object_impl"): the entity
// registry, its modules and definitions. ObjectImpl, the base object
// component, is in objectimpl.cpp beside it.
#include <iterator>
#include <new>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/idinterntable.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/lazybinding.h"
#include "implementation/objectmodel/legacymodules.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/errors/preallocatederror.h"
#include "implementation/objectmodel/registeredentities.h"
#include "implementation/objectmodel/registryhooks.h"
#include "implementation/usedentities.h"
#include "tarvo/configuration.h"
#include "tarvo/debugoutput.h"
#include "tarvo/interfaceimplementation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)
TARVO_CONFIGURATION_DEPENDENCY()

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

// Set by ApplySwitches from the configuration; a definition with this bit gets no map entry, so
// FindDefinition does not find it.
constexpr UInt32 DISABLED = 0x2;
constexpr UInt32 INITIALIZED = 0x4;
// The part of a declaration's flags that its definition takes over; the other bits stay with the
// declaration.
constexpr UInt32 INTERFACE_KIND_BITS = 0xF00000;

// Owner of the definitions that RegisterObjectInterface makes. It belongs to the kernel module,
// but RegisterModule skips it and FreeEntityRegistry empties it.
constinit TranslationUnitEntity virtualInterfacesUnit{};
const UnitRegistrar virtualInterfacesRegistrar(&virtualInterfacesUnit, &kernelModule, "[virtual interfaces]", 0);

// The comma expression runs both steps during static initialisation, in this order, and yields
// true for the constant.
const bool kernelModuleDefined =
	(DefineModule(&kernelModule, "net.tarvo.kernel", &PRIVATE_TARVO_UNIT, EntityBase::FLAGS::KERNEL_MODULE),
		initializationRoles = {&PRIVATE_TARVO_UNIT, &PRIVATE_TARVO_CONFIGURATION_REFERENCE}, true);

// The entity ties the start and stop of the preallocated out-of-memory error to this unit.
constinit InitializationEntity outOfMemoryReserve{};
const bool outOfMemoryReserveDefined = (DefineInitialization(&outOfMemoryReserve, TARVO_UNIT_PATH, &StartPreallocatedOutOfMemoryError,
											&StopPreallocatedOutOfMemoryError, &PRIVATE_TARVO_UNIT),
	true);

// What the object model uses of the core and the frameworks: its unit comes after them.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ThreadServices#1", "tarvo/threadservices"},
	{true, "tarvo.JobQueueInterface#1", "tarvo/jobqueue"},
	{true, "tarvo.UnicodeUtils#1", "tarvo/unicodeutils"},
	{true, "tarvo.WeakRefServices#1", "tarvo/weakrefservices"},
	{true, "tarvo.StringConversion#1", "tarvo/stringconversion"},
	{false, "tarvo.DataTypes:tarvo.Member", "tarvo/datatype"},
	{false, "tarvo.JobErrorObject", "tarvo/threadservices"},
	{false, "tarvo.DataTypes:tarvo.TimeValue", "tarvo/timevalue"},
	{false, "tarvo.DataTypes:tarvo.ThreadRef", "tarvo/thread"},
};

// constinit gives this storage its value before any dynamic initialiser runs, so the calls below
// can fill it without being overwritten later.
constinit CommonEntityReferences commonReferences{};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceCommonEntities(commonReferences, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

// The developer settings of the registration and initialisation (help category 1).
const bool settingsDeclared =
	(DeclareConfigInt("g_showRegistrationProcess", &g_showRegistrationProcess, 0, 0, 3, 1,
		 "output diagnostic data for registration and initialization of entities (1 = high level info, 2 = more detailed output, 3 = "
		 "extremely detailed output"),
		DeclareConfigBool("g_showExtensions", &g_showExtensions, false, 1, "show list of extension points and their registered extensions"),
		DeclareConfigBool("g_warnOnOutdatedMTable", &g_warnOnOutdatedMTable, false, 1,
			"warn if a module uses an outdated method table of a non-virtual interface"),
		DeclareConfigBool("g_warnOnUnresolved", &g_warnOnUnresolved, false, 1, "warn if entities are unresolved"),
		DeclareConfigBool("g_warnOnUnresolvedOptionals", &g_warnOnUnresolvedOptionals, false, 1, "inform if optional entities are unresolved"),
		DeclareConfigInt("g_writeDependencyGraph", &g_writeDependencyGraph, 0, 0, 3, 1,
			"write dependency graph to file (1 = simple graph, 2 = show dependency graphs within dependency groups, 3 = also show per-file "
			"dependencies between different modules"),
		DeclareConfigBool("g_listSingletonCandidates", &g_listSingletonCandidates, false, 1,
			"show list of singleton candidates, i.e., non-singleton classes without data members"),
		DeclareConfigBool("g_showInterfaceHistogram", &g_showInterfaceHistogram, false, 1,
			"show a histogram how many interfaces are implemented by how many classes"),
		true);

// Made on first use and never destroyed: exit handlers may still look up.
EntityRegistry& Registry()
{
	// Placement new into static bytes registers no destructor for exit, and the local static makes
	// the construction happen once even when threads race to the first call.
	alignas(EntityRegistry) static unsigned char storage[sizeof(EntityRegistry)];
	static EntityRegistry* const made = new (storage) EntityRegistry();
	return *made;
}

// The setting must be above the level: Traces(0) is true from 1 on, Traces(1) from 2 on.
Bool Traces(Int level)
{
	return g_showRegistrationProcess > level;
}

// Enters or widens the definition of one object-interface declaration.
Bool RegisterObjectInterface(EntityRegistry& r, const ModuleEntity* module, const ObjectInterfaceDeclaration* declaration)
{
	// Several modules may declare the same interface with blocks of different size. The first
	// declaration makes the definition, and later ones can only make it larger.
	Bool created = false;
	DefinitionMap& map = r._maps[Int(EntityBase::KIND::VIRTUAL_INTERFACE)];
	const auto entry = map.FindOrInsert(declaration->_id, created);
	if (!entry._node)
	{
		DebugOutput(OUTPUT_WARNING, "Couldn't create definition entry", __LINE__, __FILE__);
		return false;
	}
	if (!created)
	{
		auto* definition = static_cast<VirtualInterfaceDefinition*>(entry._node->_value);
		// A declaration that is not larger fits the existing definition: with 56 on record, one of
		// 40 changes nothing.
		if (definition->_blockSize >= declaration->_blockSize)
			return true;
		// After initialisation the size is fixed, so a larger declaration is refused with a
		// warning, and the false ends the registration of its module.
		if (definition->_flags & INITIALIZED)
		{
			OutputAt(OUTPUT_WARNING, __LINE__, __FILE__, "Interface @ has extra methods in module @", {IdText(declaration->_id), IdText(module->_id)});
			return false;
		}
		definition->_blockSize = declaration->_blockSize;
		return true;
	}
	++r._kindCounts[Int(EntityBase::KIND::VIRTUAL_INTERFACE)];
	// One byte of the block is left out and the rest counted in whole words of 8: a block size of
	// 33 adds (33 - 1) / 8 = 4.
	r._methodWords += (declaration->_blockSize - 1) / 8;
	void* memory = systemMethodTable.AllocClear(Int(sizeof(VirtualInterfaceDefinition)), TARVO_SOURCE_LOCATION);
	if (!memory)
	{
		// No entry without a definition behind it.
		map.Erase(declaration->_id);
		DebugOutput(OUTPUT_WARNING, "Couldn't create interface definition", __LINE__, __FILE__);
		return false;
	}
	// Built in memory from systemMethodTable, so FreeEntityRegistry has to call the destructor
	// itself before it gives the memory back.
	auto* definition = new (memory) VirtualInterfaceDefinition();
	DefineEntity(definition, EntityBase::KIND::VIRTUAL_INTERFACE, declaration->_id, &virtualInterfacesUnit, "[virtual interfaces]",
		declaration->_flags & INTERFACE_KIND_BITS);
	definition->_blockSize = declaration->_blockSize;
	// Until this line the new map entry has no definition, which is why the failure path above
	// erases it again.
	entry._node->_value = definition;
	return true;
}

// The bit is cleared as well as set, so it follows the configuration whatever the entity's flags
// held before.
void SetDisabled(EntityBase* entity, Bool disabled)
{
	if (disabled)
		entity->_flags |= DISABLED;
	else
		entity->_flags &= ~DISABLED;
}

// The configuration switches of one definition: objects and components by
// their id, implementations by the choice of their interface's key.
void ApplySwitches(EntityRegistry& r, EntityBase* entity)
{
	const auto kind = entity->_kind;
	if (kind == EntityBase::KIND::COMPONENT)
		++r._componentCount;
	if (kind == EntityBase::KIND::OBJECT || kind == EntityBase::KIND::COMPONENT)
	{
		// An entity is disabled only when the query returns true and has set enabled to false; a
		// query that returns false leaves it on.
		Bool enabled = true;
		SetDisabled(entity, registryConfiguration._queryBool(IdText(entity->_id), &enabled, 3, "Enable/Disable Extension") && !enabled);
	}
	else if (kind == EntityBase::KIND::INTERFACE)
	{
		auto* implementation = static_cast<InterfaceImplementation*>(entity);
		// An implementation counts as chosen by default unless it carries OFF_BY_DEFAULT. The key
		// comes from the implementation and its name is the choice, so implementations that share
		// a key can be switched against each other.
		const Bool chosen = registryConfiguration._queryChoice(implementation->_configurationKey, implementation->_implementationName, false,
			(entity->_flags & InterfaceImplementation::OFF_BY_DEFAULT) == 0, 4, "choose implementation for an interface");
		SetDisabled(entity, !chosen);
		// The slots are counted for disabled implementations too.
		r._methodWords += implementation->_slotCount;
	}
}

// The two range tests at the end also protect RegisterDefinition, which uses the kind as an index
// into _maps right after this returned false. Framework modules get no entry, so a lookup by kind
// MODULE does not find them.
Bool TakesNoMapEntry(const EntityBase* entity)
{
	const auto kind = entity->_kind;
	return (entity->_flags & (DISABLED | FLAGS::DEPENDENCY_TARGET)) != 0 || kind == EntityBase::KIND::INITIALIZATION ||
		kind == EntityBase::KIND::TRANSLATION_UNIT || (kind == EntityBase::KIND::MODULE && (entity->_flags & FLAGS::FRAMEWORK_MODULE)) ||
		Int32(kind) < 0 || Int32(kind) >= ENTITY_KIND_COUNT;
}

// For an interface the id is the same on both sides, so the message names the two implementations
// to tell them apart.
void ReportDuplicate(const EntityBase* entity, const EntityBase* first)
{
	if (entity->_kind == EntityBase::KIND::INTERFACE)
	{
		StopAt(__LINE__, __FILE__, "Duplicate definition for @ : @ and @",
			{IdText(entity->_id), static_cast<const InterfaceImplementation*>(entity)->_implementationName,
				static_cast<const InterfaceImplementation*>(first)->_implementationName});
		return;
	}
	StopAt(__LINE__, __FILE__, "Duplicate definition for @", {IdText(entity->_id)});
}

Bool RegisterDefinition(EntityRegistry& r, EntityBase* entity)
{
	// The kind is counted before the switches are applied, so the counts include disabled
	// definitions and those without a map entry.
	const Int32 kind = Int32(entity->_kind);
	if (kind >= 0 && kind < ENTITY_KIND_COUNT)
		++r._kindCounts[kind];
	// This has to come before TakesNoMapEntry, which reads the DISABLED bit set here. Two
	// implementations of one interface can thus stand side by side as long as only one is enabled.
	ApplySwitches(r, entity);
	if (Traces(1))
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "    defines @ [@]@",
			{IdText(entity->_id), GetEntityKindText(kind), (entity->_flags & DISABLED) ? " [DISABLED]" : ""});
	if (TakesNoMapEntry(entity))
		return true;
	Bool created = false;
	const auto entry = r._maps[kind].FindOrInsert(entity->_id, created);
	if (!entry._node)
	{
		if (Traces(1))
			DebugOutput(OUTPUT_DIAGNOSTIC, "Couldn't create definition entry", __LINE__, __FILE__);
		return false;
	}
	// The first definition keeps the entry. A later one with the same kind and id is reported, and
	// the function still returns true.
	if (created)
		entry._node->_value = entity;
	else
		ReportDuplicate(entity, entry._node->_value);
	return true;
}

// As Init returns true on failure, the result is turned round here: true means that every slot of
// the module has its id.
Bool FillInternedIds(const ModuleEntity* module)
{
	for (InternedIdRegistration* registration = module->_internedIds; registration; registration = registration->_next)
		if (registration->_slot->Init(Id(registration->_id)))
			return false;
	return true;
}

} // namespace

EntityRegistry& GetEntityRegistry()
{
	return Registry();
}

TranslationUnitEntity& GetVirtualInterfacesUnit()
{
	return virtualInterfacesUnit;
}

// Every map gets its capacity hint before the intern table is made; the first failure ends the
// set-up.
Bool InitEntityRegistry()
{
	for (DefinitionMap& map : Registry()._maps)
		if (!map.SetCapacityHint(65))
			return false;
	return CreateIdInternTable();
}

void FreeEntityRegistry()
{
	EntityRegistry& r = Registry();
	// The unit's list holds exactly the definitions made here.
	EntityBase* made = virtualInterfacesUnit._definitionsHead;
	// The next pointer is read before the destructor runs, because the definition's memory is gone
	// after Free.
	while (made)
	{
		auto* definition = static_cast<VirtualInterfaceDefinition*>(made);
		made = made->_next;
		definition->~VirtualInterfaceDefinition();
		systemMethodTable.Free(definition);
	}
	// The unit is static and outlives its definitions, so its links are cleared; otherwise they
	// would point into freed memory.
	virtualInterfacesUnit._definitionsHead = nullptr;
	virtualInterfacesUnit._definitionsTail = nullptr;
	// Until they are reset the maps still hold pointers to the definitions freed above, so no
	// lookup may run in between.
	for (DefinitionMap& map : r._maps)
		map.Reset();
	r._modules.Clear();
	for (Int& count : r._kindCounts)
		count = 0;
	r._methodWords = 0;
	r._componentCount = 0;
}

Bool RegisterModule(ModuleEntity* module)
{
	EntityRegistry& r = Registry();
	// Framework and kernel modules are not asked about, so the configuration cannot switch them
	// off here. For another module that is switched off the result is false, and nothing of it is
	// entered.
	if (!(module->_flags & (FLAGS::FRAMEWORK_MODULE | FLAGS::KERNEL_MODULE)))
	{
		Bool enabled = true;
		if (registryConfiguration._queryBool(IdText(module->_id), &enabled, 2, "Enable/Disable Module") && !enabled)
			return false;
	}
	// A set _initializer marks a module that has been through here before, so a repeated call
	// succeeds without counting or entering anything twice.
	if (module->_initializer)
		return true;
	// The same module from a second file is refused before any of its
	// definitions is registered: its clean-up would remove the first copy's.
	if (const EntityBase* first = FindDefinition(Int32(EntityBase::KIND::MODULE), module->_id); first && first != module)
	{
		ReportDuplicate(module, first);
		return false;
	}
	if (!FillInternedIds(module))
		return false;
	// From here on the module counts as registered for the test above, so this must stay behind
	// the checks that refuse it.
	module->_initializer = entityHandlers._moduleInitializer;
	if (!r._modules.Append(module))
		return false;
	if (Traces(0))
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Registering module @", {IdText(module->_id)});

	for (EntityBase* declaration = module->_declarationsHead; declaration; declaration = declaration->_next)
	{
		if (Traces(1))
			OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "  references @ [@]",
				{IdText(declaration->_id), GetEntityKindText(Int32(declaration->_kind))});
		// Only object interfaces get a definition from a mere declaration; the other kinds are
		// just traced here and must be defined by some unit.
		if (declaration->_kind == EntityBase::KIND::VIRTUAL_INTERFACE &&
			!RegisterObjectInterface(r, module, static_cast<ObjectInterfaceDeclaration*>(declaration)))
			return false;
	}

	for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
	{
		// Its definitions are already in the map through RegisterObjectInterface; taken again here
		// they would be counted twice and reported as duplicates of themselves.
		if (unit == &virtualInterfacesUnit)
			continue;
		++r._kindCounts[Int(EntityBase::KIND::TRANSLATION_UNIT)];
		if (Traces(1))
			OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "  contains @ [@]", {IdText(unit->_id), "translation unit"});
		for (EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
			if (!RegisterDefinition(r, entity))
				return false;
	}
	return true;
}

// The stand-by entries are put in place first, and a module whose tables cannot be prepared is not
// registered at all.
Bool PrepareAndRegisterModule(ModuleEntity* module)
{
	return PrepareModuleStubs(module) && RegisterModule(module);
}

// The result is a number, not a list: a negative kind gives the components, a kind from
// ENTITY_KIND_COUNT on gives the method words, and any kind between gives its own count.
Int GetEntityList(Int kind)
{
	const EntityRegistry& r = Registry();
	if (kind < 0)
		return r._componentCount;
	if (kind >= ENTITY_KIND_COUNT)
		return r._methodWords;
	return r._kindCounts[kind];
}

ModuleList GetModuleList()
{
	return Registry()._modules.GetList();
}

// Searches the object-interface map only; null when no entry has the id.
VirtualInterfaceDefinition* FindEntityById(const Id* id)
{
	return static_cast<VirtualInterfaceDefinition*>(FindDefinition(Int32(EntityBase::KIND::VIRTUAL_INTERFACE), *id));
}

// A kind outside the maps gives null, just as an unknown id does. Disabled definitions were never
// entered, so they are not found either.
EntityBase* FindDefinition(Int32 kind, const Id& id)
{
	if (kind < 0 || kind >= ENTITY_KIND_COUNT)
		return nullptr;
	const auto* node = Registry()._maps[kind].Find(id);
	return node ? node->_value : nullptr;
}

// link points at the pointer that leads to the current reference, so the head needs no special
// case. After a removal link stays where it is: with A, B, C and a predicate true for A and B, the
// head becomes B, then C. Removed references are unlinked but not freed.
void UnlinkEntriesIf(TranslationUnitEntity* unit, ReferencePredicate predicate)
{
	EntityReference** link = &unit->_referencesHead;
	while (EntityReference* reference = *link)
	{
		if (predicate(reference))
			*link = reference->_next;
		else
			link = &reference->_next;
	}
}

} // namespace tarvo
