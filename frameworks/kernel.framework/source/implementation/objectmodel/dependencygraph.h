// The dependency graph file "depgraph.gml" in the current folder: module
// dependency groups, their translation-unit groups and the references
// between them as a directed GML graph for an editor that lays out
// hierarchic groups. Level 1 draws each unit group as one node, 2 also the
// units inside groups of several, 3 also the edges between units of
// different modules. A file that cannot be opened writes nothing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "implementation/objectmodel/registeredentities.h"

namespace tarvo
{

class DependencyGraphWriter
{
public:
	DependencyGraphWriter() = default;
	DependencyGraphWriter(const DependencyGraphWriter&) = delete;
	DependencyGraphWriter& operator=(const DependencyGraphWriter&) = delete;
	~DependencyGraphWriter() { Close(); }

	// Level 0 writes nothing.
	void Open(Int level);
	// The group's node; the edges of its modules' dependencies are kept for EndModuleGroup.
	void BeginModuleGroup(Int index);
	// After the unit group's units were initialised: its nodes, then its edges.
	void WriteUnitGroup(Int moduleGroup, Int unitGroup, Int ordinal);
	void EndModuleGroup();
	void Close();

private:
	void Write(const std::string& text);
	void AddModuleEdge(Int source, Int target);
	void AddUnitGroupEdges(Int moduleGroup, Int ordinal, const TranslationUnitEntity* unit, const TranslationUnitEntity* target);
	std::string Label(const TranslationUnitGroup& group, const TranslationUnitEntity* unit) const;

	FILE* _file = nullptr;
	Int _level = 0;
	std::string _moduleEdges;
	std::string _unitEdges;
};

} // namespace tarvo
