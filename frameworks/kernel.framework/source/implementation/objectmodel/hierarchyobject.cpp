// Hierarchy objects ("tarvo.HierarchyObjectClass"): insertion of free chains
// beside siblings and under parents, removal, owner values that follow a
// node's subtree, notifications of every ancestor, and clones of whole
// subtrees. Walks over siblings and subtrees are loops, and nodes that die
// while others are released join the outermost release's list, so neither a
// long chain nor a deep tree turns into stack depth.
#include "implementation/objectmodel/hierarchyobject.h"

#include <iterator>
#include <new>
#include <utility>

#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/observables/observable_impl.h"
#include "implementation/usedentities.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Besides the common lists: what its headers declare. The superclass and the
// observables' class and combiners start before the class is built.
constexpr UsedEntity USED_ENTITIES[] = {
	{false, "tarvo.ObservableCombinerRunAllComponent", "tarvo/observable"},
	{false, "tarvo.ObservableCombinerRunAllBoolOrComponent", "tarvo/observable"},
	{false, "tarvo.ObservableCombinerRunAllBoolUntilFalse", "tarvo/observable"},
	{false, "tarvo.ObservableCombinerRunAllBoolUntilTrue", "tarvo/observable"},
	{false, "tarvo.ObservableCombinerRunAllEnumFlagsOrComponent", "tarvo/observable"},
	{false, "tarvo.ObservableCombinerRunAllAggregateErrorsComponent", "tarvo/observable"},
	{false, "tarvo.FunctionBaseClass", "tarvo/observable"},
	{false, "tarvo.ObservableClass", "tarvo/observable"},
	{true, "tarvo.ObservableStaticInterface#1", "tarvo/observable"},
	{false, "tarvo.ObserverObjectClass", "tarvo/observerobject"},
	{false, "tarvo.HierarchyObjectClass", "tarvo/hierarchyobject"},
};

constinit CommonEntityReferences commonReferences{};
constinit EntityReference arrayReferences[std::size(ARRAY_FACTORY)]{};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceCommonEntities(commonReferences, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(arrayReferences, ARRAY_FACTORY, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

HierarchyObjectComponent* ComponentOf(void* data)
{
	return static_cast<HierarchyObjectComponent*>(data);
}

// The component of another node; null for a null node.
HierarchyObjectComponent* Of(const HierarchyObject* node)
{
	return TryFindComponentData<HierarchyObjectComponent>(node, &hierarchyObjectComponent);
}

HierarchyObject* NewReference(HierarchyObject* node)
{
	if (node)
		AddReference(node);
	return node;
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker IllegalPosition()
{
	return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Illegal position value.", {});
}

// Nodes released while another release is under way; null outside one.
thread_local BaseArray<HierarchyObject*>* pendingReleases = nullptr;

// Drops a reference. A node that dies releases its siblings and children
// through here, so they wait in the outermost call's list instead of nesting.
void ReleaseNode(HierarchyObject* node)
{
	if (pendingReleases)
	{
		// Out of memory the release nests after all.
		if (!pendingReleases->Append(node))
			ReleaseObjectRef(node);
		return;
	}
	BaseArray<HierarchyObject*> pending;
	pendingReleases = &pending;
	ReleaseObjectRef(node);
	for (Int count = pending.GetCount(); count > 0; count = pending.GetCount())
	{
		HierarchyObject* last = pending[count - 1];
		// Shrinking cannot fail.
		static_cast<void>(pending.Resize(count - 1));
		ReleaseObjectRef(last);
	}
	pendingReleases = nullptr;
}

HierarchyBranch* FindBranch(HierarchyObjectComponent* node, const ConstDataPtr& key)
{
	HierarchyBranchMap::Node* found = node->_branches.Find(key);
	return found ? &found->_value : nullptr;
}

HierarchyBranch* BranchWithFirst(HierarchyObjectComponent* parent, const HierarchyObject* child)
{
	for (auto& entry : parent->_branches)
		if (entry._value._first == child)
			return &entry._value;
	return nullptr;
}

HierarchyBranch* BranchWithLast(HierarchyObjectComponent* parent, const HierarchyObject* child)
{
	for (auto& entry : parent->_branches)
		if (entry._value._last == child)
			return &entry._value;
	return nullptr;
}

struct BranchResult
{
	ErrorMarker _error;
	HierarchyBranch* _branch;
};

// The record of the key, made with a copy of the key when there is none.
BranchResult FindOrMakeBranch(HierarchyObjectComponent* node, const ConstDataPtr& key)
{
	if (HierarchyBranch* branch = FindBranch(node, key))
		return {nullptr, branch};
	Data copy;
	if (key._type)
		if (ErrorMarker error = copy.Set(key._type, key._value))
			return {error, nullptr};
	Bool created = false;
	const HierarchyBranchMap::InsertResult inserted = node->_branches.FindOrInsert(std::move(copy), created);
	if (!inserted._node)
		return {OutOfMemory(), nullptr};
	return {nullptr, &inserted._node->_value};
}

ConstDataPtr KeyOf(const HierarchyBranchMap::Node& entry)
{
	return {entry.GetKey().GetType(), DataValue(entry.GetKey())};
}

// The first child of the first branch from it on that has children.
HierarchyObject* FirstChildFrom(HierarchyBranchMap& branches, HierarchyBranchMap::Iterator it)
{
	for (; it != branches.end(); ++it)
		if (it->_value._first)
			return it->_value._first;
	return nullptr;
}

// The first child of the branches after the one that ends with last.
HierarchyObject* FirstChildAfter(HierarchyObjectComponent* parent, const HierarchyObject* last)
{
	for (auto it = parent->_branches.begin(); it != parent->_branches.end(); ++it)
		if (it->_value._last == last)
			return FirstChildFrom(parent->_branches, ++it);
	return nullptr;
}

// Visits root and its subtree, parents before children, branches in map
// order; the first error ends the walk.
template <typename VISIT>
ErrorMarker WalkSubtree(HierarchyObjectComponent* root, VISIT&& visit)
{
	HierarchyObjectComponent* node = root;
	while (true)
	{
		if (ErrorMarker error = visit(node))
			return error;
		HierarchyObject* following = FirstChildFrom(node->_branches, node->_branches.begin());
		while (!following)
		{
			if (node == root)
				return nullptr;
			if (node->_next)
				following = node->_next;
			else
			{
				HierarchyObjectComponent* parent = Of(node->_parent);
				following = FirstChildAfter(parent, node->_self);
				node = parent;
			}
		}
		node = Of(following);
	}
}

// A subtree shares its root's owner, so a root without owner that stays
// without one has nothing below it to change.
ErrorMarker SetOwnerRecursive(HierarchyObjectComponent* root, const Data& owner)
{
	if (owner.IsEmpty() && root->_owner.IsEmpty())
		return nullptr;
	return WalkSubtree(root, [&owner](HierarchyObjectComponent* node) -> ErrorMarker {
		if (owner.IsEmpty())
		{
			node->_owner.Reset();
			return nullptr;
		}
		return CopyDataValue(node->_owner, owner);
	});
}

void ClearOwners(HierarchyObjectComponent* root)
{
	// Clearing cannot fail.
	static_cast<void>(SetOwnerRecursive(root, Data()));
}

void NotifyHierarchyChange(HierarchyObject* node, Bool removed)
{
	node->ParentChanged(removed);
	const DataType* interfaceType = hierarchyObjectInterfaceDeclaration._interfaceType;
	const DataType* referenceType = interfaceType ? GetStrongReferenceType(interfaceType) : nullptr;
	for (HierarchyObject* ancestor = Of(node)->_parent; ancestor; ancestor = Of(ancestor)->_parent)
	{
		ObservableObject* observable = removed ? ancestor->ObservableHierarchyRemove() : ancestor->ObservableHierarchyInsert();
		if (!observable)
			continue;
		const ConstDataPtr arguments[] = {{referenceType, &ancestor}, {referenceType, &node}};
		DataResult ignored;
		observable->Notify(ignored, {arguments, 2});
		ReleaseObjectRef(observable);
	}
}

// The last node along the next links, found through the interface.
HierarchyObject* ChainEnd(HierarchyObject* node)
{
	HierarchyObject* end = node;
	while (HierarchyObject* next = end->GetNext())
	{
		ReleaseObjectRef(next);
		end = next;
	}
	return end;
}

// Takes the run first .. stop (exclusive) that an insertion linked in out
// again: the neighbours are joined, and the run is the free chain it was,
// without parent or owner.
void DetachRun(HierarchyObjectComponent* first, HierarchyObject* stop, HierarchyObject* parentObject)
{
	HierarchyObjectComponent* last = first;
	while (last->_next != stop)
		last = Of(last->_next);
	HierarchyObject* const prev = first->_prev;
	HierarchyObjectComponent* const parent = Of(parentObject);
	HierarchyObject* after = std::exchange(last->_next, nullptr);
	HierarchyObject* held = nullptr;
	if (prev)
		held = std::exchange(Of(prev)->_next, std::exchange(after, nullptr));
	else if (HierarchyBranch* branch = parent ? BranchWithFirst(parent, first->_self) : nullptr)
		held = std::exchange(branch->_first, std::exchange(after, nullptr));
	if (stop)
		Of(stop)->_prev = prev;
	else if (HierarchyBranch* branch = parent ? BranchWithLast(parent, last->_self) : nullptr)
		branch->_last = prev;
	first->_prev = nullptr;
	for (HierarchyObjectComponent* node = first; node; node = Of(node->_next))
	{
		node->_parent = nullptr;
		ClearOwners(node);
	}
	// Beside a sibling without parent the run's end held the sibling.
	if (after)
		ReleaseNode(after);
	// The caller still holds the run's head.
	if (held)
		ReleaseNode(held);
}

// Gives the run first .. stop (exclusive), already linked in, its parent and
// owner, then tells the ancestors. A failed owner copy undoes the insertion;
// nobody has been told yet then.
ErrorMarker AttachChain(HierarchyObjectComponent* first, HierarchyObject* stop, HierarchyObject* parent, const Data& owner)
{
	for (HierarchyObjectComponent* node = first; node && node->_self != stop; node = Of(node->_next))
	{
		node->_parent = parent;
		if (ErrorMarker error = SetOwnerRecursive(node, owner))
		{
			DetachRun(first, stop, parent);
			return error;
		}
	}
	if (parent)
		for (HierarchyObjectComponent* node = first; node && node->_self != stop; node = Of(node->_next))
			NotifyHierarchyChange(node->_self, false);
	return nullptr;
}

Bool IsContained(const HierarchyObjectComponent* node)
{
	return node->_parent || node->_prev || !node->_owner.IsEmpty();
}

// Whether the target or one of its ancestors belongs to the free chain that
// self heads: only a chain's nodes are without parent, so it is the chain
// of the target's root.
Bool HeadsChainOf(const HierarchyObjectComponent* self, HierarchyObjectComponent* target)
{
	HierarchyObjectComponent* walk = target;
	while (walk->_parent)
		walk = Of(walk->_parent);
	while (walk->_prev)
		walk = Of(walk->_prev);
	return walk == self;
}

ErrorMarker CheckInsertion(HierarchyObjectComponent* self, HierarchyObject* relative)
{
	if (!relative)
		return MakeKernelError(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, "parent is nullptr.", {});
	HierarchyObjectComponent* other = Of(relative);
	if (!other)
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Object is no hierarchy object.", {});
	if (IsContained(self))
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Object already contained in hierarchy.", {});
	if (HeadsChainOf(self, other))
		return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
			"Object cannot be inserted into its own subtree or chain.", {});
	return nullptr;
}

ErrorMarker InsertAfter(void* data, HierarchyObject* prevObject)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	if (ErrorMarker error = CheckInsertion(self, prevObject))
		return error;
	HierarchyObjectComponent* prev = Of(prevObject);
	HierarchyObject* end = ChainEnd(self->_self);
	HierarchyObject* old = std::exchange(prev->_next, NewReference(self->_self));
	self->_prev = prevObject;
	if (old)
	{
		Of(old)->_prev = end;
		Of(end)->_next = old;
	}
	if (prev->_parent)
		if (HierarchyBranch* branch = BranchWithLast(Of(prev->_parent), prevObject))
			branch->_last = end;
	if (prev->_owner.IsEmpty() && !prev->_parent)
		return nullptr;
	return AttachChain(self, old, prev->_parent, prev->_owner);
}

ErrorMarker InsertBefore(void* data, HierarchyObject* nextObject)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	if (ErrorMarker error = CheckInsertion(self, nextObject))
		return error;
	HierarchyObjectComponent* next = Of(nextObject);
	if (next->_prev)
		return self->_self->InsertAfter(next->_prev);
	HierarchyObject* end = ChainEnd(self->_self);
	if (next->_parent)
	{
		HierarchyBranch* branch = BranchWithFirst(Of(next->_parent), nextObject);
		if (!branch)
		{
			// Nothing has been linked yet: the hierarchy stays as it was.
			TARVO_STOP("Stop");
			return nullptr;
		}
		next->_prev = end;
		Of(end)->_next = std::exchange(branch->_first, NewReference(self->_self));
		return AttachChain(self, nextObject, next->_parent, next->_owner);
	}
	next->_prev = end;
	Of(end)->_next = NewReference(nextObject);
	if (next->_owner.IsEmpty())
		return nullptr;
	return AttachChain(self, nextObject, nullptr, next->_owner);
}

// Makes this node's chain the children of a branch that has none.
ErrorMarker StartBranch(HierarchyObjectComponent* self, HierarchyObject* parentObject, const ConstDataPtr& key)
{
	HierarchyObjectComponent* parent = Of(parentObject);
	HierarchyObject* end = ChainEnd(self->_self);
	const BranchResult made = FindOrMakeBranch(parent, key);
	if (made._error)
		return made._error;
	made._branch->_first = NewReference(self->_self);
	made._branch->_last = end;
	return AttachChain(self, nullptr, parentObject, parent->_owner);
}

ErrorMarker InsertAsFirstChildOf(void* data, HierarchyObject* parent, const ConstDataPtr& branch)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	if (ErrorMarker error = CheckInsertion(self, parent))
		return error;
	if (HierarchyObject* first = parent->GetFirstChild(branch))
	{
		const ErrorMarker error = self->_self->InsertBefore(first);
		ReleaseObjectRef(first);
		return error;
	}
	return StartBranch(self, parent, branch);
}

ErrorMarker InsertAsLastChildOf(void* data, HierarchyObject* parent, const ConstDataPtr& branch)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	if (ErrorMarker error = CheckInsertion(self, parent))
		return error;
	HierarchyBranch* record = FindBranch(Of(parent), branch);
	if (record && record->_last)
		return self->_self->InsertAfter(record->_last);
	return StartBranch(self, parent, branch);
}

ErrorMarker InsertAsChildAt(void* data, HierarchyObject* parent, Int position, const ConstDataPtr& branch)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	if (position < 1)
		return IllegalPosition();
	if (position == 1)
		return self->_self->InsertAsFirstChildOf(parent, branch);
	if (!parent)
		return MakeKernelError(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, "parent is nullptr.", {});
	HierarchyObject* at = parent->GetFirstChild(branch);
	for (Int step = 0; at && step < position - 2; ++step)
	{
		HierarchyObject* next = at->GetNext();
		ReleaseObjectRef(at);
		at = next;
	}
	if (!at)
		return IllegalPosition();
	const ErrorMarker error = self->_self->InsertAfter(at);
	ReleaseObjectRef(at);
	return error;
}

ErrorMarker InsertChildAsFirst(void* data, HierarchyObject* child, const ConstDataPtr& branch)
{
	return child ? child->InsertAsFirstChildOf(ComponentOf(data)->_self, branch) : PrivateGetNullReturnError(0);
}

ErrorMarker InsertChildAsLast(void* data, HierarchyObject* child, const ConstDataPtr& branch)
{
	return child ? child->InsertAsLastChildOf(ComponentOf(data)->_self, branch) : PrivateGetNullReturnError(0);
}

ErrorMarker InsertChildAt(void* data, HierarchyObject* child, Int position, const ConstDataPtr& branch)
{
	return child ? child->InsertAsChildAt(ComponentOf(data)->_self, position, branch) : PrivateGetNullReturnError(0);
}

// From the last to the first, so the block keeps its order at the front.
ErrorMarker InsertChildrenAsFirst(void* data, const HierarchyObject::Children& children, const ConstDataPtr& branch)
{
	for (Int i = children._count; i-- > 0;)
		if (ErrorMarker error = InsertChildAsFirst(data, children._first[i], branch))
			return error;
	return nullptr;
}

ErrorMarker InsertChildrenAsLast(void* data, const HierarchyObject::Children& children, const ConstDataPtr& branch)
{
	for (Int i = 0; i < children._count; ++i)
		if (ErrorMarker error = InsertChildAsLast(data, children._first[i], branch))
			return error;
	return nullptr;
}

ErrorMarker InsertChildrenAt(void* data, const HierarchyObject::Children& children, Int position, const ConstDataPtr& branch)
{
	if (children._count <= 0)
		return nullptr;
	if (ErrorMarker error = InsertChildAt(data, children._first[0], position, branch))
		return error;
	for (Int i = 1; i < children._count; ++i)
	{
		HierarchyObject* child = children._first[i];
		if (!child)
			return PrivateGetNullReturnError(0);
		if (ErrorMarker error = child->InsertAfter(children._first[i - 1]))
			return error;
	}
	return nullptr;
}

HierarchyObject* Remove(void* data)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	NotifyHierarchyChange(self->_self, true);
	HierarchyObjectComponent* parent = Of(self->_parent);
	if (self->_next)
		Of(self->_next)->_prev = self->_prev;
	else if (HierarchyBranch* branch = parent ? BranchWithLast(parent, self->_self) : nullptr)
		branch->_last = self->_prev;
	HierarchyObject* next = std::exchange(self->_next, nullptr);
	HierarchyObject* result;
	if (self->_prev)
		result = std::exchange(Of(self->_prev)->_next, next);
	else if (HierarchyBranch* branch = parent ? BranchWithFirst(parent, self->_self) : nullptr)
		result = std::exchange(branch->_first, next);
	else
	{
		// A chain's head lets the rest of its chain go.
		if (next)
			ReleaseNode(next);
		result = NewReference(self->_self);
	}
	self->_prev = nullptr;
	self->_parent = nullptr;
	ClearOwners(self);
	return result;
}

HierarchyObject* RemoveChildren(void* data, const ConstDataPtr& key)
{
	HierarchyBranch* branch = FindBranch(ComponentOf(data), key);
	if (!branch)
		return nullptr;
	for (HierarchyObject* child = branch->_first; child; child = Of(child)->_next)
		NotifyHierarchyChange(child, true);
	for (HierarchyObjectComponent* child = Of(branch->_first); child; child = Of(child->_next))
	{
		child->_parent = nullptr;
		ClearOwners(child);
	}
	branch->_last = nullptr;
	return std::exchange(branch->_first, nullptr);
}

void RemoveAllChildren(void* data)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	for (auto& entry : self->_branches)
		if (HierarchyObject* chain = self->_self->RemoveChildren(KeyOf(entry)))
			ReleaseNode(chain);
}

ErrorMarker Replace(void* data, HierarchyObject* newObject)
{
	HierarchyObject* self = ComponentOf(data)->_self;
	if (!newObject)
		return PrivateGetNullReturnError(0);
	if (ErrorMarker error = newObject->InsertAfter(self))
		return error;
	BaseArray<ConstDataPtr> branches;
	if (ErrorMarker error = self->GetBranches(branches))
		return error;
	for (const ConstDataPtr& key : branches)
	{
		// A branch whose children are all gone has nothing to hand over.
		HierarchyObject* chain = self->RemoveChildren(key);
		if (!chain)
			continue;
		const ErrorMarker error = chain->InsertAsFirstChildOf(newObject, key);
		ReleaseNode(chain);
		if (error)
			return error;
	}
	if (HierarchyObject* removed = self->Remove())
		ReleaseNode(removed);
	return nullptr;
}

ErrorMarker GetOwner(void* data, Data& owner)
{
	return CopyDataValue(owner, ComponentOf(data)->_owner);
}

HierarchyObject* GetFirstChild(void* data, const ConstDataPtr& key)
{
	HierarchyBranch* branch = FindBranch(ComponentOf(data), key);
	return branch ? NewReference(branch->_first) : nullptr;
}

HierarchyObject* GetLastChild(void* data, const ConstDataPtr& key)
{
	HierarchyBranch* branch = FindBranch(ComponentOf(data), key);
	return branch ? NewReference(branch->_last) : nullptr;
}

HierarchyObject* GetChildAt(void* data, Int position, const ConstDataPtr& key)
{
	if (position < 1)
		return nullptr;
	HierarchyObject* at = ComponentOf(data)->_self->GetFirstChild(key);
	for (Int step = 1; at && step < position; ++step)
	{
		HierarchyObject* next = at->GetNext();
		ReleaseObjectRef(at);
		at = next;
	}
	return at;
}

ErrorMarker GetChildren(void* data, BaseArray<HierarchyObject*>& children, const ConstDataPtr& key)
{
	const Int before = children.GetCount();
	for (HierarchyObject* child = ComponentOf(data)->_self->GetFirstChild(key); child; child = child->GetNext())
	{
		if (!children.Append(child))
		{
			ReleaseObjectRef(child);
			for (Int i = before; i < children.GetCount(); ++i)
				ReleaseObjectRef(children[i]);
			// Shrinking cannot fail.
			static_cast<void>(children.Resize(before));
			return OutOfMemory();
		}
	}
	return nullptr;
}

ErrorMarker GetBranches(void* data, BaseArray<ConstDataPtr>& branches)
{
	const Int before = branches.GetCount();
	for (auto& entry : ComponentOf(data)->_branches)
	{
		if (!branches.Append(KeyOf(entry)))
		{
			// Shrinking cannot fail.
			static_cast<void>(branches.Resize(before));
			return OutOfMemory();
		}
	}
	return nullptr;
}

HierarchyObject* GetParent(void* data)
{
	return NewReference(ComponentOf(data)->_parent);
}

HierarchyObject* GetNext(void* data)
{
	return NewReference(ComponentOf(data)->_next);
}

HierarchyObject* GetPrev(void* data)
{
	return NewReference(ComponentOf(data)->_prev);
}

void ParentChanged(void*, Bool) {}

ObservableObject* ObservableHierarchyInsert(void* data)
{
	ObservableObject* observable = ComponentOf(data)->_observableInsert;
	if (observable)
		AddReference(observable);
	return observable;
}

ObservableObject* ObservableHierarchyRemove(void* data)
{
	ObservableObject* observable = ComponentOf(data)->_observableRemove;
	if (observable)
		AddReference(observable);
	return observable;
}

// Lets every branch's children go; a child held elsewhere leaves as a lone node.
void ReleaseChildren(HierarchyObjectComponent* self)
{
	for (auto& entry : self->_branches)
	{
		entry._value._last = nullptr;
		HierarchyObject* child = std::exchange(entry._value._first, nullptr);
		while (child)
		{
			HierarchyObjectComponent* node = Of(child);
			node->_parent = nullptr;
			node->_prev = nullptr;
			HierarchyObject* next = std::exchange(node->_next, nullptr);
			ReleaseNode(child);
			child = next;
		}
	}
}

void ConstructHierarchyObject(void* data)
{
	HierarchyObjectComponent* self = new (data) HierarchyObjectComponent();
	// A missing observable makes the initialisation fail.
	self->_observableInsert = NewRunAllObservable();
	self->_observableRemove = NewRunAllObservable();
}

ErrorMarker InitHierarchyObject(void* data)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	auto* owner = reinterpret_cast<ObserverObject*>(self->_self);
	if (ErrorMarker error = InitOwnedObservable(self->_observableInsert, owner, "ObservableHierarchyInsert"))
		return error;
	return InitOwnedObservable(self->_observableRemove, owner, "ObservableHierarchyRemove");
}

void FreeHierarchyObject(void* data)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	ReleaseChildren(self);
	EmptyOwnObservable(self->_observableInsert);
	EmptyOwnObservable(self->_observableRemove);
}

void DestructHierarchyObject(void* data)
{
	HierarchyObjectComponent* self = ComponentOf(data);
	for (ObservableObject** observable : {&self->_observableRemove, &self->_observableInsert})
		if (ObservableObject* held = std::exchange(*observable, nullptr))
			ReleaseObjectRef(held);
	self->_owner.Reset();
	ReleaseChildren(self);
	self->_branches.Reset();
	if (HierarchyObject* next = std::exchange(self->_next, nullptr))
	{
		// A sibling held elsewhere outlives this node: no link back to it.
		Of(next)->_prev = nullptr;
		ReleaseNode(next);
	}
	self->~HierarchyObjectComponent();
}

// A clone whose children are still to be cloned, and its original.
struct PendingClone
{
	HierarchyObjectComponent* _target;
	HierarchyObjectComponent* _source;
};

// Clones whose children wait while an outer clone is under way; null outside one.
thread_local BaseArray<PendingClone>* pendingClones = nullptr;

// Clones the source's children, in branch and chain order, as the target's.
ErrorMarker CloneChildren(HierarchyObjectComponent* target, HierarchyObjectComponent* source)
{
	for (auto& entry : source->_branches)
	{
		const BranchResult made = FindOrMakeBranch(target, KeyOf(entry));
		if (made._error)
			return made._error;
		for (HierarchyObject* child = entry._value._first; child; child = Of(child)->_next)
		{
			const CreatedObject clone = CloneObject(child);
			if (clone._error)
				return clone._error;
			auto* copy = static_cast<HierarchyObject*>(clone._object);
			AddReference(copy);
			HierarchyObjectComponent* node = Of(copy);
			node->_parent = target->_self;
			node->_prev = made._branch->_last;
			if (made._branch->_last)
				Of(made._branch->_last)->_next = copy;
			else
				made._branch->_first = copy;
			made._branch->_last = copy;
		}
	}
	return nullptr;
}

// The copy gets clones of the whole subtree; its own links, owner and
// observables stay. Clones made inside wait in the outermost copy's list.
ErrorMarker CopyHierarchyObject(void* destination, const void* source, Int offset)
{
	auto* target = reinterpret_cast<HierarchyObjectComponent*>(static_cast<char*>(destination) + offset);
	auto* origin = reinterpret_cast<HierarchyObjectComponent*>(const_cast<char*>(static_cast<const char*>(source)) + offset);
	ReleaseChildren(target);
	target->_branches.Reset();
	if (pendingClones)
		return pendingClones->Append(PendingClone{target, origin}) ? nullptr : OutOfMemory();
	BaseArray<PendingClone> pending;
	pendingClones = &pending;
	PendingClone next{target, origin};
	ErrorMarker error = nullptr;
	while (true)
	{
		error = CloneChildren(next._target, next._source);
		const Int count = pending.GetCount();
		if (error || count == 0)
			break;
		next = pending[count - 1];
		// Shrinking cannot fail.
		static_cast<void>(pending.Resize(count - 1));
	}
	pendingClones = nullptr;
	return error;
}

const MethodSlot hierarchyObjectMethods[] = {
	reinterpret_cast<MethodSlot>(&InsertBefore),
	reinterpret_cast<MethodSlot>(&InsertAfter),
	reinterpret_cast<MethodSlot>(&InsertAsFirstChildOf),
	reinterpret_cast<MethodSlot>(&InsertAsLastChildOf),
	reinterpret_cast<MethodSlot>(&InsertAsChildAt),
	reinterpret_cast<MethodSlot>(&InsertChildAsFirst),
	reinterpret_cast<MethodSlot>(&InsertChildAsLast),
	reinterpret_cast<MethodSlot>(&InsertChildAt),
	reinterpret_cast<MethodSlot>(&InsertChildrenAsFirst),
	reinterpret_cast<MethodSlot>(&InsertChildrenAsLast),
	reinterpret_cast<MethodSlot>(&InsertChildrenAt),
	reinterpret_cast<MethodSlot>(&Replace),
	reinterpret_cast<MethodSlot>(&Remove),
	reinterpret_cast<MethodSlot>(&RemoveChildren),
	reinterpret_cast<MethodSlot>(&RemoveAllChildren),
	reinterpret_cast<MethodSlot>(&GetOwner),
	reinterpret_cast<MethodSlot>(&GetFirstChild),
	reinterpret_cast<MethodSlot>(&GetLastChild),
	reinterpret_cast<MethodSlot>(&GetChildAt),
	reinterpret_cast<MethodSlot>(&GetChildren),
	reinterpret_cast<MethodSlot>(&GetBranches),
	reinterpret_cast<MethodSlot>(&GetParent),
	reinterpret_cast<MethodSlot>(&GetNext),
	reinterpret_cast<MethodSlot>(&GetPrev),
	reinterpret_cast<MethodSlot>(&ParentChanged),
	reinterpret_cast<MethodSlot>(&ObservableHierarchyInsert),
	reinterpret_cast<MethodSlot>(&ObservableHierarchyRemove),
};

static_assert(std::size(hierarchyObjectMethods) == 27);

const ComponentMethods hierarchyObjectBlock[] = {{&hierarchyObjectInterfaceDeclaration, hierarchyObjectMethods, 27}};

const ObjectInterfaceDeclaration* const hierarchyObjectInterfaces[] = {&hierarchyObjectInterfaceDeclaration};

} // namespace

ComponentDefinition hierarchyObjectComponent{};

namespace
{

ClassDefinition hierarchyObjectClassDefinition{};

const bool hierarchyObjectRegistered = [] {
	DefineKernelComponent(hierarchyObjectComponent, "tarvo.HierarchyObjectClass", &PRIVATE_TARVO_UNIT,
		{&ConstructHierarchyObject, &DestructHierarchyObject, &InitHierarchyObject, &FreeHierarchyObject, &CopyHierarchyObject},
		Int(sizeof(HierarchyObjectComponent)), Int(alignof(HierarchyObjectComponent)), hierarchyObjectInterfaces, hierarchyObjectBlock);
	DefineClass(hierarchyObjectClassDefinition, "tarvo.HierarchyObjectClass", &PRIVATE_TARVO_UNIT, 0, &hierarchyObjectComponent,
		&observerObjectClass);
	return true;
}();

} // namespace

} // namespace tarvo
