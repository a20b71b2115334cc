// The declarations through which the core reaches registered data types and
// parametric types. Each resolves on first use; an unbound one gives null.
#pragma once

#include "tarvo/datatype.h"
#include "tarvo/declaration.h"

namespace tarvo
{

class ParametricType;

// "tarvo.DataTypes:tarvo.DataType", ":tarvo.SourceLocation", ":tarvo.UInt32",
// ":tarvo.Bool", ":tarvo.InternedId" and ":tarvo.Id".
extern ObjectDeclaration dataTypeDataType;
extern ObjectDeclaration& sourceLocationDataType;
extern ObjectDeclaration& charDataType;
extern ObjectDeclaration& uint32DataType;
extern ObjectDeclaration& ucharDataType;
extern ObjectDeclaration& utf16CharDataType;
extern ObjectDeclaration& boolDataType;
extern ObjectDeclaration& internedIdDataType;
extern ObjectDeclaration& idDataType;
// ":tarvo.Int32", ":tarvo.Int", ":tarvo.Int64", ":tarvo.UInt64" and ":tarvo.Float64".
extern ObjectDeclaration& declaredInt32Type;
extern ObjectDeclaration& declaredIntType;
extern ObjectDeclaration& declaredInt64Type;
extern ObjectDeclaration& declaredUInt64Type;
extern ObjectDeclaration& declaredFloat64Type;
// ":tarvo.BytesValue".
extern ObjectDeclaration& bytesValueDataType;

// "tarvo.ParametricTypes:Const" ... ":Result", and the same in derived-type order.
extern ObjectDeclaration& constParametricType;
extern ObjectDeclaration& opaqueParametricType;
extern ObjectDeclaration& pointerParametricType;
extern ObjectDeclaration& lvReferenceParametricType;
extern ObjectDeclaration& rvReferenceParametricType;
extern ObjectDeclaration& uniqueReferenceParametricType;
extern ObjectDeclaration& strongReferenceParametricType;
extern ObjectDeclaration& cowReferenceParametricType;
extern ObjectDeclaration& acowReferenceParametricType;
extern ObjectDeclaration& blockParametricType;
extern ObjectDeclaration& stridedBlockParametricType;
extern ObjectDeclaration& resultParametricType;
extern ObjectDeclaration* const derivedParametricTypes[DERIVED_TYPE_COUNT];
// "tarvo.ParametricTypes:Array".
extern ObjectDeclaration& arrayParametricType;

inline const DataType* GetDeclaredType(ObjectDeclaration& declaration)
{
	return static_cast<const DataType*>(declaration.GetObject());
}

// Adds the type to "tarvo.DataTypes" as a Data of type "tarvo.DataType";
// without that extension point an out-of-memory error.
[[nodiscard]] ErrorMarker RegisterDataType(const DataType* type);

inline ParametricType* GetDeclaredParametricType(ObjectDeclaration& declaration)
{
	return static_cast<ParametricType*>(declaration.GetObject());
}

} // namespace tarvo
