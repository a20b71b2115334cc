// The library's requests for tuples, structures and marked variants, and the
// member offsets of a composite layout.
#include "implementation/datatypes/compositetypes.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// The empty Id repeated for every member of a tuple.
constinit const Id noName{};

// The stride of 0 makes each index read the same Id, so no array of count names is needed.
StridedKeyBlock<Id> Unnamed(Int count)
{
	return {&noName, count, 0};
}

} // namespace

DataTypeResult GetTupleTypeFromBlock(const ValueBlock& types)
{
	return GetOrCreateCompositeType({{types._first, types._count, Int(sizeof(const DataType*))}, Unnamed(types._count)}, nullptr, VALUEKIND::TUPLE);
}

// A null entry gives null before any type is requested; a failed request also shows only as a null
// type, without its error.
const DataType* GetTupleType(const ValueBlock& types)
{
	const auto* entries = static_cast<const DataType* const*>(types._first);
	for (Int i = 0; i < types._count; ++i)
		if (!entries[i])
			return nullptr;
	const DataTypeResult tuple = GetTupleTypeFromBlock(types);
	return tuple._type;
}

DataTypeResult GetTupleTypeFromArray(const ValueBlock& members)
{
	const auto* entries = static_cast<const Member*>(members._first);
	// The stride of one Member lets the request read the type fields in place, without copying
	// them out.
	const StridedKeyBlock<const DataType*> types{entries ? &entries->_type : nullptr, members._count, Int(sizeof(Member))};
	const DataTypeResult tuple = GetOrCreateCompositeType({types, Unnamed(members._count)}, nullptr, VALUEKIND::TUPLE);
	if (tuple._error)
		return tuple;
	// The unnamed tuple has to exist first, as it is handed to this request for the named type.
	return GetOrCreateCompositeType({types, {entries ? &entries->_name : nullptr, members._count, Int(sizeof(Member))}}, tuple._type, VALUEKIND::NAMED);
}

DataTypeResult GetStructTypeFromMembers(const DataType* type)
{
	// A type already marked is its own answer, so asking again with a result changes nothing.
	if (type && type->Has(VALUEKIND::MARKED))
		return {nullptr, type};
	const DataType* composite = type ? type->Strip() : nullptr;
	if (!composite || !composite->Has(VALUEKIND::TUPLE | VALUEKIND::NAMED) || !composite->_members)
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
					"Illegal argument: Condition type->GetValueKind() & (VALUEKIND::TUPLE | VALUEKIND::NAMED) not fulfilled. "),
			nullptr};
	const auto* list = static_cast<const MemberList*>(composite->_members);
	const Member* members = list->GetMembers();
	// The flags of the composite are kept and MARKED is added, so a tuple and a named structure
	// stay distinct once marked.
	return GetOrCreateCompositeType({{&members->_type, list->_count, Int(sizeof(Member))}, {&members->_name, list->_count, Int(sizeof(Member))}},
		composite, composite->_flags | VALUEKIND::MARKED);
}

// A type without a composite node gives null offsets and a count of 0, so a loop over the count
// reads nothing.
MemberOffsets GetMemberOffsets(const DataType* type)
{
	const CompositeNode* node = FindCompositeNode(type);
	if (!node)
		return {nullptr, 0};
	return {node->GetOffsets(), node->_memberCount};
}

} // namespace tarvo
