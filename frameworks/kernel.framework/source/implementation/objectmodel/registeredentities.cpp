/*
 * Sorts the registered modules into strongly connected groups, splits each group's units the same
 * way, and initialises the unit groups dependencies first. The control path is
 * InitializeRegisteredEntities, which takes the kernel lock, then RunInitialization, which
 * searches the modules, numbers and checks the groups, searches the units and at last initialises
 * them. The steps share the static group list and the search fields inside modules and units, so
 * their order matters: the unit search and FindUnitGroup both read the numbers NumberGroup writes.
 * A unit that fails is put in its group's missing set, through which later groups learn of it.
 */
#include "implementation/objectmodel/registeredentities.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/componentsearch.h"
#include "implementation/objectmodel/declarationresolution.h"
#include "implementation/objectmodel/dependencygraph.h"
#include "implementation/objectmodel/extensionlisting.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/initialization.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/objectmodel/reflectionregistry.h"
#include "implementation/objectmodel/registryhooks.h"
#include "tarvo/debugoutput.h"
#include "tarvo/interfacebinding.h"

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

constexpr char EXTENSION_POINT_INTERFACE[] = "tarvo.ExtensionPointInterface#1";
constexpr char SYSTEM_INTERFACE[] = "tarvo.System#1";
constexpr Int32 MODULE_REFERENCE = 5;

// Holds the groups of the last run. UnitGrouping and UnitGroupRun keep references into this
// vector, so no group may be added or removed while either is at work.
std::vector<ModuleDependencyGroup>& Groups()
{
	static std::vector<ModuleDependencyGroup> groups;
	return groups;
}

ComponentSearch<ModuleEntity>& ModuleSearch()
{
	static ComponentSearch<ModuleEntity> search;
	return search;
}

// The level is a threshold to exceed: with g_showRegistrationProcess at 1, Traces(0) holds and
// Traces(1) does not.
Bool Traces(Int level)
{
	return g_showRegistrationProcess > level;
}

// Null counts as not groupable, so callers can pass on the result of OwnerOf or GetUnitEdges
// without a check of their own.
Bool IsGroupable(const TranslationUnitEntity* unit)
{
	return unit && unit->_definitionsHead && !(unit->_flags & FLAGS::GENERATED_UNIT);
}

// While no configuration reference is set this compares with null, and no reference is skipped.
Bool IsSkipped(const EntityReference* reference)
{
	return reference == initializationRoles._configurationReference;
}

TranslationUnitEntity* OwnerOf(const EntityReference* reference)
{
	return reference->_definition ? reference->_definition->_owner : nullptr;
}

TranslationUnitEntity* DefiningUnit(const char* interfaceId)
{
	const EntityBase* definition = FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id(interfaceId));
	return definition ? definition->_owner : nullptr;
}

const char* UnitModuleText(const TranslationUnitEntity* unit)
{
	const ModuleEntity* module = unit->GetModule();
	return module ? IdText(module->_id) : "";
}

// The module-graph successors of a module, in the order of the search.
void ModuleSuccessors(ModuleEntity* module, std::vector<ModuleEntity*>& successors)
{
	// Declared dependencies come first; an id that FindModule cannot resolve is passed over
	// without a message.
	const ModuleDependencies dependencies = module->GetDependencies();
	for (Int i = 0; i < dependencies._count; ++i)
		if (ModuleEntity* framework = module->FindModule(dependencies._ids[i]))
			successors.push_back(framework);
	for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
		for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		{
			if (Int32(reference->_kind) == MODULE_REFERENCE || IsSkipped(reference))
				continue;
			const TranslationUnitEntity* target = OwnerOf(reference);
			// Only references that cross a module border count here; those inside a module matter
			// later, in the unit search. The same module can be pushed several times, once for
			// each reference that leads to it.
			if (IsGroupable(target) && target->GetModule() && target->GetModule() != module)
				successors.push_back(target->GetModule());
		}
}

// Called once for each strongly connected component. With A and B as plain modules and F as a
// framework, the component A, F, B gives lead A, frameworks F, and a warning for B that marks the
// group circular.
void EmitModuleGroup(std::vector<ModuleEntity*>& component)
{
	ModuleDependencyGroup& group = Groups().emplace_back();
	for (ModuleEntity* module : component)
	{
		if (module->_flags & FLAGS::FRAMEWORK_MODULE)
		{
			group._frameworks.push_back(module);
			continue;
		}
		if (!group._lead)
		{
			group._lead = module;
			continue;
		}
		OutputAt(OUTPUT_WARNING, __LINE__, __FILE__, "Circular module dependencies involving @ in group of @",
			{IdText(module->_id), IdText(group._lead->_id)});
		// Only marked here, so that the search goes on and reports further cycles; NumberGroup
		// fails the run when it meets the group.
		group._circular = true;
	}
}

// Checks one group and gives its modules the group's index.
Bool NumberGroup(ModuleDependencyGroup& group, Int index)
{
	if (group._circular)
	{
		DebugOutput(OUTPUT_WARNING, "Couldn't initialize modules due to circular module dependencies.", __LINE__, __FILE__);
		return false;
	}
	if (group._lead)
	{
		// A plain module may share a cycle with frameworks only when they hang on the same module
		// list, which is how one binary is recognised. Without a lead, two or more frameworks in
		// one group are a cycle in themselves and are refused below.
		for (const ModuleEntity* framework : group._frameworks)
			if (framework->_listHead != group._lead->_listHead)
			{
				DebugOutput(OUTPUT_WARNING, "Module depends on framework in a different binary:", __LINE__, __FILE__);
				DebugOutput(OUTPUT_WARNING, IdText(group._lead->_id), __LINE__, __FILE__);
				DebugOutput(OUTPUT_WARNING, IdText(framework->_id), __LINE__, __FILE__);
				return false;
			}
	}
	else if (group._frameworks.size() >= 2)
	{
		DebugOutput(OUTPUT_WARNING, "Cyclic framework dependencies:", __LINE__, __FILE__);
		for (const ModuleEntity* framework : group._frameworks)
			DebugOutput(OUTPUT_WARNING, IdText(framework->_id), __LINE__, __FILE__);
		return false;
	}
	// Replaces the value left by the module search with twice the group index, which readers halve
	// again: group 3 is stored as 6, and 6 >> 1 gives 3. The reset value -2 halves to -1, which
	// FindUnitGroup rejects.
	if (group._lead)
		group._lead->_searchIndex = index * 2;
	for (ModuleEntity* framework : group._frameworks)
		framework->_searchIndex = index * 2;
	if (Traces(0))
	{
		std::string line = group._lead ? "Module dependency group: " : "Framework:";
		if (group._lead)
			line.append(" ").append(IdText(group._lead->_id));
		for (const ModuleEntity* framework : group._frameworks)
			line.append(" ").append(IdText(framework->_id));
		DebugOutput(OUTPUT_DIAGNOSTIC, line.c_str(), __LINE__, __FILE__);
	}
	return true;
}

// The lead comes first, then the frameworks in list order; the unit search starts its roots in
// this order.
template <typename F>
void ForEachModule(ModuleDependencyGroup& group, F&& action)
{
	if (group._lead)
		action(group._lead);
	for (ModuleEntity* framework : group._frameworks)
		action(framework);
}

// The unit search of one module group.
class UnitGrouping
{
public:
	UnitGrouping(ModuleDependencyGroup& group, Int index) : _group(group), _index(index) {}

	// Resets the fields of every unit in the group before the first search, since they live in the
	// units and still hold the values of an earlier run, and since a search can reach units of a
	// module whose turn has not come.
	void Run()
	{
		ForEachModule(_group, [](ModuleEntity* module) {
			for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
			{
				unit->_searchIndex = -2;
				unit->_lowLink = -1;
				unit->_groupIndex = -1;
				unit->_nextInGroup = nullptr;
			}
		});
		_search.BeginRun();
		ForEachModule(_group, [this](ModuleEntity* module) {
			GetObjectSystemState()._currentModule = module;
			for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
				if (IsGroupable(unit))
					_search.Search(
						unit, [this](TranslationUnitEntity* node, std::vector<TranslationUnitEntity*>& out) { Successors(node, out); },
						[this](std::vector<TranslationUnitEntity*>& component) { Emit(component); });
		});
	}

private:
	// Keeps the unit search inside this module group. Edges to other groups are dropped, because
	// the order of the module groups already settles them.
	Bool InGroup(const TranslationUnitEntity* unit) const
	{
		if (!IsGroupable(unit))
			return false;
		const ModuleEntity* module = unit->GetModule();
		return module && module->_searchIndex == _index * 2 && _group.Contains(module);
	}

	void Add(TranslationUnitEntity* unit, std::vector<TranslationUnitEntity*>& out) const
	{
		if (InGroup(unit))
			out.push_back(unit);
	}

	void Successors(TranslationUnitEntity* unit, std::vector<TranslationUnitEntity*>& out) const
	{
		for (const UnitEdge& edge : GetUnitEdges(unit))
			Add(const_cast<TranslationUnitEntity*>(edge._target), out);
	}

	void Emit(std::vector<TranslationUnitEntity*>& component)
	{
		// Taken before the new group is added, so it is the position the group is about to get.
		const Int index = Int(_group._unitGroups.size());
		TranslationUnitGroup& unitGroup = _group._unitGroups.emplace_back();
		// Popped newest first: the reverse is the order the search reached them.
		TranslationUnitEntity* next = nullptr;
		for (TranslationUnitEntity* unit : component)
		{
			unit->_groupIndex = index;
			// For a component popped as C, B, A the links become B to C and A to B, with C ending
			// the chain, and A is left as the first unit.
			unit->_nextInGroup = next;
			next = unit;
		}
		unitGroup._first = next;
	}

	ModuleDependencyGroup& _group;
	Int _index;
	ComponentSearch<TranslationUnitEntity> _search;
};

// One optional reference of the same kind and id is enough, even if the unit has others to the
// same target. References without an id never match.
Bool RefersOptionally(const TranslationUnitEntity* unit, Int32 kind, const char* id)
{
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		if (Int32(reference->_kind) == kind && reference->_id && id && strcmp(reference->_id, id) == 0 &&
			IsOptionalReference(unit, reference))
			return true;
	return false;
}

// The missing units and the initialisation of one unit group.
class UnitGroupRun
{
public:
	UnitGroupRun(Int moduleGroup, Int unitGroup) :
		_moduleGroup(moduleGroup), _unitGroup(unitGroup), _group(Groups()[size_t(moduleGroup)]._unitGroups[size_t(unitGroup)])
	{
	}

	// Has to run before InitializeUnits, which leaves out the units marked here. A unit is marked
	// for a missing unit in an earlier group or for a required reference that has no definition.
	void FindMissing()
	{
		_group._missing.clear();
		for (TranslationUnitEntity* unit = _group._first; unit; unit = unit->_nextInGroup)
		{
			// Emptied for each unit, because whether a missing target matters depends on that
			// unit's own optional references.
			_examined.clear();
			for (const UnitEdge& edge : GetUnitEdges(unit))
				ConsiderTarget(unit, edge._target);
			for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
				if (!reference->_definition && !IsSkipped(reference))
					ConsiderUnresolved(unit, reference);
		}
	}

	// Units of one group depend on each other in a circle, so the graph gives no order among them.
	// The extension-point unit therefore goes first and the object model's second, if they are in
	// this group, and the rest follow in chain order; the comparisons keep either from being
	// initialised twice.
	void InitializeUnits()
	{
		TranslationUnitEntity* extensionUnit = DefiningUnit(EXTENSION_POINT_INTERFACE);
		TranslationUnitEntity* objectModelUnit = initializationRoles._objectModelUnit;
		if (Contains(extensionUnit))
			InitializeUnit(extensionUnit);
		if (objectModelUnit != extensionUnit && Contains(objectModelUnit))
			InitializeUnit(objectModelUnit);
		for (TranslationUnitEntity* unit = _group._first; unit; unit = unit->_nextInGroup)
			if (unit != extensionUnit && unit != objectModelUnit)
				InitializeUnit(unit);
	}

	void CheckSystemUnit() const
	{
		TranslationUnitEntity* systemUnit = DefiningUnit(SYSTEM_INTERFACE);
		// Contains is true only for a non-empty chain, so the first unit can be read after it. A
		// system unit alone in its group passes.
		if (!Contains(systemUnit) || !_group._first->_nextInGroup)
			return;
		DebugOutput(OUTPUT_CRITICAL, "The dependency group of mysystem must consist of exactly this single file!", __LINE__, __FILE__);
		DebugOutput(OUTPUT_CRITICAL, "But it consists of:", __LINE__, __FILE__);
		for (const TranslationUnitEntity* unit = _group._first; unit; unit = unit->_nextInGroup)
			OutputAt(OUTPUT_CRITICAL, __LINE__, __FILE__, "  @", {IdText(unit->_id)});
		DebugOutput(OUTPUT_CRITICAL, "Check the #includes of mysystem.", __LINE__, __FILE__);
		StopAt(__LINE__, __FILE__, "Stop", {});
	}

private:
	Bool Contains(const TranslationUnitEntity* unit) const
	{
		if (!unit)
			return false;
		for (const TranslationUnitEntity* member = _group._first; member; member = member->_nextInGroup)
			if (member == unit)
				return true;
		return false;
	}

	// The unit group of a unit handled before this one, or null.
	TranslationUnitGroup* EarlierGroupOf(const TranslationUnitEntity* unit) const
	{
		TranslationUnitGroup* group = FindUnitGroup(unit);
		if (!group)
			return nullptr;
		// FindUnitGroup has already made sure that the unit has a module.
		const Int moduleGroup = unit->GetModule()->_searchIndex >> 1;
		// In module group 2, unit group 3, a target in unit group 2 of the same module group
		// passes, while 2/3, 2/4 and 3/0 give null: their missing sets are not final yet.
		if (moduleGroup > _moduleGroup || (moduleGroup == _moduleGroup && unit->_groupIndex >= _unitGroup))
			return nullptr;
		return group;
	}

	void ConsiderTarget(TranslationUnitEntity* unit, const TranslationUnitEntity* target)
	{
		TranslationUnitGroup* targetGroup = EarlierGroupOf(target);
		if (!targetGroup || targetGroup->_missing.empty())
			return;
		for (const TranslationUnitGroup* examined : _examined)
			if (examined == targetGroup)
				return;
		_examined.push_back(targetGroup);
		// Looks for one enabled definition of a missing unit that this unit does not refer to as
		// optional. The first one found marks the unit as missing too, so a failure spreads from
		// group to group along the edges; if there is none, the unit can still be initialised.
		for (const TranslationUnitEntity* missing = targetGroup->_first; missing; missing = missing->_nextInGroup)
		{
			if (!targetGroup->_missing.count(missing))
				continue;
			for (const EntityBase* definition = missing->_definitionsHead; definition; definition = definition->_next)
			{
				if ((LoadFlags(definition) & ENTITYFLAG::DISABLED) || RefersOptionally(unit, Int32(definition->_kind), IdText(definition->_id)))
					continue;
				OutputAt(OUTPUT_WARNING, __LINE__, __FILE__, "@: @ could not be initialized because @ is missing.",
					{UnitModuleText(unit), IdText(unit->_id), IdText(definition->_id)});
				_group._missing.insert(unit);
				// One missing definition settles the unit's state, so the rest of this target
				// group adds no more warnings.
				return;
			}
		}
	}

	void ConsiderUnresolved(TranslationUnitEntity* unit, const EntityReference* reference)
	{
		// A declaration with a fallback can do without a definition, so the reference does not
		// hold the unit back.
		if (reference->_declaration && (reference->_declaration->_flags & ENTITYFLAG::HAS_FALLBACK))
			return;
		if (RefersOptionally(unit, Int32(reference->_kind), reference->_id))
			return;
		// The unit is marked even when the reference has no id; only the warning needs one to
		// print.
		_group._missing.insert(unit);
		if (reference->_id)
			OutputAt(OUTPUT_WARNING, __LINE__, __FILE__, "@(@): Definition for @ is missing, did you forget the TARVO_REGISTER_XXX macro?",
				{UnitModuleText(unit), IdText(unit->_id), reference->_id});
	}

	void InitializeUnit(TranslationUnitEntity* unit)
	{
		// The reason was already reported when FindMissing marked the unit.
		if (_group._missing.count(unit))
			return;
		static const Id invalidCause("INVALID");
		// A unit that failed earlier is not initialised a second time, but it still enters the
		// missing set below so that its dependents are held back in this run as well.
		const Bool failedBefore = (LoadFlags(unit) & ENTITYFLAG::FAILED) != 0;
		const ErrorMarker error = failedBefore ? nullptr : ModuleInitialize(unit, &invalidCause);
		if (!error && !failedBefore)
			return;
		// Later groups see this through ConsiderTarget. The remaining units of the same group are
		// still tried, as FindMissing has already run for them.
		_group._missing.insert(unit);
		OutputAt(OUTPUT_WARNING, __LINE__, __FILE__, "@: @ could not be initialized.", {UnitModuleText(unit), IdText(unit->_id)});
		if (error)
			OutputAt(OUTPUT_WARNING, __LINE__, __FILE__, "@", {ErrorText(error)._text});
	}

	Int _moduleGroup;
	Int _unitGroup;
	TranslationUnitGroup& _group;
	std::vector<const TranslationUnitGroup*> _examined;
};

void TraceUnitGroup(const TranslationUnitGroup& group, Int index)
{
	char number[24];
	snprintf(number, sizeof(number), "%lld", static_cast<long long>(index));
	std::string line = std::string("Initializing translation unit group ") + number + " consisting of";
	for (const TranslationUnitEntity* unit = group._first; unit; unit = unit->_nextInGroup)
		line.append(" ").append(IdText(unit->_id));
	DebugOutput(OUTPUT_DIAGNOSTIC, line.c_str(), __LINE__, __FILE__);
}

void InitializeModuleGroup(Int index, Int& ordinal, Bool afterLoading, DependencyGraphWriter& graph)
{
	ModuleDependencyGroup& group = Groups()[size_t(index)];
	ObjectSystemState& state = GetObjectSystemState();
	// A group without a lead has at least one framework, because it was made from a non-empty
	// component.
	state._currentModule = group._lead ? group._lead : group._frameworks.front();
	// Stores the running number of the module's first unit group. If the first module group has
	// three unit groups, its modules get 0 and those of the next group get 3.
	ForEachModule(group, [ordinal](ModuleEntity* module) { module->_lowLink = ordinal; });
	graph.BeginModuleGroup(index);
	if (Traces(0))
		OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__,
			(state._currentModule->_flags & FLAGS::FRAMEWORK_MODULE) ? "Initializing framework @" : "Initializing module dependency group of @",
			{IdText(state._currentModule->_id)});
	for (Int unitGroup = 0; unitGroup < Int(group._unitGroups.size()); ++unitGroup)
	{
		state._currentGroup = unitGroup;
		if (Traces(1))
			TraceUnitGroup(group._unitGroups[size_t(unitGroup)], unitGroup);
		UnitGroupRun run(index, unitGroup);
		run.FindMissing();
		run.InitializeUnits();
		run.CheckSystemUnit();
		graph.WriteUnitGroup(index, unitGroup, ordinal);
		++ordinal;
	}
	graph.EndModuleGroup();
	// Reflection is registered only for the lead, after all its units have had their turn, and not
	// for the kernel module in a run after loading. An error is printed and the run goes on.
	if (group._lead && !(afterLoading && (group._lead->_flags & FLAGS::KERNEL_MODULE)))
		if (ErrorMarker error = registerModuleReflection(group._lead))
			OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Reflection registration of @ failed: @",
				{IdText(group._lead->_id), ErrorText(error)._text});
}

} // namespace

// Constant initialisation puts this in place before any dynamic initialiser runs, so values filled
// in during static initialisation are not overwritten.
constinit InitializationRoles initializationRoles{};
ErrorMarker (*registerModuleReflection)(ModuleEntity* module) = &RegisterModuleReflection;

Bool ModuleDependencyGroup::Contains(const ModuleEntity* module) const
{
	if (module == _lead)
		return true;
	for (const ModuleEntity* framework : _frameworks)
		if (framework == module)
			return true;
	return false;
}

Bool IsGroupableUnit(const TranslationUnitEntity* unit)
{
	return IsGroupable(unit);
}

std::vector<UnitEdge> GetUnitEdges(const TranslationUnitEntity* unit)
{
	std::vector<UnitEdge> edges;
	const TranslationUnitEntity* virtualInterfaces = &GetVirtualInterfacesUnit();
	// Together the two special edges form a chain from the object model's unit over the
	// virtual-interfaces unit to the extension-point unit, so unless a cycle joins them the last
	// is initialised first.
	if (unit == initializationRoles._objectModelUnit)
		edges.push_back({nullptr, virtualInterfaces});
	if (unit == virtualInterfaces)
	{
		if (const TranslationUnitEntity* extensionUnit = DefiningUnit(EXTENSION_POINT_INTERFACE))
			edges.push_back({nullptr, extensionUnit});
		// The references of the virtual-interfaces unit itself are not read; its only edge is the
		// special one.
		return edges;
	}
	// Unresolved references give no edge and are left to FindMissing. A definition without an
	// owner gives a null target, which InGroup and FindUnitGroup both turn away.
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		if (!IsSkipped(reference) && reference->_definition)
			edges.push_back({reference, OwnerOf(reference)});
	return edges;
}

TranslationUnitGroup* FindUnitGroup(const TranslationUnitEntity* unit)
{
	if (!IsGroupable(unit) || unit->_groupIndex < 0)
		return nullptr;
	const ModuleEntity* module = unit->GetModule();
	if (!module)
		return nullptr;
	const Int moduleGroup = module->_searchIndex >> 1;
	// Freeing the groups leaves the old numbers in modules and units, so the index is checked
	// against the present list, and Contains confirms that the module belongs to that group.
	if (moduleGroup < 0 || moduleGroup >= Int(Groups().size()) || !Groups()[size_t(moduleGroup)].Contains(module))
		return nullptr;
	auto& unitGroups = Groups()[size_t(moduleGroup)]._unitGroups;
	if (unit->_groupIndex >= Int(unitGroups.size()))
		return nullptr;
	return &unitGroups[size_t(unit->_groupIndex)];
}

const std::vector<ModuleDependencyGroup>& GetModuleDependencyGroups()
{
	return Groups();
}

void FreeModuleDependencyGroups()
{
	Groups().clear();
	// Clearing alone keeps the vector's capacity; this asks for that memory to be given back too.
	Groups().shrink_to_fit();
}

namespace
{

Bool RunInitialization(Bool afterLoading);

} // namespace

Bool InitializeRegisteredEntities(Bool afterLoading)
{
	// The lock is held for the whole run. It is recursive, so an initialiser called from here can
	// take it again on the same thread.
	const std::lock_guard<std::recursive_mutex> guard(GetKernelLock());
	try
	{
		return RunInitialization(afterLoading);
	}
	catch (const std::bad_alloc&)
	{
		// The groups and the search cannot grow: a structural failure.
		return false;
	}
}

namespace
{

Bool RunInitialization(Bool afterLoading)
{
	GetObjectSystemState()._running = true;
	if (Traces(0))
		DebugOutput(OUTPUT_DIAGNOSTIC, "Initializing registered entities", __LINE__, __FILE__);

	const ModuleList modules = GetModuleList();
	// All modules are reset before the first search, because a search that starts at one module
	// can reach others further down the list.
	for (Int i = 0; i < modules._count; ++i)
	{
		modules._modules[i]->_searchIndex = -2;
		modules._modules[i]->_lowLink = -1;
	}
	Groups().clear();
	ComponentSearch<ModuleEntity>& search = ModuleSearch();
	search.BeginRun();
	for (Int i = 0; i < modules._count; ++i)
		search.Search(modules._modules[i], &ModuleSuccessors, &EmitModuleGroup);

	// Every group is checked before any unit is initialised, so a structural failure ends the run
	// with no unit started.
	for (Int index = 0; index < Int(Groups().size()); ++index)
		if (!NumberGroup(Groups()[size_t(index)], index))
			return false;
	for (Int index = 0; index < Int(Groups().size()); ++index)
		UnitGrouping(Groups()[size_t(index)], index).Run();

	ClearFlags(&GetVirtualInterfacesUnit(), ENTITYFLAG::INITIALIZED);

	DependencyGraphWriter graph;
	graph.Open(g_writeDependencyGraph);
	// Counts unit groups across all module groups; InitializeModuleGroup advances it by reference.
	Int ordinal = 0;
	for (Int index = 0; index < Int(Groups().size()); ++index)
		InitializeModuleGroup(index, ordinal, afterLoading, graph);
	graph.Close();
	if (g_showExtensions)
		PrintExtensionPoints();
	return true;
}

} // namespace

} // namespace tarvo
