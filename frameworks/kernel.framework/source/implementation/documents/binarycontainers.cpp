// How the binary writer writes the set, map and array members of a
// structure: an i64 count, then the elements. A `Generic` array member is an
// array object that names its element type.
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/datawriter_binary_impl.h"
#include "implementation/documents/containeraccess.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "tarvo/array.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UInt32 CONTAINER_FLAGS = DESCRIBEFLAGS::SET | DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::ARRAY;

// The element a container's elements are written with: the member's, as a
// plain value.
MemberEntry ElementOf(const MemberEntry& member)
{
	MemberEntry element = member;
	element._flags &= ~CONTAINER_FLAGS;
	element._access = nullptr;
	return element;
}

const Char* NameOf(const MemberEntry& element)
{
	return element._name ? element._name : "";
}

} // namespace

ErrorMarker BinaryWriter::WriteContainer(const MemberDescription& description, Int& position, const void* member, const DataType* dynamicType,
		MemberDescription* dynamicDescription)
{
	const MemberEntry& element = description._members[position];
	NestingGuard guard(_depth);
	if (const ErrorMarker error = guard.Enter(NameOf(element)))
		return error;
	if (element._flags & DESCRIBEFLAGS::SET)
		return WriteSetOrMap(element, nullptr, member, dynamicType, dynamicDescription);
	if (element._flags & DESCRIBEFLAGS::MAP)
	{
		// The keys' element follows the values' and is used up here.
		if (position + 1 >= description._members.GetCount())
			return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Map registration broken", {});
		++position;
		return WriteSetOrMap(element, &description._members[position], member, dynamicType, dynamicDescription);
	}
	if (element._type == GetFixedDataType(FIXEDTYPE::GENERIC))
		return WriteGenericArray(element, member);
	return WriteArray(element, member);
}

ErrorMarker BinaryWriter::WriteArray(const MemberEntry& element, const void* member)
{
	const ArrayAdapter view = MemberArray(element, const_cast<void*>(member));
	const Int count = view._table->GetCount(&view);
	if (const ErrorMarker error = Put(count))
		return error;
	const MemberEntry each = ElementOf(element);
	for (Int i = 0; i < count; ++i)
		if (const ErrorMarker error = WriteValue(each, view._table->GetElement(&view, i)))
			return error;
	return nullptr;
}

ErrorMarker BinaryWriter::WriteGenericArray(const MemberEntry& element, const void* member)
{
	const auto* array = static_cast<const ArrayInstance*>(member);
	const DataType* type = array->_table->GetValueDataType(array);
	const Int count = type ? array->_table->GetCount(array) : 0;
	if (const ErrorMarker error = Put(count))
		return error;
	if (count == 0)
		return nullptr;
	const Result<MemberDescription*> registered = RegisterType({type, nullptr});
	if (registered._error)
		return registered._error;
	if (const ErrorMarker error = Put(registered._value->_typeNumber))
		return error;
	MemberEntry each = ElementOf(element);
	SetMemberDataType(each, type);
	each._description = registered._value;
	for (Int i = 0; i < count; ++i)
		if (const ErrorMarker error = WriteValue(each, array->_table->GetElement(array, i)))
			return error;
	return nullptr;
}

// Set elements and map keys cannot be delayed: a reader needs them whole
// to place them. A failure leaves delaying off.
ErrorMarker BinaryWriter::WriteSetOrMap(const MemberEntry& element, const MemberEntry* keys, const void* member, const DataType* dynamicType,
		MemberDescription* dynamicDescription)
{
	// A description may follow a map's key element with another key-like
	// element, which has no view to walk.
	MapAccess accessor{};
	const MapAccess* view = MemberMap(element, const_cast<void*>(member), accessor);
	if (!view)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Map/Set bit set, but access function missing.", {});
	const MapAccessTable* table = view->_table;
	if (const ErrorMarker error = Put(Int(table->GetCount(view))))
		return error;
	MemberEntry keyElement = ElementOf(keys ? *keys : element);
	MemberEntry valueElement = ElementOf(element);
	// A dynamically typed half is written as the type the DATATYPE member before it names.
	for (MemberEntry* half : {&keyElement, &valueElement})
		if (half->_flags & DESCRIBEFLAGS::DYNAMIC_TYPE)
		{
			if (!dynamicType)
				return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "DYNAMIC_TYPE member @ has no data type", {NameOf(*half)});
			SetMemberDataType(*half, dynamicType);
			half->_description = dynamicDescription;
		}
	MapAccessIterator at{};
	MapAccessIterator end{};
	table->BeginConst(view, &at, false);
	table->BeginConst(view, &end, true);
	ErrorMarker error = nullptr;
	for (; !error && !table->ConstIteratorsEqual(&at, &end); table->StepConst(&at))
	{
		const void* key = nullptr;
		const void* value = nullptr;
		table->GetConstKeyAndValue(&at, &key, &value);
		const Bool delayAllowed = _delayAllowed;
		_delayAllowed = false;
		error = WriteValue(keyElement, key);
		if (error)
			break;
		_delayAllowed = delayAllowed;
		if (keys)
			error = WriteValue(valueElement, value);
	}
	table->EndConstIterator(&at);
	table->EndConstIterator(&end);
	return error;
}

} // namespace tarvo
