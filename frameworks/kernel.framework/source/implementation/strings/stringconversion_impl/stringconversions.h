// The data-type conversions between the String value type and the six
// numeric value types.
#pragma once

#include "tarvo/datatype.h"
#include "tarvo/declaration.h"

namespace tarvo
{

// "tarvo.DataTypes:tarvo.Float32", ":tarvo.Float64", ":tarvo.Int32",
// ":tarvo.Int64" and ":tarvo.UInt64" (":tarvo.UInt32" is the core's).
extern ObjectDeclaration float32DataType;
extern ObjectDeclaration float64DataType;
extern ObjectDeclaration int32DataType;
extern ObjectDeclaration int64DataType;
extern ObjectDeclaration uint64DataType;

// For Float32, Float64, Int32, Int64, UInt32 and UInt64 in this order: String
// from the number at level 2, the number from String at level 0. The first
// failing registration ends the job with its error; null when all are made.
ErrorMarker RegisterStringConversions();

} // namespace tarvo
