// Parametric types: objects that make data types out of other data types.
// An instance is made once and compared by address.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

// One type argument; the name is empty for plain arguments.
struct DataTypeArgument
{
	const DataType* _type;
	Id _name;
};

struct DataTypeArguments
{
	const DataTypeArgument* _first;
	Int _count;
};

struct IntegerArguments
{
	const Int* _first;
	Int _count;
};

// A type, or the error that kept it from being made.
struct [[nodiscard]] DataTypeResult
{
	ErrorMarker _error;
	const DataType* _type;
};

// An instance read from an argument text and the position of its closing ">".
struct [[nodiscard]] ParsedDataType
{
	ErrorMarker _error;
	const DataType* _type;
	Int _end;
};

// The five virtual operations in slot order.
class ParametricType
{
public:
	virtual void Free() = 0;
	virtual DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments& iargs) = 0;
	virtual Bool IsSimilar(const DataType* a, const DataType* b) = 0;
	[[nodiscard]] virtual ErrorMarker ConvertFrom(const DataPtr& destination, const ConstDataPtr& source, Int32 level) = 0;
	virtual ParsedDataType ParseArguments(const String* text) = 0;

protected:
	ParametricType() = default;
	~ParametricType() = default;
	ParametricType(const ParametricType&) = default;
	ParametricType& operator=(const ParametricType&) = default;
};

// Instantiates the parametric type with the one argument {type, empty name}.
DataTypeResult InstantiateParametricType(ParametricType* parametric, const DataType* type, const IntegerArguments& iargs);

// The derived forms of a type: the cached word when set, else the instance of
// the registered parametric type; null (error handed over) when it cannot be had.
const DataType* GetConstType(const DataType* type);
const DataType* GetOpaqueType(const DataType* type);
const DataType* GetPointerType(const DataType* type);
const DataType* GetLVReferenceType(const DataType* type);
const DataType* GetRVReferenceType(const DataType* type);
const DataType* GetUniqueReferenceType(const DataType* type);
const DataType* GetStrongReferenceType(const DataType* type);
const DataType* GetCOWReferenceType(const DataType* type);
const DataType* GetACOWReferenceType(const DataType* type);
const DataType* GetBlockType(const DataType* type);
const DataType* GetStridedBlockType(const DataType* type);
const DataType* GetResultType(const DataType* type);
const DataType* GetDerivedType(const DataType* type, DERIVEDTYPE which);

// The type of a copy-on-write reference to an array object of the element
// type (the registered "Array" instance), or null.
const DataType* GetArrayReferenceType(const DataType* elementType);

// The type of a strong reference to a const object of an interface, from the
// interface's reference type (caches first); null when it cannot be had.
const DataType* GetDeclaredDataType(const DataType* interfaceReferenceType);

// The registered type with that id; an unknown id gives an illegal-argument
// error "Unknown datatype @." and a null type.
DataTypeResult GetDataTypeById(const Id& id);

} // namespace tarvo
