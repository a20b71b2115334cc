/*
 * Writes the module groups, unit groups and their edges as GML text, one module group at a time.
 * Open starts the graph, BeginModuleGroup writes a group's node and gathers its module edges,
 * WriteUnitGroup follows for the unit groups inside it, EndModuleGroup writes the gathered edges,
 * and Close ends the graph. Two string buffers hold edges back until the nodes they start from are
 * written. Repeated edges are dropped through a _lastSource mark in the target group itself, which
 * works because the edges of one source are added in one stretch.
 */
#include "implementation/objectmodel/dependencygraph.h"

#include <cstdarg>
#include <algorithm>
#include <cstring>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/declarationresolution.h"
#include "implementation/objectmodel/initialization.h"

namespace tarvo
{

namespace
{

constexpr char FILE_NAME[] = "depgraph.gml";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The result holds at most 511 characters and longer text is cut off, so whole unit labels are
// joined to the result instead of being passed through it.
std::string Format(const char* format, ...)
{
	char buffer[512];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(buffer, sizeof(buffer), format, arguments);
	va_end(arguments);
	return buffer;
}

long long L(Int value)
{
	return static_cast<long long>(value);
}

// For ids printed in octal, which leaves the digits 8 and 9 free as marks: a leading 8 means a
// module group, and the first 9 separates a unit group from the member's decimal number. Index 10
// prints as 12, so unit group 10 is node 12, module group 10 is node 812, and the second unit of
// unit group 10 is node 1292. No two kinds of node can share an id.
unsigned long long O(Int value)
{
	return static_cast<unsigned long long>(value);
}

// Missing units win over the group's size. The values are printed with %X without padding, so a
// colour whose first digit is zero would come out too short.
UInt32 Colour(const TranslationUnitGroup& group)
{
	if (!group._missing.empty())
		return 0xFF0000;
	return group._first && group._first->_nextInGroup ? 0xFFA000 : 0xFFFFD0;
}

const ModuleDependencyGroup& ModuleGroup(Int index)
{
	return GetModuleDependencyGroups()[size_t(index)];
}

// The module group of a grouped unit.
Int ModuleGroupOf(const TranslationUnitEntity* unit)
{
	// Bit 0 of the search index is not part of the group index: 6 and 7 both give group 3.
	return unit->GetModule()->_searchIndex >> 1;
}

// The module's _lowLink is the base to which the unit group's index is added. The sum must equal
// the ordinal given to WriteUnitGroup for that group, or edges would name a node that does not
// exist.
Int OrdinalOf(const TranslationUnitEntity* unit)
{
	return unit->GetModule()->_lowLink + unit->_groupIndex;
}

// Number (from 1) of a unit inside its group, 0 when it is not in it.
Int NumberInGroup(const TranslationUnitGroup& group, const TranslationUnitEntity* unit)
{
	Int number = 1;
	for (const TranslationUnitEntity* member = group._first; member; member = member->_nextInGroup, ++number)
		if (member == unit)
			return number;
	return 0;
}

} // namespace

void DependencyGraphWriter::Open(Int level)
{
	Close();
	_level = level;
	if (level <= 0)
		return;
	// The "e" makes the file close on exec, so child processes do not inherit it.
	_file = fopen(FILE_NAME, "we");
	if (_file)
		Write("graph\n[\n\tdirected 1\n\thierarchic 1\n");
}

// Calling it again does nothing, so the destructor and Open can both call it whatever the state.
void DependencyGraphWriter::Close()
{
	if (!_file)
		return;
	Write("]\n");
	fclose(_file);
	_file = nullptr;
}

void DependencyGraphWriter::Write(const std::string& text)
{
	if (_file)
		fwrite(text.data(), 1, text.size(), _file);
}

// Edges from source 3 to 5, 7 and 5 again give two lines: the third finds 3 already marked in
// group 5. ModuleGroup returns const groups, hence the cast for setting the mark.
void DependencyGraphWriter::AddModuleEdge(Int source, Int target)
{
	auto& targetGroup = const_cast<ModuleDependencyGroup&>(ModuleGroup(target));
	if (target == source || targetGroup._lastSource == source)
		return;
	targetGroup._lastSource = source;
	_moduleEdges += Format("\tedge [ source 8%llo target 8%llo ]\n", O(source), O(target));
}

void DependencyGraphWriter::BeginModuleGroup(Int index)
{
	if (!_file)
		return;
	_moduleEdges.clear();
	const ModuleDependencyGroup& group = ModuleGroup(index);
	// A group without a lead must have at least one framework, since front() of an empty list is
	// undefined.
	const ModuleEntity* named = group._lead ? group._lead : group._frameworks.front();
	Write(Format("\tnode [ id 8%llo graphics [ type \"rectangle\" outline \"0\" fill \"#e0e0e0\" ] LabelGraphics [ text \"   %s\" anchor \"t\" ] "
				 "isGroup 1 ]\n",
		O(index), IdText(named->_id)));
	const auto addDependencies = [&](const ModuleEntity* module) {
		const ModuleDependencies dependencies = module->GetDependencies();
		for (Int i = 0; i < dependencies._count; ++i)
			if (const ModuleEntity* framework = module->FindModule(dependencies._ids[i]))
			{
				// The index counts only when it is in range and that group really contains the
				// framework; otherwise the dependency gets no edge.
				const Int target = framework->_searchIndex >> 1;
				if (target >= 0 && target < Int(GetModuleDependencyGroups().size()) && ModuleGroup(target).Contains(framework))
					AddModuleEdge(index, target);
			}
	};
	if (group._lead)
		addDependencies(group._lead);
	for (const ModuleEntity* framework : group._frameworks)
		addDependencies(framework);
}

// Comes after the group's WriteUnitGroup calls, because below level 3 these add module edges of
// their own.
void DependencyGraphWriter::EndModuleGroup()
{
	Write(_moduleEdges);
	_moduleEdges.clear();
}

std::string DependencyGraphWriter::Label(const TranslationUnitGroup& group, const TranslationUnitEntity* unit) const
{
	std::string label = IdText(unit->_id);
	if (group._missing.count(unit))
		label += " [MISSING]";
	for (const EntityBase* definition = unit->_definitionsHead; definition; definition = definition->_next)
		label += Format("\n    %s [%s]%s", IdText(definition->_id), GetEntityKindText(Int32(definition->_kind)),
			(LoadFlags(definition) & ENTITYFLAG::DISABLED) ? " [DISABLED]" : "");
	return label;
}

// Below level 3 an edge into another module group is drawn between the module groups instead.
// Targets in no group or in the unit's own group are left out here; WriteUnitGroup draws the edges
// inside a group.
void DependencyGraphWriter::AddUnitGroupEdges(Int moduleGroup, Int ordinal, const TranslationUnitEntity* unit, const TranslationUnitEntity* target)
{
	TranslationUnitGroup* targetGroup = FindUnitGroup(target);
	if (!targetGroup || targetGroup == FindUnitGroup(unit))
		return;
	const Int targetModuleGroup = ModuleGroupOf(target);
	if (_level < 3 && targetModuleGroup != moduleGroup)
	{
		AddModuleEdge(moduleGroup, targetModuleGroup);
		return;
	}
	if (targetGroup->_lastSource == ordinal)
		return;
	targetGroup->_lastSource = ordinal;
	std::string edge = Format("\tedge [ source %llo target %llo", O(ordinal), O(OrdinalOf(target)));
	std::string optional;
	// An unbound reference has no definition and so no owner to compare with the target group.
	for (const EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		if (reference->_definition && IsOptionalReference(unit, reference) && FindUnitGroup(reference->_definition->_owner) == targetGroup)
			optional += (optional.empty() ? "" : ", ") + std::string(IdText(reference->_definition->_id));
	if (!optional.empty())
		edge += " label \"Optional: " + optional + "\"";
	_unitEdges += edge + " ]\n";
}

void DependencyGraphWriter::WriteUnitGroup(Int moduleGroup, Int unitGroup, Int ordinal)
{
	if (!_file)
		return;
	const TranslationUnitGroup& group = ModuleGroup(moduleGroup)._unitGroups[size_t(unitGroup)];
	_unitEdges.clear();
	for (const TranslationUnitEntity* unit = group._first; unit; unit = unit->_nextInGroup)
		for (const UnitEdge& edge : GetUnitEdges(unit))
			AddUnitGroupEdges(moduleGroup, ordinal, unit, edge._target);

	// The group must have at least one unit, as its first is read without a check.
	if (!group._first->_nextInGroup || _level < 2)
	{
		std::string labels;
		for (const TranslationUnitEntity* unit = group._first; unit; unit = unit->_nextInGroup)
			labels += (unit == group._first ? "" : "\n") + Label(group, unit);
		Write(Format("\tnode [ id %llo gid 8%llo LabelGraphics [ text \"", O(ordinal), O(moduleGroup)) + labels +
			Format("\" alignment \"left\" ] graphics [ fill \"#%X\" ] ]\n", Colour(group)));
	}
	else
	{
		Write(Format("\tnode [ id %llo gid 8%llo graphics [ fill \"#%X\" ] isGroup 1 ]\n", O(ordinal), O(moduleGroup), Colour(group)));
		Int number = 1;
		for (const TranslationUnitEntity* unit = group._first; unit; unit = unit->_nextInGroup, ++number)
			Write(Format("\tnode [ id %llo9%lld gid %llo LabelGraphics [ text \"", O(ordinal), L(number), O(ordinal)) + Label(group, unit) +
				"\" alignment \"left\" ] ]\n");
		// Several references between the same two units give one edge; the pairs are numbers
		// within the group, starting at 1.
		std::vector<std::pair<Int, Int>> written;
		number = 1;
		for (const TranslationUnitEntity* unit = group._first; unit; unit = unit->_nextInGroup, ++number)
			for (const UnitEdge& edge : GetUnitEdges(unit))
			{
				const Int target = IsGroupableUnit(edge._target) ? NumberInGroup(group, edge._target) : 0;
				if (target == 0 || target == number)
					continue;
				const std::pair<Int, Int> pair{number, target};
				if (std::find(written.begin(), written.end(), pair) != written.end())
					continue;
				written.push_back(pair);
				Write(Format("\tedge [ source %llo9%lld target %llo9%lld ]\n", O(ordinal), L(number), O(ordinal), L(target)));
			}
	}
	Write(_unitEdges);
}

} // namespace tarvo
