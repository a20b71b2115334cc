// The parametric types "tarvo.Vec", "tarvo.SqMat" and "tarvo.Mat": fixed-size
// vectors and matrices of a dimension and one or two types, each a data type
// of its own laid out as a structure of its members.
#pragma once

#include "tarvo/parametrictype.h"

namespace tarvo
{

enum class VECKIND : Int
{
	VEC = 0,
	SQMAT,
	MAT,
};

inline constexpr Int VEC_KIND_COUNT = 3;

// Dimensions name their members from the library's table of member names.
inline constexpr Int MAX_DIMENSION = 9999;

// The registry id of the kind: "tarvo.Vec", "tarvo.SqMat" or "tarvo.Mat".
const char* GetVecKindName(VECKIND kind);

// A new object of the kind with its instance cache; null when out of memory.
ParametricType* CreateVecParametricType(VECKIND kind);

} // namespace tarvo
