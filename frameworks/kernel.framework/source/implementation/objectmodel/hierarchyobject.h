// The component behind "tarvo.HierarchyObjectClass": sibling and parent
// links, the branches of children and the owner value of one node.
#pragma once

#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/hierarchyobject.h"

namespace tarvo
{

// A branch's children: the first held by the parent, the last only pointed at.
struct HierarchyBranch
{
	HierarchyObject* _first = nullptr;
	HierarchyObject* _last = nullptr;
};

using HierarchyBranchMap = HashMap<Data, HierarchyBranch, DataKeyHash, DataKeyEqual>;

// Strong references point down and forward only; _prev and _parent are back
// pointers.
struct HierarchyObjectComponent
{
	HierarchyObject* _self = nullptr;
	HierarchyObject* _next = nullptr;
	HierarchyBranchMap _branches{0.65};
	HierarchyObject* _prev = nullptr;
	HierarchyObject* _parent = nullptr;
	Data _owner;
	ObservableObject* _observableInsert = nullptr;
	ObservableObject* _observableRemove = nullptr;
};

extern ComponentDefinition hierarchyObjectComponent;

} // namespace tarvo
