// The built-in data types: static records filled at static initialisation,
// the registered ones entered into "tarvo.DataTypes" when the kernel starts,
// and the six fixed records that only the data-type library hands out.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

// The fixed records in the data-type library's slot order.
enum class FIXEDTYPE : Int
{
	DATATYPE = 0,
	VOID,
	NULLPTR,
	GENERIC,
	GENERIC_ARITHMETIC,
	PARAMETRIC_TYPE,
};

inline constexpr Int FIXED_TYPE_COUNT = 6;
inline constexpr Int BUILTIN_TYPE_COUNT = 31;
// Positions of the records that other code names.
inline constexpr Int BUILTIN_UTF16CHAR_INDEX = 0;
inline constexpr Int BUILTIN_IDENT_VOID_INDEX = 2;
inline constexpr Int BUILTIN_ID_INDEX = 3;
inline constexpr Int BUILTIN_INTERNEDID_INDEX = 4;
inline constexpr Int BUILTIN_DATA_INDEX = 5;
inline constexpr Int BUILTIN_UCHAR_INDEX = 11;
inline constexpr Int BUILTIN_INT32_INDEX = 13;
inline constexpr Int BUILTIN_INT64_INDEX = 14;
inline constexpr Int BUILTIN_UINT64_INDEX = 18;
inline constexpr Int BUILTIN_BOOL_INDEX = 25;
inline constexpr Int BUILTIN_DELEGATE_BASE_INDEX = 26;
inline constexpr Int BUILTIN_MEMBER_INDEX = 29;

// The number types that convert into one another, in registration order:
// Char, UChar, Int16, Int32, Int64, UInt16, UInt32, UInt64, Float32, Float64.
inline constexpr Int NUMBER_TYPE_COUNT = 10;
inline constexpr Int NUMBER_TYPE_INDEXES[NUMBER_TYPE_COUNT] = {10, 11, 12, 13, 14, 16, 17, 18, 20, 21};

const DataType* GetFixedDataType(FIXEDTYPE which);

// The built-in records in registration order ("tarvo.Utf16Char" first,
// "tarvo.UnitType" last).
DataType* GetBuiltinDataType(Int index);

// The get callback of "tarvo.Member": the structure {"type" "tarvo.DataType",
// "name" "tarvo.Id"} from the data-type library becomes the record's
// underlying type and lends it its members, checked against the offsets {0, 8}.
ErrorMarker BuildMemberDescription(DataType* member);

namespace internal
{
// The 90 conversions between the number types, each target's entries in
// source order; the first refused entry ends it, the earlier ones stay.
[[nodiscard]] ErrorMarker RegisterNumberConversions();

// The unit's initialisation entry: its start and free functions.
Bool StartDataRegistration();
void FreeDataRegistration();
} // namespace internal

} // namespace tarvo
