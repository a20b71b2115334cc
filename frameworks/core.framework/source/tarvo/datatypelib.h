// The client table of "tarvo.DataTypeLib#1": the slots the core calls (the
// registration glue will replace this hand-made part).
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"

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

struct DataTypeLibTable
{
	const DataType* (*GetDataTypeType)();
	void* _slots1To9[9];
	MemberOffsets (*GetMemberOffsets)(const DataType* type);
	void* _slots11To19[9];
	const DataType* (*FindDataType)(const Id& id);
	void* _slots21To24[4];
	Bool (*IsSimilar)(const DataType* a, const DataType* b, Int32 mode);
};

static_assert(offsetof(DataTypeLibTable, GetMemberOffsets) == sizeof(void*) * 10);
static_assert(offsetof(DataTypeLibTable, FindDataType) == sizeof(void*) * 20);
static_assert(offsetof(DataTypeLibTable, IsSimilar) == sizeof(void*) * 25);

extern DataTypeLibTable dataTypeLibTable;

} // namespace tarvo
