// Member lists: the member description of composite types and delegate
// signatures, with the index of each member's first leaf and the leaves.
#include <new>

#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/memberlist.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

// A type outside LEAF_KINDS, or a null type, is a single leaf itself. A type of those kinds
// contributes the leaves of its own member list, and none when that list is absent or empty.
Int LeafCount(const DataType* type)
{
	if (!type || !type->Has(LEAF_KINDS))
		return 1;
	const auto* own = static_cast<const MemberList*>(type->_members);
	return own && own->_leaves._count > 0 ? own->_leaves._count : 0;
}

template <typename T>
Bool Reserve(MemberListArray<T>& array, Int capacity)
{
	if (capacity <= array._capacity)
		return true;
	// The array is updated only after success, so a failed growth leaves its data and capacity as
	// they were.
	void* grown = systemMethodTable.Realloc(array._data, capacity * Int(sizeof(T)), TARVO_SOURCE_LOCATION);
	if (!grown)
		return false;
	array._data = static_cast<T*>(grown);
	array._capacity = capacity;
	return true;
}

// Half again the capacity plus one, in whole runs of 16 words.
Int GrownLeafCapacity(Int capacity)
{
	// Capacity 0 grows to 16, 16 to 32 (16 + 8 + 16 = 40, rounded down) and 32 to 64.
	return (capacity + capacity / 2 + 1 + 15) & ~Int(15);
}

} // namespace

MemberList* AllocMemberList(Int count)
{
	if (count < 0)
		return nullptr;
	// The members follow the list in one block. The zeroed memory also leaves both index arrays
	// empty, which Reserve relies on when it first grows them.
	auto* list = static_cast<MemberList*>(systemMethodTable.AllocClear(Int(sizeof(MemberList)) + count * Int(sizeof(Member)), TARVO_SOURCE_LOCATION));
	if (list)
		list->_count = count;
	return list;
}

// Needs the members' types in place, and the lists of composite members finalized, because their
// leaves are counted here. For a simple member followed by one with two leaves, _firstLeaf becomes
// 0, 1, 3.
Bool FinalizeMemberList(MemberList* list)
{
	if (!list)
		return false;
	const Int count = list->_count;
	// One entry more than there are members, so that the leaves of member i always run from entry
	// i up to entry i + 1, also for the last one.
	if (!Reserve(list->_firstLeaf, count + 1))
		return false;
	list->_firstLeaf._count = count + 1;
	list->_leaves._count = 0;
	const Member* members = list->GetMembers();
	for (Int i = 0; i < count; ++i)
	{
		list->_firstLeaf._data[i] = Int32(list->_leaves._count);
		const Int leaves = LeafCount(members[i]._type);
		for (Int j = 0; j < leaves; ++j)
		{
			MemberListArray<UInt>& words = list->_leaves;
			if (words._count == words._capacity && !Reserve(words, GrownLeafCapacity(words._capacity)))
				return false;
			// The upper half holds the leaf's index within its member, the lower half the member's
			// index; the second leaf of member 1 is 0x100000001.
			words._data[words._count++] = (UInt(j) << 32) | UInt(i);
		}
	}
	list->_firstLeaf._data[count] = Int32(list->_leaves._count);
	return true;
}

MemberList* CreateMemberListFromBlock(const ValueBlock& members)
{
	MemberList* list = AllocMemberList(members._count);
	if (!list)
		return nullptr;
	const auto* source = static_cast<const Member*>(members._first);
	Member* target = list->GetMembers();
	// The members are copy-constructed into raw zeroed memory; the source block keeps its own.
	// They must all exist before FinalizeMemberList reads their types.
	for (Int i = 0; i < members._count; ++i)
		new (&target[i]) Member(source[i]);
	if (!FinalizeMemberList(list))
	{
		MemberList::Free(list);
		return nullptr;
	}
	return list;
}

} // namespace tarvo
