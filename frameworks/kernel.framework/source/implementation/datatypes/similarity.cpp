// Similarity of types: whether a value of b may stand where a is asked for,
// by shape (members, element types, interface sets) rather than identity.
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/memberlist.h"
#include "tarvo/parametrictype.h"

namespace tarvo
{

namespace
{

constexpr UInt BIT37 = UInt(1) << 37;
constexpr UInt BIT38 = UInt(1) << 38;
constexpr UInt BIT47 = UInt(1) << 47;
// Kinds compared member by member when both types have one of them.
constexpr UInt MEMBER_KINDS = 0x1be000020000;
constexpr UInt BIT38_PARTNERS = 0x60001fe000000000;
constexpr UInt STRUCTURE_MARKED = VALUEKIND::NAMED | VALUEKIND::MARKED;
constexpr UInt ARITHMETIC = VALUEKIND::GENERIC_ARITHMETIC | VALUEKIND::INTEGRAL | VALUEKIND::FLOATING_POINT;
// Kinds whose element types decide.
constexpr UInt ELEMENT_KINDS = 0x4000001e000000;

// The identity test also lets two null types match, which IsSimilar alone would refuse.
Bool SameOrSimilar(const DataType* a, const DataType* b, Int32 mode)
{
	return a == b || IsSimilar(a, b, mode);
}

// Every definition of a's set in b's, in order: both are sorted by id.
Bool ContainsSet(const DataType* a, const DataType* b)
{
	const auto* wanted = static_cast<const void* const*>(a->_members);
	const auto* offered = static_cast<const void* const*>(b->_members);
	if (!wanted)
		return true;
	// A missing offered set counts as empty, so it satisfies only an empty wanted set.
	if (!offered)
		return !*wanted;
	// One pass is enough because of the common order: with A, C wanted and A, B, C offered, B is
	// skipped and C matches.
	for (; *wanted; ++wanted)
	{
		while (*offered && *offered != *wanted)
			++offered;
		if (!*offered)
			return false;
		++offered;
	}
	return true;
}

// With match 2 each member of a is looked up in b by name, and b may have more. Otherwise the
// counts must agree and members pair by position, with names compared for 0 and ignored for 1.
// Member types are compared under mode, not match, so a match relaxed by the caller does not reach
// nested types.
Bool SimilarMembers(const DataType* a, const DataType* b, Int32 match, Int32 mode)
{
	if ((a->_flags | b->_flags) & BIT47)
		return true;
	const auto* listA = static_cast<const MemberList*>(a->_members);
	const auto* listB = static_cast<const MemberList*>(b->_members);
	const Int countA = listA ? listA->_count : 0;
	const Int countB = listB ? listB->_count : 0;
	if (match == 2)
	{
		if (countA == 0)
			return true;
		if (countB == 0)
			return false;
		for (Int i = 0; i < countA; ++i)
		{
			const Member& x = listA->GetMembers()[i];
			const Member* y = nullptr;
			for (Int j = 0; j < countB && !y; ++j)
				if (listB->GetMembers()[j]._name == x._name)
					y = &listB->GetMembers()[j];
			if (!y || !SameOrSimilar(x._type, y->_type, mode))
				return false;
		}
		return true;
	}
	if (countA != countB)
		return false;
	for (Int i = 0; i < countA; ++i)
	{
		const Member& x = listA->GetMembers()[i];
		const Member& y = listB->GetMembers()[i];
		if ((match == 0 && !(x._name == y._name)) || !SameOrSimilar(x._type, y._type, mode))
			return false;
	}
	return true;
}

} // namespace

Bool IsSimilar(const DataType* a, const DataType* b, Int32 mode)
{
	// Kept apart from mode because the tuple case below changes it for this level only.
	Int32 match = mode;
	while (a && b)
	{
		if (a->Has(VALUEKIND::OPAQUE_QUALIFIED))
			a = a->_underlying;
		if (b->Has(VALUEKIND::OPAQUE_QUALIFIED))
			b = b->_underlying;
		if (!a || !b)
			return false;
		// Const may be added but not dropped: a const a takes a const or plain b, while a plain a
		// refuses a const b. Element types meet the same rule on their own pass.
		if (a->Has(VALUEKIND::CONST_QUALIFIED))
		{
			a = a->_underlying;
			if (b->Has(VALUEKIND::CONST_QUALIFIED))
				b = b->_underlying;
		}
		else if (b->Has(VALUEKIND::CONST_QUALIFIED))
			return false;
		if (!a || !b)
			return false;
		// Comes after the const test, so even a generic a refuses a const b unless it is const
		// itself.
		if (a == b || a->Has(VALUEKIND::GENERIC))
			return true;
		if (a->Has(VALUEKIND::GENERIC_ARITHMETIC))
			return b->Has(ARITHMETIC);
		if (a->Has(VALUEKIND::OBJECT_INTERFACES) && b->Has(VALUEKIND::OBJECT_INTERFACES))
			return ContainsSet(a, b);
		if (a->Has(VALUEKIND::TUPLE | VALUEKIND::NAMED) && b->Has(VALUEKIND::SAME_LAYOUT))
		{
			b = b->_underlying;
			continue;
		}
		// A tuple has no names to compare, so b is taken one level down and its members are paired
		// by position, even when mode asked for lookup by name.
		if (a->Has(VALUEKIND::TUPLE) && b->Has(VALUEKIND::NAMED))
		{
			b = b->_underlying;
			match = 1;
			continue;
		}
		const UInt common = a->_flags & b->_flags;
		if ((common & MEMBER_KINDS) || (a->Has(BIT38) && (b->Has(BIT38_PARTNERS) || (b->_flags & STRUCTURE_MARKED) == STRUCTURE_MARKED)) ||
			(a->Has(BIT37) && b->Has(LEAF_KINDS)))
			return SimilarMembers(a, b, match, mode);
		if (common & ELEMENT_KINDS)
		{
			a = a->_underlying;
			b = b->_underlying;
			continue;
		}
		// Only two instances of the same parametric type get here, and that type decides.
		if (a->_parametricType && a->_parametricType == b->_parametricType)
			return a->_parametricType->IsSimilar(a, b);
		return false;
	}
	return false;
}

} // namespace tarvo
