// The composite-type builder: key hash and equality, layout, value kinds and
// the name text of tuples, structures and marked variants.
#include "implementation/datatypes/compositetypes.h"

#include <cstring>
#include <new>

#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Promises that hold on a composite only when every member keeps them.
constexpr UInt MEMBER_PROMISES = VALUEKIND::ZERO_INIT | VALUEKIND::NO_DESTRUCT | VALUEKIND::BITWISE_COPY | VALUEKIND::BITWISE_EQUAL;

ErrorMarker OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// An Id may have no text at all; the empty string gives memcpy in WriteName a valid pointer even
// for a length of 0.
const char* TextOf(const Id& id)
{
	return id.GetCString() ? id.GetCString() : "";
}

UInt HashKey(const CompositeTypeKey& key)
{
	const Int count = key._types._count;
	UInt types = 0;
	for (Int i = 0; i < count; ++i)
		types = JoinTypeKey(types, MixTypeKey(key._types[i]));
	UInt names = 0;
	for (Int i = 0; i < count; ++i)
		names = JoinTypeKey(names, key._names[i].GetHashCode());
	// The hash covers just the types and names, the same things KeyEquals compares. Anything added
	// to one must be added to the other, or equal keys could miss their cached record.
	return names + (count > 0 ? types * 31 : 0);
}

Bool KeyEquals(const TypeCacheNode* cached, const CompositeTypeKey& key)
{
	// The cast relies on the composite caches holding CompositeNode entries only.
	const auto* node = static_cast<const CompositeNode*>(cached);
	// Comparing the counts first keeps the loop below within the key's blocks.
	if (node->_memberCount != key._types._count)
		return false;
	const Member* members = static_cast<const MemberList*>(node->_record._members)->GetMembers();
	for (Int i = 0; i < node->_memberCount; ++i)
		if (members[i]._type != key._types[i] || !(members[i]._name == key._names[i]))
			return false;
	return true;
}

// The name's length, or -1 when it would not fit in an Id.
Int NameLength(const CompositeTypeKey& key, UInt flags)
{
	const Bool named = (flags & VALUEKIND::NAMED) != 0;
	// Two brackets and the mark, then per member a comma after the first, the type name and, if
	// named, a blank and the name. Types a and bc named x and y give "(a x,bc y)": 2 + 3 + 5 = 10.
	// This sum must match what WriteName writes.
	Int length = 2 + ((flags & VALUEKIND::MARKED) ? 1 : 0);
	for (Int i = 0; i < key._types._count && length <= Id::MAX_LENGTH; ++i)
		length += (i > 0 ? 1 : 0) + key._types[i]->GetId().GetLength() + (named ? 1 + key._names[i].GetLength() : 0);
	return length <= Id::MAX_LENGTH ? length : -1;
}

// "(" the member types (each with a blank and its name in a structure)
// joined by "," ")", and "i" for a marked variant.
void WriteName(char* text, const CompositeTypeKey& key, UInt flags)
{
	char* at = text;
	auto put = [&at](const char* part, Int length) {
		memcpy(at, part, size_t(length));
		at += length;
	};
	*at++ = '(';
	for (Int i = 0; i < key._types._count; ++i)
	{
		if (i > 0)
			*at++ = ',';
		const Id& typeName = key._types[i]->GetId();
		put(TextOf(typeName), typeName.GetLength());
		if (flags & VALUEKIND::NAMED)
		{
			*at++ = ' ';
			put(TextOf(key._names[i]), key._names[i].GetLength());
		}
	}
	*at++ = ')';
	if (flags & VALUEKIND::MARKED)
		*at++ = 'i';
	*at = 0;
}

Int RoundUp(Int value, Int alignment)
{
	// Needs a positive alignment. For 8, a value of 9 gives 16 / 8 * 8 = 16, and 8 stays 8.
	return (value + alignment - 1) / alignment * alignment;
}

// Offsets in order, each at the previous end rounded up to its alignment;
// a size or alignment that is not positive counts as 1.
void LayOut(DataType& record, Int* offsets, const CompositeTypeKey& key)
{
	// Members of size 4, 8 and 1, each aligned to its size, get offsets 0, 8 and 16. The end is
	// then 17 and the alignment 8, which makes a size of 24.
	Int end = 0;
	Int alignment = 1;
	for (Int i = 0; i < key._types._count; ++i)
	{
		const DataType* type = key._types[i];
		const Int memberAlignment = type->_alignment > 0 ? type->_alignment : 1;
		const Int size = type->_size > 0 ? type->_size : 1;
		offsets[i] = RoundUp(end, memberAlignment);
		end = offsets[i] + size;
		if (memberAlignment > alignment)
			alignment = memberAlignment;
	}
	record._alignment = alignment;
	// The tail is padded so that in a row of values each one starts aligned. A composite without
	// members has size 0.
	record._size = key._types._count > 0 ? RoundUp(end, alignment) : 0;
}

// Byte comparison stands for equality only without gaps and without floats,
// whose equal values may differ in their bytes (0.0, -0.0) or be unequal (NaN).
UInt FlagsOf(const DataType& record, const CompositeTypeKey& key, UInt requested)
{
	// Starts with all promises granted and lets members take them away, so a composite without
	// members keeps them all.
	UInt flags = requested | MEMBER_PROMISES;
	Int plainSize = 0;
	for (Int i = 0; i < key._types._count; ++i)
	{
		const DataType* type = key._types[i];
		// Filling the mask with the other bits means a member can clear promises but cannot touch
		// the requested kinds.
		flags &= type->_flags | ~MEMBER_PROMISES;
		if (type->Has(VALUEKIND::FLOATING_POINT))
			flags &= ~VALUEKIND::BITWISE_EQUAL;
		plainSize += type->_size;
	}
	// Any padding makes the sizes differ: members of 4 and 8 bytes add up to 12 but are laid out
	// in 16. The gap bytes may hold anything, so memcmp could call equal values different.
	if (record._size != plainSize)
		flags &= ~VALUEKIND::BITWISE_EQUAL;
	flags |= VALUEKIND::OWNS_MEMBERS;
	if (record._size <= 8)
		flags |= VALUEKIND::BOX_INLINE;
	return flags;
}

// Takes a node apart in the reverse of BuildNode. The record was made by placement new inside the
// node's memory, so it needs an explicit destructor call before the memory is freed.
void DiscardNode(TypeCacheNode* node)
{
	node->_record.ReleaseOwnedData();
	node->_record._id.Reset();
	node->_record.~DataType();
	systemMethodTable.Free(node);
}

MemberList* NewMemberList(const CompositeTypeKey& key)
{
	MemberList* list = AllocMemberList(key._types._count);
	if (!list)
		return nullptr;
	Member* members = list->GetMembers();
	// The list's memory holds no constructed members yet, so each is built in place.
	for (Int i = 0; i < list->_count; ++i)
		new (&members[i]) Member{key._types[i], key._names[i]};
	if (!FinalizeMemberList(list))
	{
		MemberList::Free(list);
		return nullptr;
	}
	return list;
}

BuiltNode BuildNode(const CompositeTypeKey& key, const DataType* underlying, UInt flags)
{
	// Checked before anything is allocated; it also guarantees that WriteName stays inside the
	// fixed buffer below.
	const Int nameLength = NameLength(key, flags);
	if (nameLength < 0)
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "The name of a composite type is longer than 4095 characters."),
			nullptr};
	const Int count = key._types._count;
	// One block holds the node and, right behind it, one offset per member, which is where
	// GetOffsets looks.
	auto* node = static_cast<CompositeNode*>(systemMethodTable.AllocClear(Int(sizeof(CompositeNode)) + count * Int(sizeof(Int)), TARVO_SOURCE_LOCATION));
	if (!node)
		return {OutOfMemory(), nullptr};
	DataType& record = *new (&node->_record) DataType();
	node->_memberCount = count;
	char name[Id::MAX_LENGTH + 1];
	WriteName(name, key, flags);
	MemberList* members = NewMemberList(key);
	if (!members || !record._id.Init(name, true))
	{
		// The list is not attached to the record yet, so DiscardNode would not reach it and it is
		// freed here.
		if (members)
			MemberList::Free(members);
		DiscardNode(node);
		return {OutOfMemory(), nullptr};
	}
	// Must come before FlagsOf, which reads the finished size to find gaps and to decide on inline
	// boxes.
	LayOut(record, node->GetOffsets(), key);
	record._flags = FlagsOf(record, key, flags);
	record._underlying = underlying;
	record._members = members;
	// The composite functions go in first; the defaults then fill the slots left free.
	record._operations = GetCompositeOperations();
	record.InstallDefaultOperations();
	return {nullptr, node};
}

} // namespace

// Checks the key, picks a cache and looks the key up by HashKey and KeyEquals; BuildNode is handed
// over to make the record if none matches. The underlying type and flags are not part of the
// comparison, so a record found keeps those it was first built with.
DataTypeResult GetOrCreateCompositeType(const CompositeTypeKey& key, const DataType* underlying, UInt flags)
{
	if (key._types._count != key._names._count)
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
					"Illegal argument: Condition p.first.GetCount() == p.second.GetCount() not fulfilled. "),
			nullptr};
	// Hashing, naming and layout all go on to use the types, and the last two follow the pointers
	// without a test.
	for (Int i = 0; i < key._types._count; ++i)
		if (!key._types[i])
			return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Illegal argument: Condition p.first[i] not fulfilled. "), nullptr};
	// The key does not carry the mark, so in a shared cache a marked variant and its plain twin
	// would be taken for one another.
	TypeCache& cache = GetTypeCache((flags & VALUEKIND::MARKED) ? TYPECACHE::MARKED : TYPECACHE::COMPOSITE);
	return cache.GetOrCreate(
		HashKey(key), [&key](const TypeCacheNode* node) { return KeyEquals(node, key); },
		[&] { return BuildNode(key, underlying, flags); }, &DiscardNode);
}

const CompositeNode* FindCompositeNode(const DataType* type)
{
	// A same-layout type has no composite node of its own, so the search goes on with the type
	// beneath it.
	if (type && type->Has(VALUEKIND::SAME_LAYOUT))
		type = type->Strip() ? type->Strip()->_underlying : nullptr;
	type = type ? type->Strip() : nullptr;
	if (!type || !type->Has(VALUEKIND::TUPLE | VALUEKIND::NAMED) || !type->_members)
		return nullptr;
	// The record is embedded in its node, so the node, and with it the offsets, can be reached
	// from the record's address. This holds only for records made by BuildNode.
	return static_cast<const CompositeNode*>(TypeCacheNode::Of(type));
}

} // namespace tarvo
