// How the binary writer writes references: objects with one owner in place,
// shared and weakly referenced ones under an index, the classes of class
// objects, the object substitution and the contents delayed to the end.
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/datawriter_binary_impl.h"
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

ErrorMarker BinaryWriter::WriteClassPart(const void* object, MemberDescription*& description)
{
	ClassImpl* cls = GetMTable(object)->_class;
	const Result<MemberDescription*> registered = RegisterType({nullptr, cls});
	if (registered._error)
		return registered._error;
	description = registered._value;
	if (const ErrorMarker error = Put(description->_typeNumber))
		return error;
	if (description->_described)
		return nullptr;
	if (const ErrorMarker error = WriteTypeIdText(classInterfaceTable.GetId(cls)))
		return error;
	if (const ErrorMarker error = DescribeObjectClass(*description, cls, static_cast<DataSerializer*>(_self), _state._desc))
		return error;
	return WriteMemberTable(*description);
}

ErrorMarker BinaryWriter::QueueDelayed(MemberDescription* description, const void* object, Bool single, const Char* where)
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
	if (!_delayedItems.Append(DelayedItem{description, object, where}))
		return OutOfMemory();
	return nullptr;
}

ErrorMarker BinaryWriter::WriteReference(const MemberEntry& element, const void* value)
{
	const DataType* type = element._type;
	const Bool weak = (element._flags & DESCRIBEFLAGS::WEAK_REFERENCE) != 0;
	const Bool delayed = (element._flags & DESCRIBEFLAGS::DELAYED) != 0;
	const Bool isObject = type->Has(VALUEKIND::OBJECT_REF);
	const void* object = weak ? WeakTarget(type, value) : *static_cast<const void* const*>(value);
	if (!object)
		return PutByte(REFERENCEKIND::NONE);
	Bool delayAllowed = _delayAllowed;
	if (isObject && _state.HasSubstitution())
	{
		const Result<void*> substituted = _state.Substitute(const_cast<void*>(object));
		if (substituted._error)
			return substituted._error;
		delayAllowed = delayAllowed && substituted._value == object;
		object = substituted._value;
		if (!object)
			return PutByte(REFERENCEKIND::NONE);
	}
	// Judged on the object written: a substitute others share is no single one.
	const Bool single = !weak && IsSingleTarget(type, object);
	if (delayed && !delayAllowed)
		return IllegalState(
			"Reference was marked delayed, but must not be written delayed as it is part of a map/set or object substitution.");
	UInt8 code = delayed ? REFERENCEKIND::DELAYED : REFERENCEKIND::HERE;
	if (!single)
	{
		UInt32 index = 0;
		if (auto* known = _references.Find(reinterpret_cast<UInt>(object)))
		{
			ReferenceRecord& record = known->GetValue();
			if (!delayAllowed && !weak && record._state == REFERENCEKIND::SHARED_DELAYED)
				return IllegalState("Reference was written delayed, but later used as a key of a map/set.");
			if (weak || record._state != REFERENCEKIND::BACK)
				code = REFERENCEKIND::BACK;
			else
				code = record._state = delayed ? REFERENCEKIND::SHARED_DELAYED : REFERENCEKIND::SHARED;
			index = record._index;
		}
		else
		{
			if (_referenceCount == LAST_INDEX)
				return IllegalState("File can only contain a total of 2 billion references.");
			code = weak ? REFERENCEKIND::BACK : delayed ? REFERENCEKIND::SHARED_DELAYED : REFERENCEKIND::SHARED;
			Bool created = false;
			const auto added = _references.FindOrInsert(reinterpret_cast<UInt>(object), created);
			if (added._error)
				return added._error;
			index = _referenceCount++;
			added._node->GetValue() = {index, code};
		}
		if (const ErrorMarker error = PutByte(code))
			return error;
		if (const ErrorMarker error = Put(index))
			return error;
		if (code == REFERENCEKIND::BACK)
			return nullptr;
	}
	else if (const ErrorMarker error = PutByte(code))
		return error;
	MemberDescription* description = element._description;
	if (isObject)
		if (const ErrorMarker error = WriteClassPart(object, description))
			return error;
	// A loop is named by the class or the type of the value it runs through.
	const DataType* target = isObject ? nullptr : GetTargetType(type);
	const Char* where = isObject ? IdText(classInterfaceTable.GetId(GetMTable(object)->_class)) : IdText((target ? target : type)->GetId());
	if (code == REFERENCEKIND::HERE || code == REFERENCEKIND::SHARED)
		return WriteInPlace(*description, object, where);
	return QueueDelayed(description, object, single, where);
}

ErrorMarker BinaryWriter::WriteDelayedItems()
{
	while (_nextDelayed < _delayedItems.GetCount())
	{
		// Writing may append items and move the array: take a copy.
		const DelayedItem item = _delayedItems[_nextDelayed++];
		if (const ErrorMarker error = WriteInPlace(*item._description, item._object, item._where))
			return error;
	}
	return nullptr;
}

} // namespace tarvo
