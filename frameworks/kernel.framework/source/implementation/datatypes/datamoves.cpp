// Moving a value into a Data under its storable type (references followed,
// results split into their error and value, blocks copied into new arrays)
// and back out into a variable, with the values that pointers must point at
// made in the caller's storage list.
#include <cstring>

#include "tarvo/genericbasearray.h"
#include "tarvo/parametrictype.h"

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/temporaryvalue.h"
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
constexpr UInt COUNTED_KINDS = VALUEKIND::STRONG_REFERENCE | VALUEKIND::COW_REFERENCE | VALUEKIND::ACOW_REFERENCE;

ErrorMarker Illegal(const char* message)
{
	return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message);
}

ErrorMarker OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

ErrorMarker NotSameType()
{
	return Illegal("Illegal argument: Condition dataType == type not fulfilled. ");
}

const DataType* WithoutQualifiers(const DataType* type)
{
	while (type->Has(VALUEKIND::QUALIFIER_MASK))
		type = type->_underlying;
	return type;
}


// The value's move into `into` under the type, through a Data of its own.
ErrorMarker MoveInto(void* into, const DataType* storable, const DataType* type, void* value)
{
	Data moved;
	if (ErrorMarker error = MoveToData(moved, storable, type, value))
		return error;
	void* source = moved.GetTypedPtr(storable);
	if (!source)
		return NotSameType();
	storable->_operations.MoveFrom(storable, into, source, 1);
	return nullptr;
}

// The stored form of a result of nothing: its error reference.
ErrorMarker CheckErrorReference(const DataType* stored)
{
	const DataType* errorType = errorInterfaceDeclaration._interfaceType;
	const DataType* errorReference = errorType ? GetCOWReferenceType(errorType) : nullptr;
	if (!errorReference || stored != errorReference)
		return Illegal("Illegal argument: Condition dataType == tarvo::GetDataType<Error>() not fulfilled. ");
	return nullptr;
}

// The stored form of any other result: the pair of error reference and value.
ErrorMarker CheckResultPair(const DataType* stored, const MemberOffsets& offsets)
{
	const auto* members = stored ? static_cast<const MemberList*>(stored->_members) : nullptr;
	if (!stored || !stored->Has(VALUEKIND::TUPLE) || offsets._count != 2 || !members || members->_count != 2)
		return Illegal("Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::TUPLE not fulfilled. ");
	return nullptr;
}

// The result's error reference, and beside it its value under the tuple's second member.
ErrorMarker MoveResult(Data& data, const DataType* storable, const DataType* valueType, void* value)
{
	if (valueType->Has(VALUEKIND::VOID))
	{
		if (ErrorMarker error = CheckErrorReference(storable))
			return error;
		return data.Set(storable, value);
	}
	const MemberOffsets offsets = storable->Has(VALUEKIND::TUPLE) ? GetMemberOffsets(storable) : MemberOffsets{};
	if (ErrorMarker error = CheckResultPair(storable, offsets))
		return error;
	const auto* members = static_cast<const MemberList*>(storable->_members);
	const TemporaryValue pair(storable, TARVO_SOURCE_LOCATION);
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
		return NotSameType();
	return data.Set(storable, value);
}

namespace
{

// Where a value goes: the variable itself, or the last of the pointers that
// lead to it (the variable is then the pointer's target).
struct Destination
{
	void* _at;
	void* _pointer;
	const DataType* _pointerType;
	ArrayInstance* _storage;
};

ErrorMarker SetPointer(const Destination& to, const void* target)
{
	return to._pointerType->_operations.CopyFrom(to._pointerType, to._pointer, &target, 1);
}

// A new base array of count default values of the type, held by a new slot of
// the storage list: the values stay where they are when the list grows.
Result<ArrayInstance*> NewStorageArray(ArrayInstance* storage, const DataType* type, Int count)
{
	if (!storage)
		return {CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, "No storage list for the values that pointers point at."), nullptr};
	const DataType* reference = GetArrayReferenceType(type);
	if (!reference)
		return {CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	const Result<void*> made = arrayFactoryTable.NewBaseArray(type, nullptr, 0);
	if (made._error)
		return {made._error, nullptr};
	auto* array = static_cast<ArrayInstance*>(made._value);
	ErrorMarker error = nullptr;
	auto* slot = static_cast<Data*>(storage->_table->Append(storage));
	if (!slot || !array->_table->Resize(array, count, RESIZEFLAGS::NONE))
		error = OutOfMemory();
	if (!error)
		error = slot->Set(reference, &array);
	ReleaseArrayRef(array);
	if (error)
		return {error, nullptr};
	return {nullptr, array};
}

// The variable a value reached through pointers is written to: a new default
// value in the storage list, which the last pointer is set to.
Result<void*> NewPointee(const Destination& to, const DataType* type)
{
	const Result<ArrayInstance*> made = NewStorageArray(to._storage, type, 1);
	if (made._error)
		return {made._error, nullptr};
	void* value = made._value->_table->GetElement(made._value, 0);
	if (ErrorMarker error = SetPointer(to, value))
		return {error, nullptr};
	return {nullptr, value};
}

// The pointee when the destination was reached through pointers, else the
// variable itself.
Result<void*> VariableOf(const Destination& to, const DataType* type)
{
	if (to._pointer)
		return NewPointee(to, type);
	return {nullptr, to._at};
}

// A base-array variable's elements, its words made usable when constructed empty.
GenericBaseArray& BaseArrayAt(void* value)
{
	auto** words = static_cast<void**>(value);
	if (!words[0])
		words[0] = words;
	return *static_cast<GenericBaseArray*>(value);
}

ErrorMarker MoveValue(const DataType* type, Destination to, Bool allowEmpty, const DataType* source, void* value);

// Converts count source elements of the type into consecutive destination elements.
ErrorMarker ConvertElements(const DataType* element, char* first, const DataType* sourceElement, ArrayInstance* array, Int count, ArrayInstance* storage)
{
	for (Int i = 0; i < count; ++i)
		if (ErrorMarker error = MoveValue(element, {first + i * element->_size, nullptr, nullptr, storage}, false, sourceElement,
				array->_table->GetElement(array, i)))
			return error;
	return nullptr;
}

// The block or base-array variable takes the elements of the referenced array.
ErrorMarker MoveArray(const DataType* type, const Destination& to, const DataType* source, void* value)
{
	if (!source->Has(VALUEKIND::ARRAY_REF))
		return Illegal("Illegal argument: Condition dataType->GetValueKind() & VALUEKIND::ARRAY_REF not fulfilled. ");
	ArrayInstance* array = *static_cast<ArrayInstance**>(value);
	if (array && array->_table->GetImplementationKind(array) != BASE_ARRAY_KIND)
		return Illegal("Currently only the BaseArray implementation of ArrayInterface is supported by MoveFromData.");
	const Result<void*> variable = VariableOf(to, type);
	if (variable._error)
		return variable._error;
	const DataType* element = WithoutQualifiers(type->_underlying);
	const DataType* sourceElement = array ? WithoutQualifiers(array->_table->GetValueDataType(array)) : element;
	const Int count = array ? array->_table->GetCount(array) : 0;
	if (type->Has(VALUEKIND::BASEARRAY))
	{
		GenericBaseArray& target = BaseArrayAt(variable._value);
		if (sourceElement == element || count == 0)
		{
			target.Flush(element);
			if (count > 0 && !target.InsertCopy(element, 0, GenericBlock{array->_table->GetElement(array, 0), count}))
				return OutOfMemory();
			return nullptr;
		}
		if (!target.Resize(element, count, RESIZEFLAGS::NONE))
			return OutOfMemory();
		return ConvertElements(element, static_cast<char*>(target.GetFirst()), sourceElement, array, count, to._storage);
	}
	ArrayInstance* elements = array;
	if (sourceElement != element && count > 0)
	{
		const Result<ArrayInstance*> made = NewStorageArray(to._storage, element, count);
		if (made._error)
			return made._error;
		elements = made._value;
		if (ErrorMarker error = ConvertElements(element, static_cast<char*>(elements->_table->GetElement(elements, 0)), sourceElement, array, count, to._storage))
			return error;
	}
	// Blocks are {data, count}; a strided block adds its stride.
	auto* words = static_cast<Int*>(variable._value);
	words[0] = Int(reinterpret_cast<intptr_t>(count > 0 ? elements->_table->GetElement(elements, 0) : nullptr));
	words[1] = count;
	if (type->Has(VALUEKIND::STRIDED_BLOCK))
		words[2] = element->_size;
	return nullptr;
}

// A null source: the last pointer gets a new default value or null; a
// variable a null reference, an empty Data or a null data pointer.
ErrorMarker MoveNull(const DataType* type, const Destination& to, Bool allowEmpty)
{
	if (to._pointer)
	{
		if (allowEmpty)
			return NewPointee(to, type)._error;
		return SetPointer(to, nullptr);
	}
	if (type->Has(VALUEKIND::INDIRECT))
	{
		const void* none = nullptr;
		return to._at ? type->_operations.CopyFrom(type, to._at, &none, 1) : nullptr;
	}
	if (type->Has(VALUEKIND::DATA))
	{
		if (to._at)
			static_cast<Data*>(to._at)->Reset();
		return nullptr;
	}
	if (type->Has(VALUEKIND::DATAPTR))
	{
		if (to._at)
			*static_cast<ConstDataPtr*>(to._at) = {};
		return nullptr;
	}
	return CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Can't write null reference to type %s.", GetTypeText(type));
}

// A result variable: its value from the pair's second member, its error from the first.
ErrorMarker MoveResultFrom(const DataType* type, const Destination& to, const DataType* source, void* value)
{
	const Result<void*> variable = VariableOf(to, type);
	if (variable._error)
		return variable._error;
	auto* result = static_cast<char*>(variable._value);
	const DataType* valueType = WithoutQualifiers(type->_underlying);
	if (valueType->Has(VALUEKIND::VOID))
	{
		if (ErrorMarker error = CheckErrorReference(source))
			return error;
		return source->_operations.CopyFrom(source, result, value, 1);
	}
	const MemberOffsets offsets = source->Has(VALUEKIND::TUPLE) ? GetMemberOffsets(source) : MemberOffsets{};
	if (ErrorMarker error = CheckResultPair(source, offsets))
		return error;
	const Member* members = static_cast<const MemberList*>(source->_members)->GetMembers();
	auto* pair = static_cast<char*>(value);
	if (ErrorMarker error = MoveValue(valueType, {result + 8, nullptr, nullptr, to._storage}, false, members[1]._type, pair + offsets._offsets[1]))
		return error;
	return members[0]._type->_operations.CopyFrom(members[0]._type, result, pair + offsets._offsets[0], 1);
}

// A data-pointer variable: it points at a Data's value, or at the Data held
// by the one-member tuple stored for it.
ErrorMarker MoveDataPointer(const DataType* type, const Destination& to, const DataType* source, void* value)
{
	const Result<void*> variable = VariableOf(to, type);
	if (variable._error)
		return variable._error;
	auto* pointer = static_cast<ConstDataPtr*>(variable._value);
	if (source->Has(VALUEKIND::DATA))
	{
		const auto* held = static_cast<const Data*>(value);
		*pointer = {held->GetType(), held->GetTypedPtr(held->GetType())};
		return nullptr;
	}
	const DataType* member = GetBuiltinDataType(BUILTIN_DATA_INDEX);
	if (source != GetTupleType(ValueBlock{&member, 1}))
		return Illegal("Illegal argument: Condition dataType == st not fulfilled. ");
	*pointer = {member, static_cast<char*>(value) + GetMemberOffsets(source)._offsets[0]};
	return nullptr;
}

// A reference source: arrays into blocks, counted references moved, any other
// reference's object into a pointer.
ErrorMarker MoveReference(const DataType* type, const Destination& to, const DataType* source, void* value)
{
	if (type->_flags & BLOCK_KINDS)
		return MoveArray(type, to, source, value);
	const DataType* sourceTarget = WithoutQualifiers(source->_underlying);
	if (type->_flags & COUNTED_KINDS)
	{
		if ((WithoutQualifiers(type->_underlying)->_flags & sourceTarget->_flags) == VALUEKIND::NONE)
			return Illegal("Illegal argument: Condition (type->GetUnderlyingType()->GetValueKind() & dataType->GetUnderlyingType()->GetValueKind()) != "
						   "VALUEKIND::NONE not fulfilled. ");
		if (to._pointer)
			return SetPointer(to, value);
		source->_operations.MoveFrom(source, to._at, value, 1);
		return nullptr;
	}
	if ((type->_flags & sourceTarget->_flags) == VALUEKIND::NONE)
		return Illegal("Illegal argument: Condition (type->GetValueKind() & dataType->GetUnderlyingType()->GetValueKind()) != VALUEKIND::NONE not fulfilled. ");
	if (!to._pointer)
		return CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Can't write object reference to non-pointer type %s.", GetTypeText(type));
	return SetPointer(to, *static_cast<void* const*>(value));
}

ErrorMarker MoveValue(const DataType* type, Destination to, Bool allowEmpty, const DataType* source, void* value)
{
	type = WithoutQualifiers(type);
	Bool nullOnTheWay = false;
	while (type->Has(VALUEKIND::POINTER))
	{
		nullOnTheWay = nullOnTheWay || !to._at;
		to._pointer = to._at;
		to._pointerType = type;
		to._at = nullOnTheWay ? nullptr : *static_cast<void**>(to._at);
		type = WithoutQualifiers(type->_underlying);
	}
	if (nullOnTheWay)
		return CreateFormattedError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, "Cannot store pointer to type %s to a nullptr.", GetTypeText(type));
	const DataType* none = GetFixedDataType(FIXEDTYPE::NULLPTR);
	if (!to._pointer && !to._at && source != none)
		return CreateFormattedError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, "Cannot store object of type %s to a nullptr.", GetTypeText(type));
	if (source == none || (!source && allowEmpty))
		return MoveNull(type, to, allowEmpty);
	if (!source)
		return NotSameType();
	if (type->Has(VALUEKIND::RESULT))
		return MoveResultFrom(type, to, source, value);
	if (type->Has(VALUEKIND::DATA))
	{
		const Result<void*> variable = VariableOf(to, type);
		if (variable._error)
			return variable._error;
		return static_cast<Data*>(variable._value)->Set(source, value);
	}
	if (type->Has(VALUEKIND::DATAPTR))
		return MoveDataPointer(type, to, source, value);
	if (source->Has(VALUEKIND::INDIRECT))
		return MoveReference(type, to, source, value);
	if (source != type)
		return NotSameType();
	if (to._pointer)
		return SetPointer(to, value);
	type->_operations.MoveFrom(type, to._at, value, 1);
	return nullptr;
}

} // namespace

ErrorMarker MoveFromData(const DataType* type, void* destination, Bool allowEmpty, Data& data, void* storage)
{
	if (!type)
		return Illegal("Illegal argument: Condition type not fulfilled. ");
	const DataType* source = data.GetType();
	return MoveValue(type, {destination, nullptr, nullptr, static_cast<ArrayInstance*>(storage)}, allowEmpty, source, data.GetTypedPtr(source));
}

} // namespace tarvo
