// What the writers of every format ask of a reference's target: whether
// nothing else can reach it, and the object a weak slot designates now.
#pragma once

#include "tarvo/countedblock.h"
#include "tarvo/datatype.h"
#include "tarvo/objectbase.h"
#include "tarvo/weakrefservices.h"

namespace tarvo
{

// Whether nothing but this strong reference can reach the object. A unique
// reference is its object's only owner; a plain pointer may share its
// target with any other, so it is never single.
inline Bool IsSingleTarget(const DataType* type, const void* object)
{
	constexpr UInt COUNTED_KINDS = VALUEKIND::STRONG_REFERENCE | VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE;
	if (type->Has(VALUEKIND::UNIQUE_REFERENCE))
		return true;
	if (!type->Has(COUNTED_KINDS | VALUEKIND::OBJECT_REF))
		return false;
	const UInt count = CountedBlockHeader::Of(object)->Count().load() & ~CountedBlockHeader::FLAG_BITS;
	return count <= CountedBlockHeader::COUNT_STEP && !HasWeakReferences(object);
}

// The object a weak slot designates now. Only its address is used: the
// hold the lookup took goes back at once.
inline const void* WeakTarget(const DataType* type, const void* slot)
{
	void* const target = WeakRef::Get(static_cast<const WeakRefSlot*>(slot));
	if (target)
	{
		void* held = target;
		if (type->Has(VALUEKIND::OBJECT_REF))
			ReleaseObjectRef(held);
		else
			type->_operations.Destruct(type, &held, 1);
	}
	return target;
}

} // namespace tarvo
