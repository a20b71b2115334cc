// How the JSON and XML writer writes references: objects with one owner in
// place, shared and weakly referenced ones under an index, the class or
// type element, the object substitution and the delayed sections.
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/datawriter_json_impl.h"
#include "implementation/documents/referencetargets.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UInt32 LAST_INDEX = 0xFFFFFFFF;
// The states of a reference write: members in place without a record (1),
// index only (2), members in place (3), members delayed without a record
// (4), members delayed (5).
constexpr UInt8 IN_PLACE = 1;
constexpr UInt8 INDEX_ONLY = 2;
constexpr UInt8 SHARED = 3;
constexpr UInt8 DELAYED = 4;
constexpr UInt8 SHARED_DELAYED = 5;

ErrorMarker IllegalState(const char* message)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

const Char* IdText(const Id& id)
{
	return id.GetCString() ? id.GetCString() : "";
}

} // namespace

ErrorMarker TextWriter::QueueDelayed(MemberDescription* description, const void* object, Bool single, const Char* where)
{
	if (single)
	{
		// A single object has one place in the document; queued again, the
		// loop it lies on would queue it forever.
		Bool created = false;
		const auto added = _delayedSingles.FindOrInsert(reinterpret_cast<UInt>(object), created);
		if (added._error)
			return added._error;
		if (!created)
			return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Cycle in data at @", {where});
	}
	const DelayedItem item{description, object, where, _delayedPaths.GetCount(), _path.GetCount()};
	if (_delayedPaths.AppendCopies(_path.GetFirst(), _path.GetCount()) || !_delayedItems.Append(item))
		return OutOfMemory();
	return nullptr;
}

ErrorMarker TextWriter::WriteReference(const MemberEntry& entry, const void* value)
{
	const DataType* type = entry._type;
	const Bool weak = (entry._flags & DESCRIBEFLAGS::WEAK_REFERENCE) != 0;
	const Bool delayed = (entry._flags & DESCRIBEFLAGS::DELAYED) != 0;
	const Bool isObject = type->Has(VALUEKIND::OBJECT_REF);
	const void* object = weak ? WeakTarget(type, value) : *static_cast<const void* const*>(value);
	if (!object)
		return nullptr;
	Bool delayAllowed = _delayAllowed;
	if (isObject && _state.HasSubstitution())
	{
		const Result<void*> substituted = _state.Substitute(const_cast<void*>(object));
		if (substituted._error)
			return substituted._error;
		delayAllowed = delayAllowed && substituted._value == object;
		object = substituted._value;
		if (!object)
			return nullptr;
	}
	// Judged on the object written: a substitute others share is no single one.
	const Bool single = !weak && IsSingleTarget(type, object);
	if (delayed && !delayAllowed)
		return IllegalState(
			"Reference was marked delayed, but must not be written delayed as it is part of a map/set or object substitution.");
	UInt8 state = delayed ? DELAYED : IN_PLACE;
	if (!single && !_noReferences)
	{
		UInt32 index = 0;
		if (auto* known = _references.Find(reinterpret_cast<UInt>(object)))
		{
			ReferenceRecord& record = known->GetValue();
			if (!delayAllowed && !weak && record._state == SHARED_DELAYED)
				return IllegalState("Reference was written delayed, but later used as a key of a map/set.");
			if (record._state != INDEX_ONLY)
				state = INDEX_ONLY;
			else
			{
				state = delayed ? SHARED_DELAYED : SHARED;
				if (!weak)
					record._state = state;
			}
			index = record._index;
		}
		else
		{
			if (_referenceCount == LAST_INDEX)
				return IllegalState("File can only contain a total of 2 billion references.");
			state = weak ? INDEX_ONLY : delayed ? SHARED_DELAYED : SHARED;
			Bool created = false;
			const auto added = _references.FindOrInsert(reinterpret_cast<UInt>(object), created);
			if (added._error)
				return added._error;
			index = _referenceCount++;
			added._node->GetValue() = {index, state};
		}
		_value.Clear();
		Char digits[16];
		Int at = Int(sizeof(digits));
		do
		{
			digits[--at] = Char('0' + index % 10);
			index /= 10;
		} while (index);
		if (!_value.AppendAscii(digits + at, Int(sizeof(digits)) - at))
			return OutOfMemory();
		if (const ErrorMarker error = WriteElement("referenceIndex", ElementValue{_value.GetFirst(), _value.GetCount(), false}))
			return error;
		if (state == INDEX_ONLY)
			return nullptr;
	}
	MemberDescription* description = entry._description;
	const Char* where;
	if (isObject)
	{
		ClassImpl* cls = GetMTable(object)->_class;
		const Result<MemberDescription*> found = FindDescription({nullptr, cls});
		if (found._error)
			return found._error;
		description = found._value;
		where = IdText(classInterfaceTable.GetId(cls));
		_scratch.Clear();
		if (!_scratch.AppendUtf8(where, classInterfaceTable.GetId(cls).GetLength()))
			return OutOfMemory();
		if (const ErrorMarker error = WriteElement("referenceClassType", ElementValue{_scratch.GetFirst(), _scratch.GetCount(), true}))
			return error;
		if (!description->_described)
		{
			if (const ErrorMarker error = DescribeObjectClass(*description, cls, static_cast<DataSerializer*>(_self), _state._desc))
				return error;
			if (const ErrorMarker error = DescribeMemberTypes(*description))
				return error;
		}
	}
	else
	{
		// A loop is named by the type of the value it runs through.
		const DataType* target = GetTargetType(type);
		where = IdText((target ? target : type)->GetId());
		if (const ErrorMarker error = WriteTypeElement("referenceDataType", type))
			return error;
	}
	if (state == IN_PLACE || state == SHARED)
		return WriteInPlace(*description, object, where);
	if (const ErrorMarker error = WriteElement("delayed", "true"))
		return error;
	return QueueDelayed(description, object, single, where);
}

ErrorMarker TextWriter::WriteDelayedSections()
{
	while (_nextDelayed < _delayedItems.GetCount())
	{
		// Writing may append items and move the array: take a copy. The
		// section goes on from the path that led to its object.
		const DelayedItem item = _delayedItems[_nextDelayed++];
		static_cast<void>(_path.Resize(0));
		if (_path.AppendCopies(_delayedPaths.GetFirst() + item._pathStart, item._pathCount))
			return OutOfMemory();
		_depth = item._pathCount;
		NestingGuard guard(_depth);
		if (const ErrorMarker error = guard.Enter("delayed"))
			return error;
		if (const ErrorMarker error = WriteElement("delayed", "{"))
			return error;
		if (const ErrorMarker error = WriteInPlace(*item._description, item._object, item._where))
			return error;
		if (const ErrorMarker error = WriteElement(nullptr, "}"))
			return error;
	}
	static_cast<void>(_path.Resize(0));
	return nullptr;
}

} // namespace tarvo
