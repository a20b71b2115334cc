// The derived forms of a type through the registered parametric types, and
// the lookup of registered types by id.
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"
#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

// Applies a parametric type to one type argument. A null type becomes an error result, but
// parametric is dereferenced unchecked, so callers test it first.
DataTypeResult InstantiateParametricType(ParametricType* parametric, const DataType* type, const IntegerArguments& iargs)
{
	if (!type)
		return {CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), nullptr};
	const DataTypeArgument argument{type, Id()};
	return parametric->Instantiate({&argument, 1}, iargs);
}

// Looks for the derived type on the type itself first and instantiates the parametric type only
// when nothing is there. Every failure comes back as null.
const DataType* GetDerivedType(const DataType* type, DERIVEDTYPE which)
{
	// A hit here needs no parametric type, so it succeeds even while that declaration is
	// unresolved.
	if (type)
		if (const DataType* cached = type->GetDerivedType(which))
			return cached;
	// The enum value is the index into derivedParametricTypes, so the enum and that table must
	// keep the same order.
	ParametricType* parametric = GetDeclaredParametricType(*derivedParametricTypes[Int(which)]);
	if (!parametric)
	{
		// The error stays with the thread; the null type tells the caller.
		static_cast<void>(CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr));
		return nullptr;
	}
	// Tested after the parametric lookup: with a null type and no parametric type, the error made
	// is NULL_RETURN, not NULLPTR.
	if (!type)
	{
		static_cast<void>(CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr));
		return nullptr;
	}
	// Only the type is passed on; an error from the instantiation is dropped with the rest of the
	// result.
	return InstantiateParametricType(parametric, type, {nullptr, 0})._type;
}

const DataType* GetConstType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::CONST);
}

const DataType* GetOpaqueType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::OPAQUE);
}

const DataType* GetPointerType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::POINTER);
}

const DataType* GetLVReferenceType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::LV_REFERENCE);
}

const DataType* GetRVReferenceType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::RV_REFERENCE);
}

const DataType* GetUniqueReferenceType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::UNIQUE_REFERENCE);
}

const DataType* GetStrongReferenceType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::STRONG_REFERENCE);
}

const DataType* GetCOWReferenceType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::COW_REFERENCE);
}

const DataType* GetACOWReferenceType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::ACOW_REFERENCE);
}

const DataType* GetBlockType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::BLOCK);
}

const DataType* GetStridedBlockType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::STRIDED_BLOCK);
}

const DataType* GetResultType(const DataType* type)
{
	return GetDerivedType(type, DERIVEDTYPE::RESULT);
}

// Const goes beneath an opaque qualifier, not around it: for opaque(T) the result is opaque(const
// T), while a plain T becomes const T. A type that is already const returns itself, so repeated
// calls do not stack qualifiers.
const DataType* DataType::GetConst() const
{
	if (Has(VALUEKIND::CONST_QUALIFIED))
		return this;
	if (Has(VALUEKIND::OPAQUE_QUALIFIED))
	{
		const DataType* c = _underlying ? _underlying->GetConst() : nullptr;
		// A null result is passed on, and one that is already opaque is returned as it is, since
		// wrapping it again would nest opaque in opaque.
		if (!c || c->Has(VALUEKIND::OPAQUE_QUALIFIED))
			return c;
		return GetOpaqueType(c);
	}
	return GetConstType(this);
}

// For a type T the result is a strong reference to const T. If T is already const, GetConst
// returns it unchanged and no second const is added.
const DataType* GetDeclaredDataType(const DataType* interfaceReferenceType)
{
	const DataType* constType = interfaceReferenceType ? interfaceReferenceType->GetConst() : nullptr;
	return constType ? GetStrongReferenceType(constType) : nullptr;
}

// Built in two steps: the array of elementType, then a copy-on-write reference to that array.
// Unlike GetDerivedType, it creates no error of its own for a missing parametric type or a null
// element.
const DataType* GetArrayReferenceType(const DataType* elementType)
{
	ParametricType* array = GetDeclaredParametricType(arrayParametricType);
	if (!array || !elementType)
		return nullptr;
	const DataTypeResult instance = InstantiateParametricType(array, elementType, {nullptr, 0});
	return instance._type ? GetCOWReferenceType(instance._type) : nullptr;
}

DataTypeResult GetDataTypeById(const Id& id)
{
	if (const DataType* type = dataTypeLibTable.FindDataType(id))
		return {nullptr, type};
	// An Id without text is formatted as an empty string, because %s must not receive a null
	// pointer.
	return {CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Unknown datatype %s.", id.GetCString() ? id.GetCString() : ""),
		nullptr};
}

} // namespace tarvo
