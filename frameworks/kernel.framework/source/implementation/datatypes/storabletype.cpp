// The storable form of a type: what a value of it is held as when it is
// moved into self-contained data (references and qualifiers dropped, data
// pointers as Data, interfaces by their reference kind, blocks as arrays).
#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/objectinterface.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

constexpr UInt KIND_MASK = 0x3e000070;

const DataType* StepOverQualifiers(const DataType* type)
{
	while (type && type->Has(VALUEKIND::QUALIFIER_MASK))
		type = type->_underlying;
	return type;
}

// The reference form an interface's definition asks for (flag bits 20 to 23).
const DataType* InterfaceReference(const DataType* type, const EntityBase* definition)
{
	if (!definition)
		return type;
	switch ((definition->_flags >> EntityBase::FLAGS::REFERENCE_KIND_SHIFT) & 0xf)
	{
	case 1:
		return GetPointerType(type);
	case 2:
		return GetPointerType(type->GetCanonicalType());
	case 3:
		return GetStrongReferenceType(type);
	case 4:
		return GetStrongReferenceType(type->GetCanonicalType());
	case 5:
		return GetCOWReferenceType(type);
	case 6:
		return GetACOWReferenceType(type);
	default:
		return type;
	}
}

const DataType* ArrayOf(const DataType* element)
{
	if (!GetDeclaredParametricType(arrayParametricType))
	{
		// The error stays with the thread; the null type tells the caller.
		static_cast<void>(CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr));
		return nullptr;
	}
	return GetArrayReferenceType(GetStorableType(StepOverQualifiers(element)));
}

// A result of nothing keeps only its error reference; any other result the
// pair of that reference and the value.
const DataType* StorableResult(const DataType* valueType)
{
	const DataType* value = GetStorableType(valueType);
	const DataType* errorType = errorInterfaceDeclaration._interfaceType;
	const DataType* errorReference = errorType ? GetCOWReferenceType(errorType) : nullptr;
	if (value && value->Has(VALUEKIND::VOID))
		return errorReference;
	if (!errorReference || !value)
		return nullptr;
	const DataType* pair[2] = {errorReference, value};
	return dataTypeLibTable.GetTupleType(ValueBlock{pair, 2});
}

} // namespace

const DataType* GetStorableType(const DataType* type)
{
	if (!type)
		return nullptr;
	while (type && type->Has(VALUEKIND::INDIRECT))
	{
		type = StepOverQualifiers(type);
		type = type ? type->_underlying : nullptr;
	}
	type = StepOverQualifiers(type);
	if (!type)
		return nullptr;
	switch (type->_flags & KIND_MASK)
	{
	case VALUEKIND::DATAPTR:
		return GetBuiltinDataType(BUILTIN_DATA_INDEX);
	case VALUEKIND::INTERFACE:
		return InterfaceReference(type, static_cast<const EntityBase*>(type->_members));
	case VALUEKIND::OBJECT_INTERFACES:
	{
		const auto* definitions = static_cast<const EntityBase* const*>(type->_members);
		return InterfaceReference(type, definitions ? definitions[0] : nullptr);
	}
	case VALUEKIND::BLOCK:
	case VALUEKIND::STRIDED_BLOCK:
	case VALUEKIND::BASEARRAY:
		return ArrayOf(type->_underlying);
	case VALUEKIND::ARRAY:
		return GetCOWReferenceType(type);
	case VALUEKIND::RESULT:
		return StorableResult(type->_underlying);
	default:
		return type;
	}
}

} // namespace tarvo
