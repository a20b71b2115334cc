// The client table of "tarvo.DataTypeLib#1" (tarvo/coreclienttables.h) and the
// value types its slots hand out.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

class Id;
struct DataType;

// {first offset, count}: one 64-bit offset per member.
struct MemberOffsets
{
	const Int* _offsets;
	Int _count;
};

} // namespace tarvo
