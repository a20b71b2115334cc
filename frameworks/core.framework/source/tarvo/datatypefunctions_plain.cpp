// The plain pattern: numbers, characters, Bool, time spans, byte counts,
// calendar instants, interned ids, type pointers and the null pointer. Values
// are copied as bytes, sit in the value box in place and own nothing.
#include <bit>
#include <cstring>

#include "tarvo/boxoperations.h"
#include "tarvo/bytesvalue.h"
#include "tarvo/countedblock.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/entity.h"
#include "tarvo/hashmap.h"
#include "tarvo/numbertexts.h"
#include "tarvo/texterrors.h"
#include "tarvo/textresult.h"
#include "tarvo/timevalue.h"
#include "tarvo/universaldatetime.h"

// Builds one constant operation table per plain type. A traits struct supplies the value type,
// text, order and hash, and Plain wraps these in functions that take untyped addresses and fills
// the slots for copying, reference counting, creation and boxing. Calls enter through a table
// slot, cast the address to the traits' type and end in the traits' function. The tables hold no
// state, and because the values own nothing, construction, copying and destruction need no cleanup
// or order between them.
TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

// The path is a fixed literal but the line is taken from where the definition stands, so adding or
// removing lines above these three changes the number they carry.
const SourceLocation dataTypeFunctionsLocation{"frameworks/core.framework/source/tarvo/datatypefunctions", UInt(__LINE__), nullptr};
const SourceLocation resultBaseLocation{"frameworks/core.framework/source/tarvo/utilities/resultbase", UInt(__LINE__), nullptr};
const SourceLocation compareLocation{"frameworks/core.framework/source/tarvo/utilities/compare", UInt(__LINE__), nullptr};

namespace
{

// Uses only the less-than operator, so two values of which neither is lower give 0. That is how a
// NaN against 1.0 ends as 0: both tests are false.
template <typename T>
Int32 ThreeWay(T a, T b)
{
	return a < b ? -1 : (b < a ? 1 : 0);
}

// Signed values narrower than 32 bits are widened with their sign first.
template <typename T>
UInt Mix(T value)
{
	// The step through UInt32 cuts the sign extension off at 32 bits, so an Int16 of -1 and an
	// Int32 of -1 both feed 4294967295 to the mixer. A 64-bit -1 takes the other branch and feeds
	// all 64 bits.
	if constexpr (std::is_signed_v<T> && sizeof(T) <= sizeof(Int32))
		return MixHashBits(UInt(UInt32(Int32(value))));
	else
		return MixHashBits(UInt(value));
}

// The address must point at a live T with T's alignment; nothing here checks it or tests for null.
template <typename T>
const T& Value(const void* value)
{
	return *static_cast<const T*>(value);
}

// The operations every plain type shares; TRAITS gives the value type T and
// its text, order and hash.
template <typename TRAITS>
struct Plain
{
	using T = typename TRAITS::T;
	static constexpr Int SIZE = Int(sizeof(T));

	using Bytes = boxoperations::Words<SIZE>;

	// The qualified name is needed because this member hides the namespace function of the same
	// name. The address must be that of a counted block, as Create returns, not of an element
	// inside an array or a box.
	static void AddReference(const DataType*, const void* value) { tarvo::AddReference(value); }

	static void RemoveReference(const DataType*, const void* value)
	{
		// True only for the last reference, so exactly one caller frees the block.
		if (DropReference(value))
		{
			// The trait chooses which host function frees the block. The destructor passed to
			// FreeObject is empty, since a plain value has nothing to end.
			if constexpr (TRAITS::FREE_WITH_DESTRUCTOR)
				systemMethodTable.FreeObject(const_cast<void*>(value), [](void*) {});
			else
				systemMethodTable.Free(const_cast<void*>(value));
		}
	}

	static String*& ToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
	{
		return TRAITS::ToString(out, Value<T>(value), format);
	}

	static Bool IsEqual(const DataType*, const void* a, const void* b, Int32)
	{
		// A traits struct may bring its own equality; otherwise equality is an order of 0.
		// Floating types need their own, because a NaN compares 0 with everything and would
		// otherwise equal every number.
		if constexpr (requires { TRAITS::IsEqual(T(), T()); })
			return TRAITS::IsEqual(Value<T>(a), Value<T>(b));
		else
			return TRAITS::Compare(Value<T>(a), Value<T>(b)) == 0;
	}

	static Int32 Compare(const DataType*, const void* a, const void* b) { return TRAITS::Compare(Value<T>(a), Value<T>(b)); }

	static UInt GetHashCode(const DataType*, const void* value) { return TRAITS::Hash(Value<T>(value)); }

	static ErrorMarker DescribeIO(const DataType*, DataSerializer* stream) { return TRAITS::DescribeIO(stream); }

	static CreatedValue Create(const DataType*)
	{
		void* value = systemMethodTable.Alloc(SIZE, &dataTypeFunctionsLocation);
		if (!value)
			return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, &resultBaseLocation, nullptr), nullptr};
		// All-zero bytes are the initial value of every type here: 0, 0.0, false or a null
		// pointer.
		memset(value, 0, size_t(SIZE));
		return {nullptr, value};
	}

	static ErrorMarker ParseResourceTag(const DataType*, const void*)
	{
		return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, &dataTypeFunctionsLocation, nullptr);
	}

	// Clears the whole box word, not just SIZE bytes, so the bytes beyond a narrow value such as
	// Bool start out as zero.
	static ErrorMarker BoxConstruct(const DataType*, ValueBox* box)
	{
		*box = nullptr;
		return nullptr;
	}

	static void BoxDestruct(const DataType*, ValueBox*) {}

	// Copies the full word whatever the value's size. It fills both the copy-assign and the
	// copy-construct slot, since an old value in the destination needs no release.
	static ErrorMarker BoxCopy(const DataType*, ValueBox* dst, const ValueBox* src)
	{
		*dst = *src;
		return nullptr;
	}

	// The source keeps its value after the move, which does no harm because no ownership is
	// involved.
	static void BoxMove(const DataType*, ValueBox* dst, ValueBox* src) { *dst = *src; }

	// The value lies in the box word itself, so the result is the box's own address. It stays
	// valid only as long as the box does, and does not follow a value moved to another box.
	static void* BoxGetPointer(const DataType*, const ValueBox* box) { return const_cast<ValueBox*>(box); }

	// Box addresses double as value addresses here, so the ordinary equality can read them
	// directly.
	static Bool BoxIsEqual(const DataType* type, const ValueBox* a, const ValueBox* b, Int32 mode) { return IsEqual(type, a, b, mode); }

	// The initialisers are positional and must keep the slot order of DataTypeOperations. Move,
	// BoxCopy and BoxMove appear twice because constructing and assigning are the same byte copy
	// for these types.
	static constexpr DataTypeOperations OPERATIONS{&Bytes::Construct, &Bytes::Destruct, &Bytes::Move, &Bytes::Move, &Bytes::CopyFrom, &AddReference, &RemoveReference, &ToString,
		&IsEqual, &Compare, &GetHashCode, &DescribeIO, &Create, &ParseResourceTag, &BoxConstruct, &BoxDestruct, &BoxCopy, &BoxCopy, &BoxMove,
		&BoxMove, &BoxGetPointer, &BoxIsEqual};
};

// The default for integers: reports success without declaring any member to the serializer.
ErrorMarker Success(DataSerializer*)
{
	return nullptr;
}

// Chosen by the UTF-16 and UTF-32 character tables, which otherwise behave like integers of the
// same width.
ErrorMarker NotSerializable(DataSerializer*)
{
	return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, &dataTypeFunctionsLocation, nullptr);
}

// An integer or character type; TEXT is its number text.
template <typename V, String*& (*TEXT)(String*&, V, const FormatStatement* const*), ErrorMarker (*DESCRIBE)(DataSerializer*) = &Success>
struct Integer
{
	using T = V;
	static constexpr Bool FREE_WITH_DESTRUCTOR = false;
	static String*& ToString(String*& out, T value, const FormatStatement* const* format) { return TEXT(out, value, format); }
	static Int32 Compare(T a, T b) { return ThreeWay(a, b); }
	static UInt Hash(T value) { return Mix(value); }
	static ErrorMarker DescribeIO(DataSerializer* stream) { return DESCRIBE(stream); }
};

// IEEE order (a NaN compares 0, 0.0 equals -0.0); the hash reads the bits.
template <typename V, typename BITS, String*& (*TEXT)(String*&, const FormatStatement* const*, V)>
struct Floating
{
	using T = V;
	static constexpr Bool FREE_WITH_DESTRUCTOR = false;
	// The floating-point formatters take the format before the value, the reverse of the integer
	// ones, so TEXT has a different signature here than in Integer.
	static String*& ToString(String*& out, T value, const FormatStatement* const* format) { return TEXT(out, format, value); }
	static Int32 Compare(T a, T b) { return ThreeWay(a, b); }
	// IEEE equality: a NaN equals nothing, though it compares 0 with anything.
	static Bool IsEqual(T a, T b) { return a == b; }
	static UInt Hash(T value) { return Mix(std::bit_cast<BITS>(value)); }
	static ErrorMarker DescribeIO(DataSerializer*) { return nullptr; }
};

// Handles the byte as a number: false (0) sorts before true (1), and the hash is the byte itself,
// unmixed. The text treats any nonzero byte as true.
struct BoolTraits
{
	using T = UInt8;
	static constexpr Bool FREE_WITH_DESTRUCTOR = false;
	static String*& ToString(String*& out, T value, const FormatStatement* const*) { return SetStringFromText(out, value ? "true" : "false"); }
	static Int32 Compare(T a, T b) { return ThreeWay(a, b); }
	static UInt Hash(T value) { return value; }
	static ErrorMarker DescribeIO(DataSerializer*) { return nullptr; }
};

// Inherits order, NaN-aware equality and the bit hash from Floating, and hides the text, the
// freeing flag and the serialisation. Float64ToString only satisfies the base's template
// parameter, as ToString below replaces its use.
struct TimeValueTraits : Floating<Float64, UInt, &Float64ToString>
{
	static String*& ToString(String*& out, T value, const FormatStatement* const* format)
	{
		return TimeValue::ToString(out, TimeValue{value}, format);
	}
	static constexpr Bool FREE_WITH_DESTRUCTOR = true;
	static ErrorMarker DescribeIO(DataSerializer* stream) { return TimeValue::DescribeIO(stream); }
};

// The count is signed for the order, so -1 sorts before 0, and the hash reads the same 64 bits as
// unsigned.
struct BytesValueTraits
{
	using T = Int;
	static constexpr Bool FREE_WITH_DESTRUCTOR = true;
	static String*& ToString(String*& out, T value, const FormatStatement* const*) { return BytesValue::ToString(out, BytesValue{value}); }
	static Int32 Compare(T a, T b) { return ThreeWay(a, b); }
	static UInt Hash(T value) { return Mix(UInt(value)); }
	static ErrorMarker DescribeIO(DataSerializer* stream) { return BytesValue::DescribeIO(stream); }
};

// The serialised member is a UInt64.
struct UniversalDateTimeTraits : Integer<UInt, &UInt64ToString>
{
	// Order and hash come from Integer and read the instant as an unsigned word; only the text
	// converts it to the signed form that UniversalDateTime takes.
	static String*& ToString(String*& out, T value, const FormatStatement* const* format)
	{
		return UniversalDateTime::ToString(out, UniversalDateTime{Int(value)}, format);
	}
	static constexpr Bool FREE_WITH_DESTRUCTOR = true;
	static ErrorMarker DescribeIO(DataSerializer* stream) { return UniversalDateTime::DescribeIO(stream); }
};

// A pointer to the kernel's interned record of an Id; null is the empty Id.
struct InternedIdTraits
{
	using T = const Id*;
	static constexpr Bool FREE_WITH_DESTRUCTOR = true;
	static String*& ToString(String*& out, T value, const FormatStatement* const*)
	{
		return value ? Id::ToString(out, *value) : SetStringFromText(out, "");
	}
	// Orders by record address, which is cheap but not alphabetical and can differ from run to
	// run. Equality follows from it, so two pointers are equal only when they share one record.
	static Int32 Compare(T a, T b) { return ThreeWay(reinterpret_cast<UInt>(a), reinterpret_cast<UInt>(b)); }
	// Takes the hash of the Id itself rather than of the address, and 0 for null.
	static UInt Hash(T value) { return value ? value->GetHashCode() : 0; }
	static ErrorMarker DescribeIO(DataSerializer*) { return nullptr; }
};

// Types are told apart by the address of their record, and both order and hash depend on that
// address, so neither should be stored beyond the process.
struct DataTypeTraits
{
	using T = const DataType*;
	static constexpr Bool FREE_WITH_DESTRUCTOR = false;
	static String*& ToString(String*& out, T value, const FormatStatement* const*)
	{
		return value ? Id::ToString(out, value->GetId()) : SetStringFromText(out, "nullptr");
	}
	static Int32 Compare(T a, T b) { return ThreeWay(reinterpret_cast<UInt>(a), reinterpret_cast<UInt>(b)); }
	static UInt Hash(T value) { return Mix(reinterpret_cast<UInt>(value)); }
	static ErrorMarker DescribeIO(DataSerializer*) { return nullptr; }
};

// Handles the null pointer as a 64-bit word; the text is the type's name whatever the word holds.
struct NullptrTraits
{
	using T = UInt;
	static constexpr Bool FREE_WITH_DESTRUCTOR = false;
	static String*& ToString(String*& out, T, const FormatStatement* const*) { return SetStringFromText(out, "std::nullptr_t"); }
	static Int32 Compare(T a, T b) { return ThreeWay(a, b); }
	static UInt Hash(T value) { return Mix(value); }
	static ErrorMarker DescribeIO(DataSerializer*) { return nullptr; }
};

} // namespace

namespace builtintypes
{

// With constinit each table is complete before any dynamic initialiser runs, so other translation
// units can use it during their own start-up. Types that share a value type, such as utf16Char and
// uInt16, differ in their text and serialisation functions.
constinit const DataTypeOperations utf16Char = Plain<Integer<UInt16, &Utf16CharToString, &NotSerializable>>::OPERATIONS;
constinit const DataTypeOperations utf32Char = Plain<Integer<UInt32, &Utf32CharToString, &NotSerializable>>::OPERATIONS;
constinit const DataTypeOperations internedId = Plain<InternedIdTraits>::OPERATIONS;
constinit const DataTypeOperations charType = Plain<Integer<Char, &CharToString>>::OPERATIONS;
constinit const DataTypeOperations uCharType = Plain<Integer<UChar, &UCharToString>>::OPERATIONS;
constinit const DataTypeOperations int16 = Plain<Integer<Int16, &Int16ToString>>::OPERATIONS;
constinit const DataTypeOperations int32 = Plain<Integer<Int32, &Int32ToString>>::OPERATIONS;
constinit const DataTypeOperations int64 = Plain<Integer<Int, &Int64ToString>>::OPERATIONS;
constinit const DataTypeOperations uInt16 = Plain<Integer<UInt16, &UInt16ToString>>::OPERATIONS;
constinit const DataTypeOperations uInt32 = Plain<Integer<UInt32, &UInt32ToString>>::OPERATIONS;
constinit const DataTypeOperations uInt64 = Plain<Integer<UInt, &UInt64ToString>>::OPERATIONS;
constinit const DataTypeOperations float32 = Plain<Floating<Float32, UInt32, &Float32ToString>>::OPERATIONS;
constinit const DataTypeOperations float64 = Plain<Floating<Float64, UInt, &Float64ToString>>::OPERATIONS;
constinit const DataTypeOperations timeValue = Plain<TimeValueTraits>::OPERATIONS;
constinit const DataTypeOperations bytesValue = Plain<BytesValueTraits>::OPERATIONS;
constinit const DataTypeOperations boolType = Plain<BoolTraits>::OPERATIONS;
constinit const DataTypeOperations universalDateTime = Plain<UniversalDateTimeTraits>::OPERATIONS;
constinit const DataTypeOperations dataType = Plain<DataTypeTraits>::OPERATIONS;
constinit const DataTypeOperations nullptrType = Plain<NullptrTraits>::OPERATIONS;

} // namespace builtintypes

} // namespace tarvo
