// How the binary writer writes references: objects with one owner in place,
// shared and weakly referenced ones under an index, the classes of class
// objects, the object substitution and the contents delayed to the end.
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/datawriter_binary_impl.h"
#include "implementation/documents/referencetargets.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/classimpl.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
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
		if (const ErrorMarker error = MarkDelayedSingle(_delayedSingles, object, where))
			return error;
	if (!_delayedItems.Append(DelayedItem{description, object, where}))
		return OutOfMemory();
	return nullptr;
}

ErrorMarker BinaryWriter::WriteReference(const MemberEntry& element, const void* value)
{
	const Result<ReferenceStep> step = StepReference(*this, element, value, false);
	if (step._error)
		return step._error;
	const void* object = step._value._object;
	if (const ErrorMarker error = PutByte(object ? step._value._code : REFERENCEKIND::NONE))
		return error;
	if (!object)
		return nullptr;
	const DataType* type = element._type;
	const Bool isObject = type->Has(VALUEKIND::OBJECT_REF);
	const UInt8 code = step._value._code;
	const Bool single = step._value._single;
	if (step._value._indexed)
	{
		if (const ErrorMarker error = Put(step._value._index))
			return error;
		if (code == REFERENCEKIND::BACK)
			return nullptr;
	}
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
