// The value-kind bits of a data type: what kind of value it describes and
// which promises generic code may rely on.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct VALUEKIND
{
	static constexpr UInt NONE = 0;
	static constexpr UInt VOID = UInt(1) << 0;
	// A requested type with this bit accepts any stored type.
	static constexpr UInt GENERIC = UInt(1) << 1;
	static constexpr UInt GENERIC_ARITHMETIC = UInt(1) << 2;
	// The Data container itself.
	static constexpr UInt DATA = UInt(1) << 3;
	static constexpr UInt DATAPTR = UInt(1) << 4;
	static constexpr UInt INTERFACE = UInt(1) << 5;
	// A set of object interfaces; its member description is its interface list.
	static constexpr UInt OBJECT_INTERFACES = UInt(1) << 6;
	static constexpr UInt CONST_QUALIFIED = UInt(1) << 12;
	static constexpr UInt OPAQUE_QUALIFIED = UInt(1) << 13;
	static constexpr UInt QUALIFIER_MASK = CONST_QUALIFIED | OPAQUE_QUALIFIED;
	static constexpr UInt LV_REFERENCE = UInt(1) << 14;
	static constexpr UInt RV_REFERENCE = UInt(1) << 15;
	static constexpr UInt TUPLE = UInt(1) << 16;
	static constexpr UInt NAMED = UInt(1) << 17;
	static constexpr UInt SAME_LAYOUT = UInt(1) << 18;
	static constexpr UInt POINTER = UInt(1) << 20;
	static constexpr UInt STRONG_REFERENCE = UInt(1) << 21;
	static constexpr UInt COW_REFERENCE = UInt(1) << 22;
	static constexpr UInt ACOW_REFERENCE = UInt(1) << 23;
	static constexpr UInt UNIQUE_REFERENCE = UInt(1) << 24;
	static constexpr UInt BLOCK = UInt(1) << 25;
	static constexpr UInt STRIDED_BLOCK = UInt(1) << 26;
	static constexpr UInt RESULT = UInt(1) << 27;
	static constexpr UInt ARRAY = UInt(1) << 28;
	static constexpr UInt BASEARRAY = UInt(1) << 29;
	static constexpr UInt DELEGATE = UInt(1) << 31;
	// Its member description is never owned.
	static constexpr UInt FUNCTION = UInt(1) << 32;
	static constexpr UInt VECTOR = UInt(1) << 33;
	static constexpr UInt VEC = UInt(1) << 34;
	static constexpr UInt SQMAT = UInt(1) << 35;
	static constexpr UInt MAT = UInt(1) << 36;
	static constexpr UInt MARKED = UInt(1) << 45;
	static constexpr UInt SCALAR = UInt(1) << 50;
	static constexpr UInt INTEGRAL = UInt(1) << 51;
	static constexpr UInt FLOATING_POINT = UInt(1) << 52;
	// Size 8 or less: the value sits in a value box in place.
	static constexpr UInt BOX_INLINE = UInt(1) << 53;
	// Pointer and reference kinds: they match when their element types match.
	static constexpr UInt INDIRECT = UInt(1) << 54;
	static constexpr UInt ZERO_INIT = UInt(1) << 55;
	static constexpr UInt NO_DESTRUCT = UInt(1) << 56;
	static constexpr UInt BITWISE_COPY = UInt(1) << 57;
	static constexpr UInt BITWISE_EQUAL = UInt(1) << 58;
	// An object reference: it matches when the object implements the requested interfaces.
	static constexpr UInt OBJECT_REF = UInt(1) << 59;
	static constexpr UInt ARRAY_REF = UInt(1) << 60;
	static constexpr UInt REF_TO_KIND43 = UInt(1) << 61;
	static constexpr UInt REF_TO_KIND44 = UInt(1) << 62;
	// The record owns its member description.
	static constexpr UInt OWNS_MEMBERS = UInt(1) << 63;

	// Kinds whose two types match when their underlying types match.
	static constexpr UInt TYPE_MATCH_MASK = BLOCK | STRIDED_BLOCK | RESULT | ARRAY | INDIRECT;
};

static_assert(VALUEKIND::QUALIFIER_MASK == 0x3000);
static_assert(VALUEKIND::BOX_INLINE == 0x20000000000000);
static_assert(VALUEKIND::OWNS_MEMBERS == 0x8000000000000000);
static_assert(VALUEKIND::TYPE_MATCH_MASK == 0x4000001e000000);

} // namespace tarvo
