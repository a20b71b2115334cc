// The simple types of the text documents, in the order they are tested.
#include "implementation/documents/simpletexttypes.h"

#include <iterator>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/datatype.h"

namespace tarvo
{

namespace
{

struct SimpleType
{
	Int _builtin;
	SIMPLE _kind;
};

// The built-in simple types in the order they are tested; the five number
// and character types at the end are written as their values, not as
// structures without members.
constexpr SimpleType BUILTIN_SIMPLE_TYPES[] = {
	{BUILTIN_BOOL_INDEX, SIMPLE::BOOL}, {10, SIMPLE::SIGNED}, {BUILTIN_UCHAR_INDEX, SIMPLE::UNSIGNED}, {12, SIMPLE::SIGNED},
	{16, SIMPLE::UNSIGNED}, {BUILTIN_INT32_INDEX, SIMPLE::SIGNED}, {17, SIMPLE::UNSIGNED}, {BUILTIN_INT64_INDEX, SIMPLE::SIGNED},
	{BUILTIN_UINT64_INDEX, SIMPLE::UNSIGNED}, {20, SIMPLE::FLOAT}, {21, SIMPLE::FLOAT},
};
constexpr SimpleType LATER_SIMPLE_TYPES[] = {
	{BUILTIN_ID_INDEX, SIMPLE::ID}, {BUILTIN_INTERNEDID_INDEX, SIMPLE::INTERNEDID},
};
constexpr SimpleType MENDED_SIMPLE_TYPES[] = {
	{15, SIMPLE::SIGNED}, {19, SIMPLE::UNSIGNED}, {22, SIMPLE::FLOAT}, {BUILTIN_UTF16CHAR_INDEX, SIMPLE::UNSIGNED}, {1, SIMPLE::UNSIGNED},
};

SIMPLE FindIn(const SimpleType* table, Int count, const DataType* type)
{
	for (Int i = 0; i < count; ++i)
		if (GetBuiltinDataType(table[i]._builtin) == type)
			return table[i]._kind;
	return SIMPLE::NONE;
}

} // namespace

SIMPLE ClassifySimple(const DataType* type)
{
	if (!type)
		return SIMPLE::NONE;
	SIMPLE kind = FindIn(BUILTIN_SIMPLE_TYPES, Int(std::size(BUILTIN_SIMPLE_TYPES)), type);
	if (kind != SIMPLE::NONE)
		return kind;
	if (type == GetFixedDataType(FIXEDTYPE::DATATYPE))
		return SIMPLE::DATATYPE;
	kind = FindIn(LATER_SIMPLE_TYPES, Int(std::size(LATER_SIMPLE_TYPES)), type);
	if (kind != SIMPLE::NONE)
		return kind;
	if (type == GetStringDataType())
		return SIMPLE::STRING;
	if (type == GetCStringDataType())
		return SIMPLE::CSTRING;
	return FindIn(MENDED_SIMPLE_TYPES, Int(std::size(MENDED_SIMPLE_TYPES)), type);
}

} // namespace tarvo
