/*
 * Brings the object model up and takes it down again. InitObjectModel builds the id intern table,
 * the string interfaces and the entity registry in that order, registers the kernel's frameworks
 * and then the kernel module, and ends with resolution and initialisation.
 * ResolveAndInitializeModules runs those last two steps again under the warning settings.
 * FreeObjectModel frees entities group by group in reverse, resets the records of the registered
 * modules for another start and drops the tables last. The steps share the registered module list,
 * so whatever walks it has to run before the registry is freed.
 */
#include "implementation/objectmodel/objectmodel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/declarationresolution.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/idinterntable.h"
#include "implementation/objectmodel/initialization.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/registeredentities.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "implementation/errors/errorring.h"
#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/datatype.h"
#include "tarvo/debugoutput.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

// Compared as whole strings, so the part after "#" has to match as well.
constexpr const char* STRING_INTERFACES[] = {"tarvo.StringConversion#1", "tarvo.UnicodeUtils#1", "tarvo.StringInterface#1", "tarvo.CStringInterface#1"};

void BindStringConversionTable()
{
	BindStringConversion();
}

// Tells UnlinkEntriesIf which references of the object model's own unit to drop. The kind is
// tested first, and a reference without an id is turned down before strcmp could read it.
Bool IsStringInterfaceReference(const EntityReference* reference)
{
	if (Int32(reference->_kind) != Int32(EntityBase::KIND::INTERFACE) || !reference->_id)
		return false;
	for (const char* id : STRING_INTERFACES)
		if (strcmp(reference->_id, id) == 0)
			return true;
	return false;
}

// Second pass of FreeGroups over a unit. Implementations without a data type are skipped.
void ReleaseImplementationTypes(const TranslationUnitEntity* unit)
{
	for (EntityBase* definition = unit->_definitionsHead; definition; definition = definition->_next)
		if (definition->_kind == EntityBase::KIND::INTERFACE)
			if (DataType* type = static_cast<InterfaceImplementation*>(definition)->_dataType)
				type->ReleaseOwnedData();
}

// Walks the module groups, and the unit groups inside each, from last to first: three groups go 2,
// 1, 0. The unsigned counters run from size to 1 and index with "- 1", so they never wrap below
// zero.
void FreeGroups()
{
	const auto& groups = GetModuleDependencyGroups();
	for (size_t g = groups.size(); g > 0; --g)
	{
		const auto& unitGroups = groups[g - 1]._unitGroups;
		for (size_t k = unitGroups.size(); k > 0; --k)
		{
			for (TranslationUnitEntity* unit = unitGroups[k - 1]._first; unit; unit = unit->_nextInGroup)
				FreeUnitEntities(unit);
			// A separate loop, so that no unit of the group loses its type data before every unit
			// in it has freed its entities.
			for (TranslationUnitEntity* unit = unitGroups[k - 1]._first; unit; unit = unit->_nextInGroup)
				ReleaseImplementationTypes(unit);
		}
	}
	// Goes last because the loops above hold references into these groups.
	FreeModuleDependencyGroups();
}

template <typename F>
void ForEachRegisteredModule(F&& action)
{
	const ModuleList modules = GetModuleList();
	for (Int i = 0; i < modules._count; ++i)
		action(modules._modules[i]);
}

template <typename F>
void ForEachUnit(ModuleEntity* module, F&& action)
{
	// The link is read after the action returns, so an action must leave the unit's _next alone.
	// ResetModuleRecords clears _nextInGroup, which is a different list.
	for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
		action(unit);
}

void ResetEntity(EntityBase* entity)
{
	// Only the masked bits are cleared; the other flags stay for the next start.
	entity->_flags &= ~FLAGS::KERNEL_STATE_MASK;
	entity->_state = 0;
}

// The binding's stand-by entries come back from its saved copy.
void RestoreSavedTable(EntityBase* entity)
{
	// The cast is unchecked: callers pass only entities of kind INTERFACE. Without a saved copy or
	// a slot table nothing is written.
	auto* binding = static_cast<InterfaceBinding*>(entity);
	if (binding->_savedTable && binding->GetSlots())
		memcpy(binding->GetSlots(), binding->_savedTable, size_t(binding->_slotCount) * sizeof(MethodSlot));
}

void ResetDeclaration(ModuleEntity* module, EntityBase* entity)
{
	ResetEntity(entity);
	const Int32 kind = Int32(entity->_kind);
	// Other kinds leave before the cast to Declaration below.
	if (kind < 0 || kind > Int32(EntityBase::KIND::COMPONENT))
		return;
	auto* declaration = static_cast<Declaration*>(entity);
	// Both were set for the run that is ending; a kept definition pointer would lead the next
	// start to an entity already freed.
	declaration->_definition = nullptr;
	declaration->_extra = nullptr;
	// Its interface-set type went with the data-type library.
	if (entity->_kind == EntityBase::KIND::VIRTUAL_INTERFACE)
		static_cast<ObjectInterfaceDeclaration*>(entity)->_interfaceType = nullptr;
	// Frameworks keep their bound functions; every other module gets its stand-by entries back.
	if (entity->_kind == EntityBase::KIND::INTERFACE && !(module->_flags & FLAGS::FRAMEWORK_MODULE))
		RestoreSavedTable(entity);
}

void ResetModuleRecords(ModuleEntity* module)
{
	// The list of registered modules is emptied: the next start registers
	// the module again (its initializer marks it registered).
	module->_initializer = nullptr;
	for (EntityBase* declaration = module->_declarationsHead; declaration; declaration = declaration->_next)
		ResetDeclaration(module, declaration);
	ForEachUnit(module, [](TranslationUnitEntity* unit) {
		for (EntityBase* definition = unit->_definitionsHead; definition; definition = definition->_next)
		{
			ResetEntity(definition);
			if (Int32(definition->_kind) <= Int32(EntityBase::KIND::COMPONENT))
				definition->_extra = nullptr;
		}
		// Falls back to the preset definition, so nothing found by the last resolution is carried
		// into the next start.
		for (EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
			reference->_definition = reference->_presetDefinition;
		ResetEntity(unit);
		// These links and indexes describe groups that FreeGroups has already dropped.
		unit->_initializedHead = nullptr;
		unit->_nextInGroup = nullptr;
		unit->_groupIndex = -1;
		unit->_searchIndex = -2;
		unit->_lowLink = -1;
	});
}

// A late reader of an interned Id finds the empty Id instead of freed memory.
void ForgetInternedIds(ModuleEntity* module)
{
	for (InternedIdRegistration* registration = module->_internedIds; registration; registration = registration->_next)
		registration->_slot->_entry = &GetEmptyId();
}

} // namespace

Bool g_showExtensions = false;
// This and the next setting reach ResolveAllModules only through ResolveAndInitializeModules;
// InitObjectModel passes false for both.
Bool g_warnOnUnresolved = false;
Bool g_warnOnUnresolvedOptionals = false;
Int g_writeDependencyGraph = 0;
Bool g_listSingletonCandidates = false;
Bool g_showInterfaceHistogram = false;

// Being constinit, the table holds its functions before any dynamic initialiser runs.
constinit StringStartServices stringStartServices{&InitStringInterfaces, &BindStringConversionTable, &FreeStringInterfaces};

void InstallEntityHandlers()
{
	SetObjectModelState(OBJECTMODELSTATE::STARTED);
	if (initializationRoles._objectModelUnit)
		UnlinkEntriesIf(initializationRoles._objectModelUnit, &IsStringInterfaceReference);
	FillEntityHandlerTable();
	// Leaves the registry counters at 0 for InitEntityRegistry. It also clears the module count,
	// so it has to come before the first module is registered.
	FreeEntityRegistry();
}

// A failing step returns false at once and leaves the work of the earlier steps standing; nothing
// is undone here.
Bool InitObjectModel()
{
	GetTraceIndentation();
	if (!CreateIdInternTable())
		return false;
	if (!stringStartServices._initStringInterfaces())
		return false;
	stringStartServices._bindStringConversion();
	InstallEntityHandlers();
	if (!InitEntityRegistry())
		return false;
	const ModuleDependencies dependencies = kernelModule.GetDependencies();
	// A dependency that FindModule does not find is skipped without a message. The frameworks are
	// registered before the kernel module that depends on them.
	for (Int i = 0; i < dependencies._count; ++i)
		if (ModuleEntity* framework = kernelModule.FindModule(dependencies._ids[i]))
			PrepareAndRegisterModule(framework);
	PrepareAndRegisterModule(&kernelModule);
	if (ErrorMarker error = ResolveAllModules(false, false))
	{
		DebugOutput(OUTPUT_DIAGNOSTIC, ErrorText(error)._text, __LINE__, __FILE__);
		return false;
	}
	return InitializeRegisteredEntities(false);
}

// Needs the registry and handlers that InitObjectModel sets up. The histogram is printed only when
// both steps succeeded, as it reads the finished class counts.
Bool ResolveAndInitializeModules()
{
	if (ErrorMarker error = ResolveAllModules(g_warnOnUnresolved, g_warnOnUnresolvedOptionals))
	{
		DebugOutput(OUTPUT_DIAGNOSTIC, ErrorText(error)._text, __LINE__, __FILE__);
		return false;
	}
	if (!InitializeRegisteredEntities(true))
		return false;
	if (g_showInterfaceHistogram)
		PrintInterfaceHistogram();
	return true;
}

// Sorts the interfaces by class count and prints one line per run of equal counts: the count, the
// number of interfaces and up to three ids. Interfaces A, B, C, D, E with counts 2, 0, 2, 2, 2
// give "0,1,B" and then "2,4,A C D ...". The stable sort keeps definition order within a run.
void PrintInterfaceHistogram()
{
	std::vector<const VirtualInterfaceDefinition*> interfaces;
	for (const EntityBase* definition = GetVirtualInterfacesUnit()._definitionsHead; definition; definition = definition->_next)
		interfaces.push_back(static_cast<const VirtualInterfaceDefinition*>(definition));
	std::stable_sort(interfaces.begin(), interfaces.end(),
		[](const VirtualInterfaceDefinition* a, const VirtualInterfaceDefinition* b) { return a->_implementingClassCount < b->_implementingClassCount; });
	DebugOutput(OUTPUT_DIAGNOSTIC, "Histogram for number of classes per interface:", __LINE__, __FILE__);
	for (size_t first = 0; first < interfaces.size();)
	{
		const Int count = interfaces[first]->_implementingClassCount;
		size_t end = first;
		while (end < interfaces.size() && interfaces[end]->_implementingClassCount == count)
			++end;
		std::string ids;
		for (size_t i = first; i < end && i < first + 3; ++i)
			ids.append(i == first ? "" : " ").append(IdText(interfaces[i]->_id));
		if (end - first > 3)
			ids.append(" ...");
		// A 64-bit value needs at most 20 characters plus the terminator, so 24 is enough.
		char number[24];
		char interfaceCount[24];
		snprintf(number, sizeof(number), "%lld", static_cast<long long>(count));
		snprintf(interfaceCount, sizeof(interfaceCount), "%zu", end - first);
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "@,@,@", {number, interfaceCount, ids.c_str()});
		// A run holds at least one interface, so the loop moves on each time.
		first = end;
	}
}

// After the tear-down no module is registered any more, so this finds
// nothing to restore; it is kept as the end's last step all the same.
void RestoreFrameworkBindings()
{
	ForEachRegisteredModule([](ModuleEntity* module) {
		// ResetDeclaration restores the tables of the other modules and leaves framework ones as
		// they are.
		if (!(module->_flags & FLAGS::FRAMEWORK_MODULE))
			return;
		for (EntityBase* declaration = module->_declarationsHead; declaration; declaration = declaration->_next)
			if (declaration->_kind == EntityBase::KIND::INTERFACE)
				RestoreSavedTable(declaration);
	});
}

void FreeObjectModel()
{
	// Either the hook or the ring it returns may be null; then there are no ring errors to
	// release.
	if (ErrorRing* ring = systemServiceHooks.GetCurrentErrorRing ? systemServiceHooks.GetCurrentErrorRing() : nullptr)
		ReleaseRingErrors(ring);
	SetObjectModelState(OBJECTMODELSTATE::SHUTTING_DOWN);
	GetObjectSystemState()._running = false;
	SetFreeingEntities(true);
	FreeGroups();
	// Reaches registered units that no dependency group lists. Units already done by FreeGroups
	// are passed again, so FreeUnitEntities must cope with a unit it has emptied before.
	ForEachRegisteredModule([](ModuleEntity* module) { ForEachUnit(module, [](TranslationUnitEntity* unit) { FreeUnitEntities(unit); }); });
	SetFreeingEntities(false);
	// A start that failed before the data types started leaves the types its
	// registrations made on demand; after their stops this finds none.
	internal::FreeDataRegistration();
	// The type library's caches go after every entity, whatever order the
	// start initialised them in: an entity's value may be of a type they hold.
	internal::FreeDataTypeLib();
	// This walk and the next need the module list, which FreeEntityRegistry empties, and the
	// interned ids must be redirected before their table is freed.
	ForEachRegisteredModule(&ResetModuleRecords);
	ForEachRegisteredModule(&ForgetInternedIds);
	// The interface definitions, the maps, the counters and the module count.
	FreeEntityRegistry();
	// The reverse of the start: the string interfaces came up after the intern table, so they go
	// before it.
	stringStartServices._freeStringInterfaces();
	FreeIdInternTable();
	SetObjectModelState(OBJECTMODELSTATE::NOT_RUNNING);
	ResetMethodTableExtent();
}

} // namespace tarvo
