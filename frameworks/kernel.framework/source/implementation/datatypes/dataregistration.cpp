/*
 * Turns two constant tables into static type records and adds the conversions between number
 * types. A static initialiser fills the records and then defines a registry entry for each
 * built-in one, while the conversions wait until the unit's start function is called. Entries,
 * conversions and accessors address the same record arrays by position, so the row order ties them
 * together. The free function drops the conversions and the fixed records' data; a static object's
 * destructor releases what remains at exit, provided memory is no longer started.
 */
#include "implementation/datatypes/dataregistration.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "implementation/datatypes/datatypeentry.h"
#include "implementation/kernelmodule.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/datatypelib.h"
#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UInt INTEGRAL = 0x7ac000000000000;
constexpr UInt FLOATING = 0x7b4000000000000;
constexpr UInt PLAIN_CONTENT = 0x320000000000000;
constexpr UInt PLAIN_SPAN = 0x120000000000000;
constexpr UInt DATA_POINTER = 0x280000000000010;

struct Row
{
	const char* _name;
	Int _size;
	Int _alignment;
	UInt _flags;
	const DataTypeOperations* _operations;
};

namespace ops = builtintypes;

// A row's position is its record index. The BUILTIN_ constants and NUMBER_TYPE_INDEXES count on
// it: a row inserted before "tarvo.Char" would shift its index 10 and those of the rows after it.
// "tarvo.Int" and "tarvo.Int64" share operations but are separate records, and only the latter is
// in the conversion list.
constexpr Row BUILTIN_ROWS[BUILTIN_TYPE_COUNT] = {
	{"tarvo.Utf16Char", 2, 2, INTEGRAL, &ops::utf16Char},
	{"tarvo.Utf32Char", 4, 4, INTEGRAL, &ops::utf32Char},
	{"tarvo.IDENT_VOID", 1, 1, PLAIN_CONTENT, &ops::identVoid},
	{"tarvo.Id", 16, 8, 0, &ops::id},
	{"tarvo.InternedId", 8, 8, 0x720000000000000, &ops::internedId},
	{"tarvo.Data", 16, 8, VALUEKIND::DATA, &ops::data},
	{"tarvo.ConstDataPtr", 16, 8, DATA_POINTER, &ops::dataPtr},
	{"tarvo.DataPtr", 16, 8, DATA_POINTER, &ops::dataPtr},
	{"tarvo.MoveDataPtr", 16, 8, DATA_POINTER, &ops::dataPtr},
	{"tarvo.ForwardingDataPtr", 24, 8, DATA_POINTER, &ops::forwardingDataPtr},
	{"tarvo.Char", 1, 1, INTEGRAL, &ops::charType},
	{"tarvo.UChar", 1, 1, INTEGRAL, &ops::uCharType},
	{"tarvo.Int16", 2, 2, INTEGRAL, &ops::int16},
	{"tarvo.Int32", 4, 4, INTEGRAL, &ops::int32},
	{"tarvo.Int64", 8, 8, INTEGRAL, &ops::int64},
	{"tarvo.Int", 8, 8, INTEGRAL, &ops::int64},
	{"tarvo.UInt16", 2, 2, INTEGRAL, &ops::uInt16},
	{"tarvo.UInt32", 4, 4, INTEGRAL, &ops::uInt32},
	{"tarvo.UInt64", 8, 8, INTEGRAL, &ops::uInt64},
	{"tarvo.UInt", 8, 8, INTEGRAL, &ops::uInt64},
	{"tarvo.Float32", 4, 4, FLOATING, &ops::float32},
	{"tarvo.Float64", 8, 8, FLOATING, &ops::float64},
	{"tarvo.Float", 8, 8, FLOATING, &ops::float64},
	{"tarvo.TimeValue", 8, 8, PLAIN_SPAN, &ops::timeValue},
	{"tarvo.BytesValue", 8, 8, PLAIN_SPAN, &ops::bytesValue},
	{"tarvo.Bool", 1, 1, INTEGRAL, &ops::boolType},
	{"tarvo.DelegateBase", 64, 8, 0, &ops::delegateBase},
	{"tarvo.UniversalDateTime", 8, 8, PLAIN_CONTENT, &ops::universalDateTime},
	{"tarvo.SourceLocation", 24, 8, 0x300000000000000, &ops::sourceLocation},
	{"tarvo.Member", 24, 8, VALUEKIND::SAME_LAYOUT, &ops::member},
	{"tarvo.UnitType", 1, 1, PLAIN_CONTENT, &ops::unitType},
};

// Ordered as FIXEDTYPE, whose values index the filled records directly. These rows get no registry
// entry.
constexpr Row FIXED_ROWS[FIXED_TYPE_COUNT] = {
	{"tarvo.DataType", 8, 8, 0x7a4000000000000, &ops::dataType},
	{"void", 0, 0, 0x20000000000001, &ops::voidType},
	{"std::nullptr_t", 8, 8, 0x20000000000000, &ops::nullptrType},
	{"Generic", 0, 0, 0x20000000000002, &ops::generic},
	{"GenericArithmetic", 1, 0, 0x20000000000004, &ops::generic},
	{"tarvo.ParametricType", 8, 8, 0x420000000000000, &ops::parametricType},
};

// The registry's interface and the library that builds the member structure.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{true, "tarvo.DataTypeLib#1", "tarvo/datatypelib"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

// Constant initialisation makes the addresses usable before any dynamic initialiser runs; the
// contents are there only once "filled" has been initialised.
constinit DataType builtinRecords[BUILTIN_TYPE_COUNT]{};
constinit DataType fixedRecords[FIXED_TYPE_COUNT]{};
// The slot that the core's declaration of the record type reads.
constinit const void* dataTypeRecordSlot = nullptr;

// The operations are copied by value before the defaults are installed. "tarvo.Int" and
// "tarvo.Int64" both start from ops::int64, yet each record ends up with its own set.
void Fill(DataType& record, const Row& row)
{
	record._id = Id(row._name);
	record._size = row._size;
	record._alignment = row._alignment;
	record._flags = row._flags;
	record._operations = *row._operations;
	record.InstallDefaultOperations();
}

// Registered entries; "tarvo.Member" gets its structure from the data-type
// library when its entry starts.
constinit DataTypeEntry entries[BUILTIN_TYPE_COUNT]{};
constinit InitializationEntity initialization{};

// The records come first because DefineDataTypeEntry reads a record's id to name its entry.
const bool filled = [] {
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		Fill(builtinRecords[i], BUILTIN_ROWS[i]);
	for (Int i = 0; i < FIXED_TYPE_COUNT; ++i)
		Fill(fixedRecords[i], FIXED_ROWS[i]);
	dataTypeRecordSlot = &fixedRecords[Int(FIXEDTYPE::DATATYPE)];
	// One more level of indirection: the declaration's value points to the slot, and the slot
	// holds the record's address.
	dataTypeDataType._value = &dataTypeRecordSlot;
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		DefineDataTypeEntry(&entries[i], &builtinRecords[i], &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	// Has to be in place before the entry starts. The other entries keep the null from their zero
	// initialisation and go straight to registration.
	entries[BUILTIN_MEMBER_INDEX]._get = &BuildMemberDescription;
	DefineInitialization(&initialization, TARVO_UNIT_PATH, &internal::StartDataRegistration, &internal::FreeDataRegistration,
		&PRIVATE_TARVO_UNIT);
	return true;
}();

// What is left at process exit: the records' owned data and the entries' ids.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		for (DataTypeEntry& entry : entries)
			ReleaseEntityId(&entry);
		for (DataType& record : builtinRecords)
			record.ReleaseOwnedData();
		// FreeDataRegistration may have released these already, so ReleaseOwnedData has to
		// tolerate a second call.
		for (DataType& record : fixedRecords)
			record.ReleaseOwnedData();
	}
} releaseAtExit;

// The numeric conversions. The error text is built only when a value does
// not fit; it shows the source as a number, also for the byte types.
ErrorMarker SignedBoundsError(Int value, const DataType* target)
{
	return CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Conversion of %lld to %s exceeds bounds.",
		static_cast<long long>(value), GetTypeText(target));
}

ErrorMarker UnsignedBoundsError(UInt value, const DataType* target)
{
	return CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Conversion of %llu to %s exceeds bounds.",
		static_cast<unsigned long long>(value), GetTypeText(target));
}

// Integer ranges have no gaps, so testing both ends is enough: UChar to Int16 passes with 0 and
// 255, Int8 to UInt fails at -128. For integer types only, as std::in_range rejects floating-point
// ones.
template <typename S, typename D>
constexpr Bool HOLDS_EVERY_VALUE = std::in_range<D>(std::numeric_limits<S>::min()) && std::in_range<D>(std::numeric_limits<S>::max());

// A mix of integer and floating point is rated INEXACT without looking at the sizes, even Int16 to
// Float64, where no value is lost.
template <typename S, typename D>
constexpr Int32 ConversionLevel()
{
	if constexpr (std::is_floating_point_v<S> && std::is_floating_point_v<D>)
		return sizeof(D) > sizeof(S) ? CONVERSIONQUALITY::EXACT : CONVERSIONQUALITY::INEXACT;
	else if constexpr (std::is_floating_point_v<S> || std::is_floating_point_v<D>)
		return CONVERSIONQUALITY::INEXACT;
	else
		return HOLDS_EVERY_VALUE<S, D> ? CONVERSIONQUALITY::EXACT : CONVERSIONQUALITY::MAY_FAIL;
}

// Saturates at the target's range, else truncates toward zero. The bounds are
// the target's limits rounded to F, so a Float32 bound of Int32 is 2^31; NaN,
// which C++ leaves undefined here, gives 0.
template <typename D, typename F>
D SaturateToInteger(F value)
{
	constexpr F UPPER = F(std::numeric_limits<D>::max());
	constexpr F LOWER = F(std::numeric_limits<D>::min());
	// Equality has to saturate too: where the bound was rounded up, as 2^31 for Int32, casting the
	// bound itself would be undefined.
	if (value >= UPPER)
		return std::numeric_limits<D>::max();
	// For unsigned targets the lower bound is 0, so negative input gives 0.
	if (value <= LOWER)
		return std::numeric_limits<D>::min();
	// NaN compares false with both bounds and therefore gets this far.
	if (std::isnan(value))
		return 0;
	// Strictly between the bounds the cast is defined: 3.9 gives 3 and -3.9 gives -3.
	return D(value);
}

// Subnormal values go through their bits, so that a thread that flushes
// denormals to zero gets the same result as any other.
Float64 WidenFloat32(Float32 value)
{
	const UInt32 bits = std::bit_cast<UInt32>(value);
	// A zero exponent with a nonzero fraction marks a subnormal. Zero itself takes the plain
	// conversion below, which keeps its sign.
	if ((bits & 0x7f800000) == 0 && (bits & 0x7fffff) != 0)
	{
		// The fraction counts steps of 2^-149, so bits 0x00000001 give 2^-149. That is a normal
		// Float64, out of reach of flushing.
		const Float64 magnitude = Float64(bits & 0x7fffff) * 0x1p-149;
		return (bits >> 31) ? -magnitude : magnitude;
	}
	return Float64(value);
}

Float32 NarrowFloat64(Float64 value)
{
	constexpr Float64 LARGEST = std::numeric_limits<Float32>::max();
	// Infinity is caught here as well, so it becomes the largest finite Float32, just as 1e39
	// does.
	if (value >= LARGEST)
		return Float32(LARGEST);
	if (value <= -LARGEST)
		return Float32(-LARGEST);
	// NaN fails each comparison in this function and stays NaN through the final cast.
	const Float64 magnitude = std::fabs(value);
	if (magnitude < 0x1p-126)
	{
		// Counted in steps of the smallest subnormal; 2^23 steps is the
		// smallest normal value, whose bits are that count.
		const UInt32 sign = std::signbit(value) ? 0x80000000u : 0;
		// For example 2^-140 is 512 steps, giving bits 0x200. Under the default rounding mode
		// 2^-150 is half a step and goes to the even count 0, with the sign kept.
		return std::bit_cast<Float32>(sign | UInt32(std::nearbyint(magnitude * 0x1p149)));
	}
	return Float32(value);
}

// The pointers are read as S and D without checking their types, so a function must be registered
// for exactly the pair it was instantiated with. The destination's type serves only the error
// text.
template <typename S, typename D>
ErrorMarker ConvertNumber(const DataPtr& destination, const ConstDataPtr& source)
{
	const S value = *static_cast<const S*>(source._value);
	D& result = *static_cast<D*>(destination._value);
	if constexpr (std::is_same_v<S, Float32> && std::is_same_v<D, Float64>)
		result = WidenFloat32(value);
	else if constexpr (std::is_same_v<S, Float64> && std::is_same_v<D, Float32>)
		result = NarrowFloat64(value);
	else if constexpr (std::is_floating_point_v<S>)
		result = SaturateToInteger<D>(value);
	else if constexpr (std::is_floating_point_v<D>)
		result = D(value);
	else
	{
		// The wrapped value stays also when it does not fit.
		result = D(value);
		// Converting 300 to UChar stores 44 and returns an error that reports 300. Where every
		// source value fits, the test is not compiled at all.
		if constexpr (!HOLDS_EVERY_VALUE<S, D>)
			if (!std::in_range<D>(value))
				return std::is_signed_v<S> ? SignedBoundsError(Int(value), destination._type) : UnsignedBoundsError(UInt(value), destination._type);
	}
	return nullptr;
}

using NumberConversion = ErrorMarker (*)(const DataPtr& destination, const ConstDataPtr& source);

// A null function marks a type paired with itself, which needs no conversion.
struct ConversionCell
{
	NumberConversion _function;
	Int32 _level;
};

// The ten number types in registration order, as the C++ types of their values
// ("tarvo.Char" read as a signed byte), with their built-in record indexes.
template <typename... T>
struct NumberList
{
	template <typename S, typename D>
	static constexpr ConversionCell Cell()
	{
		if constexpr (std::is_same_v<S, D>)
			return {nullptr, 0};
		else
			return {&ConvertNumber<S, D>, ConversionLevel<S, D>()};
	}

	// One source type against each target in list order.
	template <typename S>
	static constexpr std::array<ConversionCell, sizeof...(T)> Row()
	{
		return {Cell<S, T>()...};
	}

	// Indexed by source, then target. The list order has to match NUMBER_TYPE_INDEXES, or a
	// function would be registered for records of another type.
	static constexpr std::array<std::array<ConversionCell, sizeof...(T)>, sizeof...(T)> TABLE = {Row<T>()...};
};

using Numbers = NumberList<Int8, UChar, Int16, Int32, Int, UInt16, UInt32, UInt, Float32, Float64>;

} // namespace

const DataType* GetFixedDataType(FIXEDTYPE which)
{
	return &fixedRecords[Int(which)];
}

// The index is not checked and must lie in 0 to 30.
DataType* GetBuiltinDataType(Int index)
{
	return &builtinRecords[index];
}

// Runs from the entry's start, before the record is registered; an error returned here keeps it
// from being registered. The members stay the property of the structure, which is why the entry's
// stop clears the pointers.
ErrorMarker BuildMemberDescription(DataType* member)
{
	const Member members[2] = {{GetFixedDataType(FIXEDTYPE::DATATYPE), Id("type")}, {&builtinRecords[BUILTIN_ID_INDEX], Id("name")}};
	const DataTypeResult structure = dataTypeLibTable.GetTupleTypeFromArray(ValueBlock{members, 2});
	if (structure._error)
		return structure._error;
	// The type pointer takes 8 bytes and the 16-byte id follows, which adds up to the 24 bytes in
	// the record's row.
	static constexpr Int OFFSETS[2] = {0, 8};
	member->SetMembers(structure._type, structure._type->_members, OFFSETS);
	return nullptr;
}

namespace internal
{

ErrorMarker RegisterNumberConversions()
{
	for (Int s = 0; s < NUMBER_TYPE_COUNT; ++s)
		for (Int d = 0; d < NUMBER_TYPE_COUNT; ++d)
		{
			const ConversionCell& cell = Numbers::TABLE[s][d];
			if (!cell._function)
				continue;
			// A conversion is stored with its target and keyed by its source: s = 3, d = 1 adds
			// Int32, record 13, to UChar, record 11, as MAY_FAIL.
			DataType* target = &builtinRecords[NUMBER_TYPE_INDEXES[d]];
			if (ErrorMarker error = target->AddConversion(&builtinRecords[NUMBER_TYPE_INDEXES[s]], cell._level, ConversionDelegate::Make(cell._function)))
				return error;
		}
	return nullptr;
}

Bool StartDataRegistration()
{
	// Only success or failure is passed on; the error itself goes no further.
	return RegisterNumberConversions() == nullptr;
}

void FreeDataRegistration()
{
	// Built-in records lose just their conversions here, since stopping their entries releases the
	// rest. The fixed records have no entry to do that.
	for (Int index : NUMBER_TYPE_INDEXES)
		builtinRecords[index].ReleaseConversions();
	for (DataType& record : fixedRecords)
		record.ReleaseOwnedData();
}

} // namespace internal

} // namespace tarvo
