// The operations of composite values: member by member through the member
// types, or one fill, copy or comparison of the bytes where every member
// promises it.
#include <cstring>

#include "implementation/datatypes/compositetypes.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/membertexts.h"
#include "tarvo/datatypefunctions.h"

namespace tarvo
{

namespace
{

// Carries out the operations of tuples and structures by handing each member to the table of its
// own type, at the offset stored for it. The layout comes from the composite node behind the type;
// a type without such a node yields no members, and the member loops then do nothing. Where the
// type's flags promise it, one memset, memmove or memcmp replaces the walk, so these functions are
// only as right as the flags the composite builder sets. The functions keep no state between
// calls.
struct Layout
{
	// The record that owns the member list; it can differ from the type asked about, which may be
	// qualified or merely share the layout.
	const DataType* _record;
	const Member* _members;
	// Byte offsets from the start of a value, parallel to _members.
	const Int* _offsets;
	Int _count;
};

Layout LayoutOf(const DataType* type)
{
	const CompositeNode* node = FindCompositeNode(type);
	if (!node)
		return {nullptr, nullptr, nullptr, 0};
	return {&node->_record, static_cast<const MemberList*>(node->_record._members)->GetMembers(), node->GetOffsets(), node->_memberCount};
}

template <typename V>
V* At(V* values, Int offset)
{
	using Byte = std::conditional_t<std::is_const_v<V>, const char, char>;
	// Stepping through a char type makes the offset count bytes, and the constness of the values
	// carries over to the member address.
	return static_cast<Byte*>(values) + offset;
}

// Calls visit(member type, offset of the member in value v) for every member of count values.
template <typename VISIT>
void ForEachMember(const DataType* type, Int count, VISIT&& visit)
{
	const Layout layout = LayoutOf(type);
	// Value by value, members in their order: with a size of 16 and offsets 0 and 8, value 1 has
	// its members at bytes 16 and 24.
	for (Int v = 0; v < count; ++v)
		for (Int i = 0; i < layout._count; ++i)
			visit(layout._members[i]._type, v * type->_size + layout._offsets[i]);
}

void Construct(const DataType* type, void* values, Int count)
{
	if (count <= 0)
		return;
	if (type->Has(VALUEKIND::ZERO_INIT))
	{
		// The flag holds only if every member accepts zero bytes as its constructed state, so one
		// fill does for all values, gaps included.
		memset(values, 0, size_t(count * type->_size));
		return;
	}
	ForEachMember(type, count, [values](const DataType* member, Int offset) { member->_operations.Construct(member, At(values, offset), 1); });
}

void Destruct(const DataType* type, void* values, Int count)
{
	// With the flag set no member has anything to destruct, so the walk is saved.
	if (count <= 0 || type->Has(VALUEKIND::NO_DESTRUCT))
		return;
	ForEachMember(type, count, [values](const DataType* member, Int offset) { member->_operations.Destruct(member, At(values, offset), 1); });
}

void MoveConstruct(const DataType* type, void* dst, void* src, Int count)
{
	if (count <= 0)
		return;
	if (type->Has(VALUEKIND::BITWISE_COPY))
	{
		if (dst && src)
			memmove(dst, src, size_t(count * type->_size));
		return;
	}
	ForEachMember(type, count, [dst, src](const DataType* member, Int offset) {
		member->_operations.MoveConstruct(member, At(dst, offset), At(src, offset), 1);
	});
}

void MoveFrom(const DataType* type, void* dst, void* src, Int count)
{
	// A move onto itself must not reach the members, whose MoveFrom would get the same address
	// twice.
	if (count <= 0 || dst == src)
		return;
	if (type->Has(VALUEKIND::BITWISE_COPY))
	{
		memmove(dst, src, size_t(count * type->_size));
		return;
	}
	ForEachMember(type, count, [dst, src](const DataType* member, Int offset) {
		member->_operations.MoveFrom(member, At(dst, offset), At(src, offset), 1);
	});
}

ErrorMarker CopyFrom(const DataType* type, void* dst, const void* src, Int count)
{
	if (count <= 0 || dst == src)
		return nullptr;
	if (type->Has(VALUEKIND::BITWISE_COPY))
	{
		memmove(dst, src, size_t(count * type->_size));
		return nullptr;
	}
	// The loop is written out because ForEachMember has no way to stop at the first error.
	const Layout layout = LayoutOf(type);
	for (Int v = 0; v < count; ++v)
		for (Int i = 0; i < layout._count; ++i)
		{
			const DataType* member = layout._members[i]._type;
			const Int offset = v * type->_size + layout._offsets[i];
			// Members copied before the failure keep their new values; nothing is rolled back.
			if (ErrorMarker error = member->_operations.CopyFrom(member, At(dst, offset), At(src, offset), 1))
				return error;
		}
	return nullptr;
}

String*& ToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format)
{
	const Layout layout = LayoutOf(type);
	// The texts are pulled part by part: the callback pairs a member's type with its address in
	// the value.
	return WritePartTexts(out, layout._count, format, [&](Int i) {
		return ConstDataPtr{layout._members[i]._type, At(value, layout._offsets[i])};
	});
}

Bool IsEqual(const DataType* type, const void* a, const void* b, Int32 mode)
{
	if (a == b)
		return true;
	// The builder drops this flag for composites with gaps or floats, so memcmp sees nothing but
	// member bytes whose equality is byte equality.
	if (type->Has(VALUEKIND::BITWISE_EQUAL))
		return memcmp(a, b, size_t(type->_size)) == 0;
	const Layout layout = LayoutOf(type);
	for (Int i = 0; i < layout._count; ++i)
	{
		const DataType* member = layout._members[i]._type;
		if (!member->_operations.IsEqual(member, At(a, layout._offsets[i]), At(b, layout._offsets[i]), mode))
			return false;
	}
	return true;
}

// The first member that differs decides. There is no byte shortcut even for bitwise-equal types,
// since byte order is not value order: on a little-endian machine 256 is stored as 00 01 and would
// sort before 1, stored as 01 00.
Int32 Compare(const DataType* type, const void* a, const void* b)
{
	if (a == b)
		return 0;
	const Layout layout = LayoutOf(type);
	for (Int i = 0; i < layout._count; ++i)
	{
		const DataType* member = layout._members[i]._type;
		if (const Int32 order = member->_operations.Compare(member, At(a, layout._offsets[i]), At(b, layout._offsets[i])))
			return order;
	}
	return 0;
}

UInt GetHashCode(const DataType* type, const void* value)
{
	UInt hash = 0;
	ForEachMember(type, 1, [value, &hash](const DataType* member, Int offset) {
		// Member hashes 2 and 3 give 2 * 32 + 3 = 67. Bytes are never hashed directly, and a
		// composite without members hashes to 0.
		hash = hash * 32 + member->_operations.GetHashCode(member, At(value, offset));
	});
	return hash;
}

// Members by their own names in a structure, by "_<index>" otherwise.
ErrorMarker DescribeIO(const DataType* type, DataSerializer* stream)
{
	const Layout layout = LayoutOf(type);
	// Asked of the record found, not of the type passed in, so a type that shares a structure's
	// layout also uses its member names.
	const Bool named = layout._record && layout._record->Has(VALUEKIND::NAMED);
	for (Int i = 0; i < layout._count; ++i)
	{
		const Id* name = named ? &layout._members[i]._name : GetMemberName(i);
		const char* text = name && name->GetCString() ? name->GetCString() : "";
		// Only names, types and offsets go to the stream; no value is involved. The first error
		// ends the description.
		if (ErrorMarker error = DescribeElementAt(stream, text, layout._members[i]._type, layout._offsets[i]))
			return error;
	}
	return nullptr;
}

// The reference counts, Create, ParseResourceTag and the box slots are the defaults.
constexpr DataTypeOperations MakeOperations()
{
	DataTypeOperations operations{};
	operations.Construct = &Construct;
	operations.Destruct = &Destruct;
	operations.MoveConstruct = &MoveConstruct;
	operations.MoveFrom = &MoveFrom;
	operations.CopyFrom = &CopyFrom;
	operations.ToString = &ToString;
	operations.IsEqual = &IsEqual;
	operations.Compare = &Compare;
	operations.GetHashCode = &GetHashCode;
	operations.DescribeIO = &DescribeIO;
	return operations;
}

// Being constexpr, the table is ready before any dynamic initialisation runs, so types may be
// built that early.
constexpr DataTypeOperations COMPOSITE_OPERATIONS = MakeOperations();

} // namespace

const DataTypeOperations& GetCompositeOperations()
{
	return COMPOSITE_OPERATIONS;
}

} // namespace tarvo
