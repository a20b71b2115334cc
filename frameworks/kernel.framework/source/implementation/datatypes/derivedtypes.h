// The derived forms of a type: its constant and opaque forms and its pointer,
// reference, block and result types. Each is made once, on first request, and
// installed by compare-and-swap in one of the type's derived-type cache words;
// a type's derived records go with the type.
#pragma once

#include "tarvo/parametrictype.h"

namespace tarvo
{

// Makes the derived type of the kind for the type; the parametric type that
// asks is stored in the new record. A cached record is returned as it is.
using DerivedTypeBuilder = DataTypeResult (*)(const DataType* type, ParametricType* parametric);

DerivedTypeBuilder GetDerivedTypeBuilder(DERIVEDTYPE which);

// The base name and the suffix, with "-" between them when the suffix begins
// with a letter and the base holds none of "#)*+->?]}". An illegal-argument
// error when the name would be longer than an Id holds, an out-of-memory
// error when it cannot be made; the Id is empty then.
[[nodiscard]] ErrorMarker MakeDerivedId(Id& out, const Id& base, const char* suffix);

// The target or element type of a derived type: the underlying type of the
// type without its constant and opaque forms.
const DataType* GetTargetType(const DataType* type);

// What the records of an array kind's instances hold besides their element:
// the name's suffix, the size, exactly these flags, and the operations.
struct ArrayKindRecord
{
	const char* _suffix;
	Int _size;
	UInt _flags;
	DataTypeOperations _operations;
};

ErrorMarker FillArrayKindRecord(const ArrayKindRecord& kind, const DataType* element, DataType* record, ParametricType* parametric);

// Fill the records of the "BaseArray" and the "Array" instance of the element type.
ErrorMarker FillBaseArrayRecord(const DataType* element, DataType* record, ParametricType* parametric);
ErrorMarker FillArrayRecord(const DataType* element, DataType* record, ParametricType* parametric);

// The DescribeIO of the kinds that cannot be described: a new
// function-not-implemented error without message.
ErrorMarker DescribeNotImplemented(const DataType* type, DataSerializer* stream);

// The operation sets of the derived kinds.
const DataTypeOperations& GetPointerOperations();
const DataTypeOperations& GetCountedReferenceOperations();
const DataTypeOperations& GetBlockOperations();
const DataTypeOperations& GetVoidResultOperations();
const DataTypeOperations& GetResultOperations();

} // namespace tarvo
