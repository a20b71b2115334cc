// The simple types of the text documents. Every one is a record of its own,
// so the kind is found by identity; the built-in ones by their index.
#include "implementation/documents/simpletexttypes.h"

#include <array>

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

// The built-in simple types; the five number and character types at the
// end are written as their values, not as structures without members.
constexpr SimpleType BUILTIN_SIMPLE_TYPES[] = {
	{BUILTIN_BOOL_INDEX, SIMPLE::BOOL}, {10, SIMPLE::SIGNED}, {BUILTIN_UCHAR_INDEX, SIMPLE::UNSIGNED}, {12, SIMPLE::SIGNED},
	{16, SIMPLE::UNSIGNED}, {BUILTIN_INT32_INDEX, SIMPLE::SIGNED}, {17, SIMPLE::UNSIGNED}, {BUILTIN_INT64_INDEX, SIMPLE::SIGNED},
	{BUILTIN_UINT64_INDEX, SIMPLE::UNSIGNED}, {20, SIMPLE::FLOAT}, {21, SIMPLE::FLOAT}, {BUILTIN_ID_INDEX, SIMPLE::ID},
	{BUILTIN_INTERNEDID_INDEX, SIMPLE::INTERNEDID}, {15, SIMPLE::SIGNED}, {19, SIMPLE::UNSIGNED}, {22, SIMPLE::FLOAT},
	{BUILTIN_UTF16CHAR_INDEX, SIMPLE::UNSIGNED}, {1, SIMPLE::UNSIGNED},
};

// The kind of every built-in type by its index: one load per value written.
constexpr std::array<SIMPLE, BUILTIN_TYPE_COUNT> BUILTIN_KINDS = [] {
	std::array<SIMPLE, BUILTIN_TYPE_COUNT> kinds{};
	for (const SimpleType& simple : BUILTIN_SIMPLE_TYPES)
		kinds[size_t(simple._builtin)] = simple._kind;
	return kinds;
}();

} // namespace

SIMPLE ClassifySimple(const DataType* type)
{
	if (!type)
		return SIMPLE::NONE;
	const UInt first = reinterpret_cast<UInt>(GetBuiltinDataType(0));
	const UInt offset = reinterpret_cast<UInt>(type) - first;
	if (offset < UInt(BUILTIN_TYPE_COUNT) * sizeof(DataType))
		return BUILTIN_KINDS[offset / sizeof(DataType)];
	if (type == GetFixedDataType(FIXEDTYPE::DATATYPE))
		return SIMPLE::DATATYPE;
	if (type == GetStringDataType())
		return SIMPLE::STRING;
	if (type == GetCStringDataType())
		return SIMPLE::CSTRING;
	return SIMPLE::NONE;
}

} // namespace tarvo
