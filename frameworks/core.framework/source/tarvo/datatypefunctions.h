// The operation sets of the built-in data types: one pattern per value
// category, instantiated per type. Records take a set with null slots left
// for the core's defaults (DataType::InstallDefaultOperations).
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

struct ObjectDeclaration;

// Where the built-ins allocate and report unsupported operations.
extern const SourceLocation dataTypeFunctionsLocation;
// Where a failed Create makes its out-of-memory error.
extern const SourceLocation resultBaseLocation;
// Where the operations that a type has no order or hash for report their stop.
extern const SourceLocation compareLocation;

// The operations of values that have no order or hash: each reports "Stop" at
// compareLocation and answers false, -2 or 0.
void CompareStop();
Bool EqualityStop(const DataType* type, const void* a, const void* b, Int32 mode);
Int32 CompareNotOrdered(const DataType* type, const void* a, const void* b);
UInt HashStop(const DataType* type, const void* value);

namespace builtintypes
{

extern const DataTypeOperations utf16Char;
extern const DataTypeOperations utf32Char;
extern const DataTypeOperations identVoid;
extern const DataTypeOperations id;
extern const DataTypeOperations internedId;
extern const DataTypeOperations data;
extern const DataTypeOperations dataPtr;
extern const DataTypeOperations forwardingDataPtr;
extern const DataTypeOperations charType;
extern const DataTypeOperations uCharType;
extern const DataTypeOperations int16;
extern const DataTypeOperations int32;
extern const DataTypeOperations int64;
extern const DataTypeOperations uInt16;
extern const DataTypeOperations uInt32;
extern const DataTypeOperations uInt64;
extern const DataTypeOperations float32;
extern const DataTypeOperations float64;
extern const DataTypeOperations timeValue;
extern const DataTypeOperations bytesValue;
extern const DataTypeOperations boolType;
extern const DataTypeOperations delegateBase;
extern const DataTypeOperations universalDateTime;
extern const DataTypeOperations sourceLocation;
extern const DataTypeOperations member;
extern const DataTypeOperations unitType;
extern const DataTypeOperations dataType;
extern const DataTypeOperations voidType;
extern const DataTypeOperations nullptrType;
extern const DataTypeOperations generic;
extern const DataTypeOperations parametricType;

} // namespace builtintypes

// "tarvo.DataSerializeInterface#1" DescribeElement (slot 1): name, type,
// offset, access function or container adapter, flags, and the condition's
// mask and value.
using DescribeElementMethod = ErrorMarker (*)(void* self, const char* name, const DataType* type, Int offset, const void* access, UInt32 flags,
	UInt mask, UInt value);

// Declares one member of the described value to the serializer
// ("tarvo.DataSerializeInterface#1" DescribeElement), zeros for the offset,
// flag and further words. A serializer without the operation gives a
// function-not-implemented error.
[[nodiscard]] ErrorMarker DescribeElement(DataSerializer* stream, const char* name, const DataType* type);
// DescribeElement of a member that lies at the offset in the described value,
// with the serializer's member flags.
[[nodiscard]] ErrorMarker DescribeElementAt(DataSerializer* stream, const char* name, const DataType* type, Int offset, UInt32 flags = 0);
// DescribeElement with the type the declaration resolves to.
[[nodiscard]] ErrorMarker DescribeDeclaredMember(DataSerializer* stream, const char* name, ObjectDeclaration& declaration);

// The text of a source location: the file's base name and the line, "@(@)";
// empty for no file or "unknown".
String*& SourceLocationToString(String*& out, const SourceLocation& location);

} // namespace tarvo
