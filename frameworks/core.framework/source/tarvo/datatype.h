// DataType: the record of a value type. Generic code treats any value as raw
// memory plus its record and reaches the value only through the record's 22
// operations; a record's address is the type's identity.
#pragma once

#include <atomic>
#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/delegatebase.h"
#include "tarvo/id.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/valuekind.h"

namespace tarvo
{

class String;
class FormatStatement;
class DataSerializer;
class ParametricType;
struct DataType;

// One word: a value of at most 8 bytes in place, else a pointer to a heap
// block with the value (null while empty).
using ValueBox = void*;

// A value made by a Create operation, or the error.
struct [[nodiscard]] CreatedValue
{
	ErrorMarker _error;
	void* _value;
};

struct ConstDataPtr
{
	const DataType* _type;
	const void* _value;
};

struct DataPtr
{
	const DataType* _type;
	void* _value;

	// The pointer when a value of _type may be read as `requested`, else null.
	void* GetTypedPtr(const DataType* requested) const;
};

// A conversion into a type: the callable in the delegate's storage is called
// with the destination {target type, pointer} and the source.
struct ConversionDelegate : DelegateBase
{
	using Invoke = ErrorMarker (*)(ConversionDelegate* self, const DataPtr& destination, const ConstDataPtr& source);

	// F: ErrorMarker(const DataPtr& destination, const ConstDataPtr& source).
	template <typename F>
	static ConversionDelegate Make(F&& callable)
	{
		ConversionDelegate delegate;
		delegate.EmplaceCallable(std::forward<F>(callable));
		delegate._payload[0] = reinterpret_cast<void*>(&CallStored<std::decay_t<F>>);
		return delegate;
	}

	[[nodiscard]] ErrorMarker operator()(const DataPtr& destination, const ConstDataPtr& source)
	{
		return reinterpret_cast<Invoke>(_payload[0])(this, destination, source);
	}

private:
	template <typename Callable>
	[[nodiscard]] static ErrorMarker CallStored(ConversionDelegate* self, const DataPtr& destination, const ConstDataPtr& source)
	{
		return self->GetCallable<Callable>()(destination, source);
	}
};

// How faithful a conversion is; Convert takes the first entry at or above the
// level asked for.
struct CONVERSIONQUALITY
{
	// Some source values do not fit and give an error.
	static constexpr Int32 MAY_FAIL = 0;
	// Never fails, but may round or saturate.
	static constexpr Int32 INEXACT = 1;
	static constexpr Int32 EXACT = 2;
};

struct DataTypeConversionEntry
{
	const DataType* _source;
	Int32 _level;
	ConversionDelegate _delegate;
};

// {entries, count, capacity}; the empty array owns no buffer.
struct DataTypeConversionArray
{
	DataTypeConversionEntry* _entries = nullptr;
	Int _count = 0;
	Int _capacity = 0;
};

// The 22 operations in slot order. Counts of 0 or less do nothing.
struct DataTypeOperations
{
	void (*Construct)(const DataType* type, void* values, Int count);
	void (*Destruct)(const DataType* type, void* values, Int count);
	void (*MoveConstruct)(const DataType* type, void* dst, void* src, Int count);
	// Overlapping ranges are allowed; dst == src leaves the values unchanged.
	void (*MoveFrom)(const DataType* type, void* dst, void* src, Int count);
	ErrorMarker (*CopyFrom)(const DataType* type, void* dst, const void* src, Int count);
	void (*AddReference)(const DataType* type, const void* value);
	void (*RemoveReference)(const DataType* type, const void* value);
	String*& (*ToString)(String*& out, const DataType* type, const void* value, const FormatStatement* const* format);
	Bool (*IsEqual)(const DataType* type, const void* a, const void* b, Int32 mode);
	Int32 (*Compare)(const DataType* type, const void* a, const void* b);
	UInt (*GetHashCode)(const DataType* type, const void* value);
	ErrorMarker (*DescribeIO)(const DataType* type, DataSerializer* stream);
	CreatedValue (*Create)(const DataType* type);
	ErrorMarker (*ParseResourceTag)(const DataType* type, const void* arguments);
	ErrorMarker (*BoxConstruct)(const DataType* type, ValueBox* box);
	void (*BoxDestruct)(const DataType* type, ValueBox* box);
	ErrorMarker (*BoxCopyFrom)(const DataType* type, ValueBox* dst, const ValueBox* src);
	ErrorMarker (*BoxCopyConstruct)(const DataType* type, ValueBox* dst, const ValueBox* src);
	void (*BoxMoveFrom)(const DataType* type, ValueBox* dst, ValueBox* src);
	void (*BoxMoveConstruct)(const DataType* type, ValueBox* dst, ValueBox* src);
	void* (*BoxGetPointer)(const DataType* type, const ValueBox* box);
	Bool (*BoxIsEqual)(const DataType* type, const ValueBox* a, const ValueBox* b, Int32 mode);
};

static_assert(sizeof(DataTypeOperations) == 22 * sizeof(void*));

// The derived-type cache words, in record order.
enum class DERIVEDTYPE : Int
{
	CONST = 0,
	OPAQUE,
	POINTER,
	LV_REFERENCE,
	RV_REFERENCE,
	UNIQUE_REFERENCE,
	STRONG_REFERENCE,
	COW_REFERENCE,
	ACOW_REFERENCE,
	BLOCK,
	STRIDED_BLOCK,
	RESULT,
};

inline constexpr Int DERIVED_TYPE_COUNT = 12;

struct DataType
{
	Id _id;
	Int _size = 0;
	Int _alignment = 0;
	UInt _flags = 0;
	// The wrapped, element, aliased or same-layout type; borrowed.
	const DataType* _underlying = nullptr;
	// The parametric type whose instance this record is; borrowed.
	ParametricType* _parametricType = nullptr;
	// Member list, interface list or interface declaration (by kind).
	void* _members = nullptr;
	DataTypeConversionArray _conversions{};
	DataTypeOperations _operations{};
	// Installed once by compare-and-swap; owned.
	DataType* _derived[DERIVED_TYPE_COUNT] = {};

	const Id& GetId() const { return _id; }
	UInt GetValueKind() const { return _flags; }
	const DataType* GetUnderlyingType() const { return _underlying; }
	Bool Has(UInt kind) const { return (_flags & kind) != 0; }

	DataType* GetDerivedType(DERIVEDTYPE which) const
	{
		return std::atomic_ref<DataType* const>(_derived[Int(which)]).load(std::memory_order_acquire);
	}

	// The type without its Const and Opaque wrappers.
	const DataType* Strip() const;

	// Fills every empty operation slot with the core's default.
	void InstallDefaultOperations();

	// Converts source into the value at destination (of this type, after
	// its wrappers); level is the least conversion level accepted.
	[[nodiscard]] ErrorMarker Convert(void* destination, const ConstDataPtr& source, Int32 level) const;

	// Appends a conversion from source; the delegate is taken over (and
	// destroyed when the entry cannot be stored).
	[[nodiscard]] ErrorMarker AddConversion(const DataType* source, Int32 level, ConversionDelegate&& delegate);

	// Makes memberType this record's underlying type and list its member
	// description; reports each member whose offset or type differs.
	void SetMembers(const DataType* memberType, void* list, const Int* expectedOffsets);
	void CheckMemberLayout(const DataType* memberType, void* list, const Int* expectedOffsets)
	{
		SetMembers(memberType, list, expectedOffsets);
	}

	// Frees what the record owns: member description, conversions and the
	// derived records (recursively). A second call frees nothing.
	void ReleaseOwnedData();
	// Frees the conversion entries only.
	void ReleaseConversions();

	// The const form: Const pushed below Opaque; null when it cannot be had.
	const DataType* GetConst() const;
	const DataType* GetCanonicalType() const { return GetConst(); }
};

static_assert(offsetof(DataType, _size) == 16);
static_assert(offsetof(DataType, _flags) == 32);
static_assert(offsetof(DataType, _underlying) == 40);
static_assert(offsetof(DataType, _parametricType) == 48);
static_assert(offsetof(DataType, _members) == 56);
static_assert(offsetof(DataType, _conversions) == 64);
static_assert(offsetof(DataType, _operations) == 88);
static_assert(offsetof(DataType, _derived) == 88 + 22 * 8);
static_assert(sizeof(DataType) == 88 + 22 * 8 + 12 * 8);

// True when values of a and b match: the same record after stripping, or
// kinds of the type-match mask whose underlying types match.
Bool DataTypesMatch(const DataType* a, const DataType* b);

// Two indirect types (VALUEKIND::INDIRECT) whose element types, stripped,
// are the same or similar.
Bool IndirectElementTypesMatch(const DataType* a, const DataType* b);

// The data-type library's similarity test.
Bool IsSimilarType(const DataType* a, const DataType* b, Int32 mode);

// The stops and errors of a record's slots, called through the record.
String*& CallTypeToString(String*& out, const DataType* type, const void* value, const FormatStatement* const* format);
[[nodiscard]] ErrorMarker CallTypeDescribeIO(const DataType* type, DataSerializer* stream);
CreatedValue CallTypeCreate(const DataType* type);

// The location of the default operations' allocations.
extern const SourceLocation dataTypeDefaultsLocation;

} // namespace tarvo
