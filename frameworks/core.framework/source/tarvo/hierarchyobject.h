// Hierarchy objects ("tarvo.HierarchyObjectClass"): observer objects that sit
// in a tree, with ordered children filed under branch keys of any data type.
// Every node announces insertions into and removals from the subtree below it
// through two observables of its own.
//
// A hierarchy takes no lock: one thread at a time changes it, and observers
// hear about a change on that thread.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/data.h"
#include "tarvo/observerobject.h"

namespace tarvo
{

// "tarvo.HierarchyObjectInterface#1". A branch is a typed key reference (a
// null type is the empty key); child positions count from 1. Results that are
// hierarchy objects are new strong references, released by the caller.
class HierarchyObject
{
public:
	enum METHOD : Int
	{
		INSERT_BEFORE = 0,
		INSERT_AFTER = 1,
		INSERT_AS_FIRST_CHILD_OF = 2,
		INSERT_AS_LAST_CHILD_OF = 3,
		INSERT_AS_CHILD_AT = 4,
		INSERT_CHILD_AS_FIRST = 5,
		INSERT_CHILD_AS_LAST = 6,
		INSERT_CHILD_AT = 7,
		INSERT_CHILDREN_AS_FIRST = 8,
		INSERT_CHILDREN_AS_LAST = 9,
		INSERT_CHILDREN_AT = 10,
		REPLACE = 11,
		REMOVE = 12,
		REMOVE_CHILDREN = 13,
		REMOVE_ALL_CHILDREN = 14,
		GET_OWNER = 15,
		GET_FIRST_CHILD = 16,
		GET_LAST_CHILD = 17,
		GET_CHILD_AT = 18,
		GET_CHILDREN = 19,
		GET_BRANCHES = 20,
		GET_PARENT = 21,
		GET_NEXT = 22,
		GET_PREV = 23,
		PARENT_CHANGED = 24,
		OBSERVABLE_HIERARCHY_INSERT = 25,
		OBSERVABLE_HIERARCHY_REMOVE = 26,
	};

	// The nodes of a block of children, in order.
	struct Children
	{
		HierarchyObject* const* _first;
		Int _count;
	};

	using RelativeMethod = ErrorMarker (*)(void* self, HierarchyObject* relative);
	using BranchMethod = ErrorMarker (*)(void* self, HierarchyObject* relative, const ConstDataPtr& branch);
	using PositionMethod = ErrorMarker (*)(void* self, HierarchyObject* relative, Int position, const ConstDataPtr& branch);
	using ChildrenMethod = ErrorMarker (*)(void* self, const Children& children, const ConstDataPtr& branch);
	using ChildrenAtMethod = ErrorMarker (*)(void* self, const Children& children, Int position, const ConstDataPtr& branch);
	using RemoveMethod = HierarchyObject* (*)(void* self);
	using RemoveChildrenMethod = HierarchyObject* (*)(void* self, const ConstDataPtr& branch);
	using RemoveAllChildrenMethod = void (*)(void* self);
	using GetOwnerMethod = ErrorMarker (*)(void* self, Data& owner);
	using GetChildMethod = HierarchyObject* (*)(void* self, const ConstDataPtr& branch);
	using GetChildAtMethod = HierarchyObject* (*)(void* self, Int position, const ConstDataPtr& branch);
	using GetChildrenMethod = ErrorMarker (*)(void* self, BaseArray<HierarchyObject*>& children, const ConstDataPtr& branch);
	using GetBranchesMethod = ErrorMarker (*)(void* self, BaseArray<ConstDataPtr>& branches);
	using GetLinkMethod = HierarchyObject* (*)(void* self);
	using ParentChangedMethod = void (*)(void* self, Bool removed);
	using GetObservableMethod = ObservableObject* (*)(void* self);

	HierarchyObject() = delete;
	HierarchyObject(const HierarchyObject&) = delete;
	HierarchyObject& operator=(const HierarchyObject&) = delete;

	// Insertions move this node together with the free chain it heads.
	[[nodiscard]] ErrorMarker InsertBefore(HierarchyObject* next) { return Relative(INSERT_BEFORE, next); }
	[[nodiscard]] ErrorMarker InsertAfter(HierarchyObject* prev) { return Relative(INSERT_AFTER, prev); }
	[[nodiscard]] ErrorMarker InsertAsFirstChildOf(HierarchyObject* parent, const ConstDataPtr& branch)
	{
		return WithBranch(INSERT_AS_FIRST_CHILD_OF, parent, branch);
	}
	[[nodiscard]] ErrorMarker InsertAsLastChildOf(HierarchyObject* parent, const ConstDataPtr& branch)
	{
		return WithBranch(INSERT_AS_LAST_CHILD_OF, parent, branch);
	}
	[[nodiscard]] ErrorMarker InsertAsChildAt(HierarchyObject* parent, Int position, const ConstDataPtr& branch)
	{
		return AtPosition(INSERT_AS_CHILD_AT, parent, position, branch);
	}
	[[nodiscard]] ErrorMarker InsertChildAsFirst(HierarchyObject* child, const ConstDataPtr& branch)
	{
		return WithBranch(INSERT_CHILD_AS_FIRST, child, branch);
	}
	[[nodiscard]] ErrorMarker InsertChildAsLast(HierarchyObject* child, const ConstDataPtr& branch)
	{
		return WithBranch(INSERT_CHILD_AS_LAST, child, branch);
	}
	[[nodiscard]] ErrorMarker InsertChildAt(HierarchyObject* child, Int position, const ConstDataPtr& branch)
	{
		return AtPosition(INSERT_CHILD_AT, child, position, branch);
	}
	[[nodiscard]] ErrorMarker InsertChildrenAsFirst(const Children& children, const ConstDataPtr& branch)
	{
		return CallObjectFunction<ChildrenMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, INSERT_CHILDREN_AS_FIRST,
			PrivateGetNullReturnError(0), children, branch);
	}
	[[nodiscard]] ErrorMarker InsertChildrenAsLast(const Children& children, const ConstDataPtr& branch)
	{
		return CallObjectFunction<ChildrenMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, INSERT_CHILDREN_AS_LAST,
			PrivateGetNullReturnError(0), children, branch);
	}
	[[nodiscard]] ErrorMarker InsertChildrenAt(const Children& children, Int position, const ConstDataPtr& branch)
	{
		return CallObjectFunction<ChildrenAtMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, INSERT_CHILDREN_AT,
			PrivateGetNullReturnError(0), children, position, branch);
	}
	// Puts the new object in this node's place and hands it this node's children.
	[[nodiscard]] ErrorMarker Replace(HierarchyObject* newObject) { return Relative(REPLACE, newObject); }

	// The reference that held this node, now the caller's.
	HierarchyObject* Remove() { return Link(REMOVE); }
	// The head of the branch's children, now a free chain; null without such a branch.
	HierarchyObject* RemoveChildren(const ConstDataPtr& branch)
	{
		return CallObjectFunction<RemoveChildrenMethod, HierarchyObject*>(this, hierarchyObjectInterfaceDeclaration, REMOVE_CHILDREN, nullptr, branch);
	}
	void RemoveAllChildren() { CallObjectMethod<RemoveAllChildrenMethod>(this, hierarchyObjectInterfaceDeclaration, REMOVE_ALL_CHILDREN); }

	// A copy of the owner value (empty without owner).
	[[nodiscard]] ErrorMarker GetOwner(Data& owner)
	{
		return CallObjectFunction<GetOwnerMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, GET_OWNER, PrivateGetNullReturnError(0),
			owner);
	}
	HierarchyObject* GetFirstChild(const ConstDataPtr& branch) { return Child(GET_FIRST_CHILD, branch); }
	HierarchyObject* GetLastChild(const ConstDataPtr& branch) { return Child(GET_LAST_CHILD, branch); }
	HierarchyObject* GetChildAt(Int position, const ConstDataPtr& branch)
	{
		return CallObjectFunction<GetChildAtMethod, HierarchyObject*>(this, hierarchyObjectInterfaceDeclaration, GET_CHILD_AT, nullptr, position,
			branch);
	}
	// Appends new references to the branch's children in order.
	[[nodiscard]] ErrorMarker GetChildren(BaseArray<HierarchyObject*>& children, const ConstDataPtr& branch)
	{
		return CallObjectFunction<GetChildrenMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, GET_CHILDREN,
			PrivateGetNullReturnError(0), children, branch);
	}
	// Appends references to the stored branch keys; valid while this node lives.
	[[nodiscard]] ErrorMarker GetBranches(BaseArray<ConstDataPtr>& branches)
	{
		return CallObjectFunction<GetBranchesMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, GET_BRANCHES,
			PrivateGetNullReturnError(0), branches);
	}
	HierarchyObject* GetParent() { return Link(GET_PARENT); }
	HierarchyObject* GetNext() { return Link(GET_NEXT); }
	HierarchyObject* GetPrev() { return Link(GET_PREV); }
	// Called after an insertion under a parent (false) and as a removal starts (true).
	void ParentChanged(Bool removed) { CallObjectMethod<ParentChangedMethod>(this, hierarchyObjectInterfaceDeclaration, PARENT_CHANGED, removed); }
	// New references to the observables that hear about the subtree.
	ObservableObject* ObservableHierarchyInsert() { return Observable(OBSERVABLE_HIERARCHY_INSERT); }
	ObservableObject* ObservableHierarchyRemove() { return Observable(OBSERVABLE_HIERARCHY_REMOVE); }

private:
	ErrorMarker Relative(METHOD method, HierarchyObject* relative)
	{
		return CallObjectFunction<RelativeMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, method, PrivateGetNullReturnError(0),
			relative);
	}
	ErrorMarker WithBranch(METHOD method, HierarchyObject* relative, const ConstDataPtr& branch)
	{
		return CallObjectFunction<BranchMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, method, PrivateGetNullReturnError(0),
			relative, branch);
	}
	ErrorMarker AtPosition(METHOD method, HierarchyObject* relative, Int position, const ConstDataPtr& branch)
	{
		return CallObjectFunction<PositionMethod, ErrorMarker>(this, hierarchyObjectInterfaceDeclaration, method, PrivateGetNullReturnError(0),
			relative, position, branch);
	}
	HierarchyObject* Child(METHOD method, const ConstDataPtr& branch)
	{
		return CallObjectFunction<GetChildMethod, HierarchyObject*>(this, hierarchyObjectInterfaceDeclaration, method, nullptr, branch);
	}
	HierarchyObject* Link(METHOD method) { return CallObjectFunction<GetLinkMethod, HierarchyObject*>(this, hierarchyObjectInterfaceDeclaration, method, nullptr); }
	ObservableObject* Observable(METHOD method)
	{
		return CallObjectFunction<GetObservableMethod, ObservableObject*>(this, hierarchyObjectInterfaceDeclaration, method, nullptr);
	}
};

} // namespace tarvo
