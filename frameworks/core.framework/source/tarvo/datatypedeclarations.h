// The declarations through which the core reaches registered data types and
// parametric types. Each resolves on first use; an unbound one gives null.
#pragma once

#include "tarvo/datatype.h"
#include "tarvo/declaration.h"

namespace tarvo
{

class ParametricType;

// "tarvo.DataTypes:tarvo.DataType", ":tarvo.SourceLocation", ":tarvo.UInt32",
// ":tarvo.Bool" and ":tarvo.InternedId".
extern ObjectDeclaration dataTypeDataType;
extern ObjectDeclaration sourceLocationDataType;
extern ObjectDeclaration uint32DataType;
extern ObjectDeclaration boolDataType;
extern ObjectDeclaration internedIdDataType;

// "tarvo.ParametricTypes:Const" ... ":Result" in derived-type order, then ":Array".
extern ObjectDeclaration derivedParametricTypes[DERIVED_TYPE_COUNT];
extern ObjectDeclaration arrayParametricType;

inline const DataType* GetDeclaredType(ObjectDeclaration& declaration)
{
	return static_cast<const DataType*>(declaration.GetObject());
}

inline ParametricType* GetDeclaredParametricType(ObjectDeclaration& declaration)
{
	return static_cast<ParametricType*>(declaration.GetObject());
}

} // namespace tarvo
