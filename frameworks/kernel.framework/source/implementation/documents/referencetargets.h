// What the writers of every format ask of a reference's target: whether
// nothing else can reach it, the object a weak slot designates now, and how
// the reference is written: in place, delayed, or under an index.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/countedblock.h"
#include "tarvo/datatype.h"
#include "tarvo/errorlocation.h"
#include "tarvo/hashmap.h"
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

// Notes a single object queued for a delayed content. A single object has
// one place in the document; queued again, the loop it lies on would queue
// it forever.
[[nodiscard]] inline ErrorMarker MarkDelayedSingle(HashMap<UInt, Bool>& singles, const void* object, const Char* where)
{
	Bool created = false;
	const auto added = singles.FindOrInsert(reinterpret_cast<UInt>(object), created);
	if (added._error)
		return added._error;
	if (!created)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Cycle in data at @", {where});
	return nullptr;
}

// An object met through a shared or weak reference: its index and
// whether its content is written (3), delayed (5) or not yet there (2).
struct ReferenceRecord
{
	UInt32 _index;
	UInt8 _state;
};

// How one reference is written: its target (null: as no reference), the
// REFERENCEKIND code and, unless the target is written without a record,
// its index.
struct ReferenceStep
{
	const void* _object;
	Bool _single;
	Bool _indexed;
	UInt8 _code;
	UInt32 _index;
};

// The step of the reference at value: the weak slot's or the word's target,
// after the writer's substitution; indices come from the writer's
// `_references` and `_referenceCount` unless the target is single or
// noReferences is set. WRITER::WEAK_WRITES_PENDING_CONTENT tells whether a
// weak reference met again writes a content not yet written.
template <typename WRITER>
[[nodiscard]] Result<ReferenceStep> StepReference(WRITER& writer, const MemberEntry& entry, const void* value, Bool noReferences)
{
	constexpr UInt32 LAST_INDEX = 0xFFFFFFFF;
	const auto illegalState = [](const char* message) {
		return Result<ReferenceStep>{MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {}), {}};
	};
	const DataType* type = entry._type;
	const Bool weak = (entry._flags & DESCRIBEFLAGS::WEAK_REFERENCE) != 0;
	const Bool delayed = (entry._flags & DESCRIBEFLAGS::DELAYED) != 0;
	ReferenceStep step{weak ? WeakTarget(type, value) : *static_cast<const void* const*>(value), false, false, REFERENCEKIND::NONE, 0};
	if (!step._object)
		return {nullptr, step};
	Bool delayAllowed = writer._delayAllowed;
	if (type->Has(VALUEKIND::OBJECT_REF) && writer._state.HasSubstitution())
	{
		const Result<void*> substituted = writer._state.Substitute(const_cast<void*>(step._object));
		if (substituted._error)
			return {substituted._error, {}};
		delayAllowed = delayAllowed && substituted._value == step._object;
		step._object = substituted._value;
		if (!step._object)
			return {nullptr, step};
	}
	// Judged on the object written: a substitute others share is no single one.
	step._single = !weak && IsSingleTarget(type, step._object);
	if (delayed && !delayAllowed)
		return illegalState("Reference was marked delayed, but must not be written delayed as it is part of a map/set or object substitution.");
	step._code = delayed ? REFERENCEKIND::DELAYED : REFERENCEKIND::HERE;
	if (step._single || noReferences)
		return {nullptr, step};
	step._indexed = true;
	if (auto* known = writer._references.Find(reinterpret_cast<UInt>(step._object)))
	{
		ReferenceRecord& record = known->GetValue();
		if (!delayAllowed && !weak && record._state == REFERENCEKIND::SHARED_DELAYED)
			return illegalState("Reference was written delayed, but later used as a key of a map/set.");
		if (record._state != REFERENCEKIND::BACK || (weak && !WRITER::WEAK_WRITES_PENDING_CONTENT))
			step._code = REFERENCEKIND::BACK;
		else
		{
			step._code = delayed ? REFERENCEKIND::SHARED_DELAYED : REFERENCEKIND::SHARED;
			// A weak reference leaves the content pending for a strong one.
			if (!weak)
				record._state = step._code;
		}
		step._index = record._index;
		return {nullptr, step};
	}
	if (writer._referenceCount == LAST_INDEX)
		return illegalState("File can only contain a total of 2 billion references.");
	step._code = weak ? REFERENCEKIND::BACK : delayed ? REFERENCEKIND::SHARED_DELAYED : REFERENCEKIND::SHARED;
	Bool created = false;
	const auto added = writer._references.FindOrInsert(reinterpret_cast<UInt>(step._object), created);
	if (added._error)
		return {added._error, {}};
	step._index = writer._referenceCount++;
	added._node->GetValue() = {step._index, step._code};
	return {nullptr, step};
}

} // namespace tarvo
