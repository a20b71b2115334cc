// Moving a value into a Data under its storable type: references followed,
// results split into their error and value, blocks copied into new arrays.
#include <cstring>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/array.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/memberlist.h"
#include "tarvo/objectinterface.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

constexpr UInt BLOCK_KINDS = VALUEKIND::BLOCK | VALUEKIND::STRIDED_BLOCK | VALUEKIND::BASEARRAY;

ErrorMarker Illegal(const char* message)
{
	return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message);
}

ErrorMarker OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

const DataType* WithoutQualifiers(const DataType* type)
{
	while (type->Has(VALUEKIND::QUALIFIER_MASK))
		type = type->_underlying;
	return type;
}

// A value of the type in a heap block of its own, constructed; freed with its value.
class TemporaryValue
{
public:
	explicit TemporaryValue(const DataType* type) : _type(type)
	{
		_value = systemMethodTable.Alloc(type->_size > 0 ? type->_size : 1, TARVO_SOURCE_LOCATION);
		if (_value)
			type->_operations.Construct(type, _value, 1);
	}

	~TemporaryValue()
	{
		if (!_value)
			return;
		_type->_operations.Destruct(_type, _value, 1);
		systemMethodTable.Free(_value);
	}

	TemporaryValue(const TemporaryValue&) = delete;
	TemporaryValue& operator=(const TemporaryValue&) = delete;

	char* Get() const { return static_cast<char*>(_value); }

private:
	const DataType* _type;
	void* _value;
};

// The value's move into `into` under the type, through a Data of its own.
ErrorMarker MoveInto(void* into, const DataType* storable, const DataType* type, void* value)
{
	Data moved;
	if (ErrorMarker error = MoveToData(moved, storable, type, value))
		return error;
	void* source = moved.GetTypedPtr(storable);
	if (!source)
		return Illegal("Illegal argument: Condition dataType == type not fulfilled. ");
	storable->_operations.MoveFrom(storable, into, source, 1);
	return nullptr;
}

// The result's error reference, and beside it its value under the tuple's second member.
ErrorMarker MoveResult(Data& data, const DataType* storable, const DataType* valueType, void* value)
{
	const DataType* errorType = errorInterfaceDeclaration._interfaceType;
	const DataType* errorReference = errorType ? GetCOWReferenceType(errorType) : nullptr;
	if (valueType->Has(VALUEKIND::VOID))
	{
		if (!errorReference || storable != errorReference)
			return Illegal("Illegal argument: Condition dataType == tarvo::GetDataType<Error>() not fulfilled. ");
		return data.Set(storable, value);
	}
	if (!storable->Has(VALUEKIND::TUPLE))
		return Illegal("Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::TUPLE not fulfilled. ");
	const MemberOffsets offsets = GetMemberOffsets(storable);
	const auto* members = static_cast<const MemberList*>(storable->_members);
	if (offsets._count != 2 || !members || members->_count != 2)
		return Illegal("Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::TUPLE not fulfilled. ");
	const TemporaryValue pair(storable);
	if (!pair.Get())
		return OutOfMemory();
	const DataType* first = members->GetMembers()[0]._type;
	if (ErrorMarker error = first->_operations.CopyFrom(first, pair.Get() + offsets._offsets[0], value, 1))
		return error;
	if (ErrorMarker error = MoveInto(pair.Get() + offsets._offsets[1], members->GetMembers()[1]._type, valueType, static_cast<char*>(value) + 8))
		return error;
	return data.Set(storable, pair.Get());
}

// A new array of the storable array's element type holding the block's elements.
ErrorMarker MoveBlock(Data& data, const DataType* storable, const DataType* type, const void* value)
{
	const DataType* arrayType = storable->_underlying;
	if (!arrayType || !arrayType->Has(VALUEKIND::ARRAY))
		return Illegal("Illegal argument: Condition valueDataType->GetValueKind() & VALUEKIND::ARRAY not fulfilled. ");
	const DataType* element = arrayType->_underlying;
	const DataType* sourceElement = type->_underlying;
	// Blocks and base arrays begin {data, count}; a strided block adds its stride.
	const auto* words = static_cast<const Int*>(value);
	const char* first = reinterpret_cast<const char*>(words[0]);
	const Int count = words[1];
	const Int stride = type->Has(VALUEKIND::STRIDED_BLOCK) ? words[2] : sourceElement->_size;
	const Result<void*> made = arrayFactoryTable.NewBaseArray(element, nullptr, 0);
	if (made._error)
		return made._error;
	auto* array = static_cast<ArrayInstance*>(made._value);
	ErrorMarker error = nullptr;
	if (!array->_table->Resize(array, count, RESIZEFLAGS::NONE))
		error = OutOfMemory();
	for (Int i = 0; !error && i < count; ++i)
	{
		void* slot = array->_table->GetElement(array, i);
		void* from = const_cast<char*>(first + i * stride);
		error = element == sourceElement ? element->_operations.CopyFrom(element, slot, from, 1) : MoveInto(slot, element, sourceElement, from);
	}
	if (!error)
		error = data.Set(storable, &array);
	ReleaseArrayRef(array);
	return error;
}

} // namespace

ErrorMarker MoveToData(Data& data, const DataType* storable, const DataType* type, void* value)
{
	while (type->Has(VALUEKIND::INDIRECT))
	{
		void* target = *static_cast<void**>(value);
		if (!target)
		{
			const std::nullptr_t none = nullptr;
			return data.Set(GetFixedDataType(FIXEDTYPE::NULLPTR), &none);
		}
		value = target;
		type = WithoutQualifiers(type)->_underlying;
	}
	type = WithoutQualifiers(type);
	if (type->Has(VALUEKIND::RESULT))
		return MoveResult(data, storable, WithoutQualifiers(type->_underlying), value);
	if (type->Has(VALUEKIND::DATAPTR))
	{
		if (!storable->Has(VALUEKIND::DATA))
			return Illegal("Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::DATA not fulfilled. ");
		const auto* pointer = static_cast<const ConstDataPtr*>(value);
		if (pointer->_type && pointer->_type->Has(VALUEKIND::DATA))
		{
			const DataType* member = GetBuiltinDataType(BUILTIN_DATA_INDEX);
			const DataType* tuple = GetTupleType(ValueBlock{&member, 1});
			if (!tuple)
				return CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr);
			return data.Set(tuple, pointer->_value);
		}
		return data.Set(pointer->_type, pointer->_value);
	}
	if (storable->Has(VALUEKIND::INDIRECT))
	{
		if (type->_flags & BLOCK_KINDS)
			return MoveBlock(data, storable, type, value);
		return data.Set(storable, &value);
	}
	if (storable != type)
		return Illegal("Illegal argument: Condition dataType == type not fulfilled. ");
	return data.Set(storable, value);
}

} // namespace tarvo
