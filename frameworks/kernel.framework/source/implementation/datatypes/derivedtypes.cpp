// The records of derived types: their names, their fields and their one-time
// installation in the argument's cache word.
#include "implementation/datatypes/derivedtypes.h"

#include <atomic>
#include <cstring>
#include <new>

#include "tarvo/system.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Makes the constant, opaque, pointer, reference, block and result forms of a type on request.
// GetDerivedTypeBuilder picks the builder by its index; the builder answers from the type's cache
// word or makes a named record with NewRecord, fills it and hands it to Install. Install publishes
// it by compare-and-swap, so a record must be complete before that call, as other threads can read
// it at once. The order of KINDS and BUILDERS has to follow DERIVEDTYPE.
constexpr char NO_HYPHEN_AFTER[] = "#)*+->?]}";

// Pointer and reference kinds take one bit from their target's kind.
constexpr UInt TARGET_KINDS[][2] = {
	{VALUEKIND::OBJECT_INTERFACES, VALUEKIND::OBJECT_REF},
	{VALUEKIND::ARRAY, VALUEKIND::ARRAY_REF},
	{UInt(1) << 43, VALUEKIND::REF_TO_KIND43},
	{UInt(1) << 44, VALUEKIND::REF_TO_KIND44},
};

// KINDS is a constexpr table, so it holds these tags and OperationsOf turns them into operation
// sets at run time.
enum class OPERATIONS
{
	DEFAULTS,
	POINTER,
	COUNTED,
	BLOCK,
};

struct DerivedKind
{
	const char* _suffix;
	// A size of 8 or less also earns the record BOX_INLINE in BuildRecord. The alignment is not
	// listed because BuildDerived passes 8 for each row.
	Int _size;
	// The starting flags; BuildRecord may add bits that depend on the target type.
	UInt _flags;
	OPERATIONS _operations;
};

// In DERIVEDTYPE order from the pointer on; the result kind has its own builder.
constexpr DerivedKind KINDS[] = {
	{"*", 8, 0x07e4000000100000, OPERATIONS::POINTER},
	{"&", 8, 0x07e4000000104000, OPERATIONS::POINTER},
	{"&&", 8, 0x07e4000000108000, OPERATIONS::POINTER},
	{"+", 8, VALUEKIND::UNIQUE_REFERENCE, OPERATIONS::DEFAULTS},
	{"R", 8, 0x04e0000000200000, OPERATIONS::COUNTED},
	{"C", 8, 0x00e0000000400000, OPERATIONS::COUNTED},
	{"A", 8, 0x00e0000000800000, OPERATIONS::COUNTED},
	{"B", 16, VALUEKIND::BLOCK, OPERATIONS::BLOCK},
	{"S", 24, VALUEKIND::STRIDED_BLOCK, OPERATIONS::BLOCK},
};

ErrorMarker OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// For a record that already has its name and fields. NewRecord undoes its own failure by hand,
// since nothing is filled in at that point.
void FreeRecord(DataType* record)
{
	record->ReleaseOwnedData();
	record->_id.Reset();
	record->~DataType();
	systemMethodTable.Free(record);
}

// A new record named after the type with the suffix; null with the error
// when it cannot be made.
DataType* NewRecord(const DataType* type, const char* suffix, ErrorMarker& error)
{
	void* block = systemMethodTable.Alloc(Int(sizeof(DataType)), TARVO_SOURCE_LOCATION);
	error = block ? nullptr : OutOfMemory();
	if (!block)
		return nullptr;
	auto* record = new (block) DataType();
	// After a failure the Id is empty, so destroying the record and freeing the block is enough.
	error = MakeDerivedId(record->_id, type->GetId(), suffix);
	if (error)
	{
		record->~DataType();
		systemMethodTable.Free(block);
		return nullptr;
	}
	return record;
}

// Publishes the record in the type's cache word; a record another thread put
// there first wins and the new one goes.
DataTypeResult Install(const DataType* type, DERIVEDTYPE which, DataType* record)
{
	DataType* expected = nullptr;
	// The type is constant to its users, but its cache words are filled in later, hence the cast.
	std::atomic_ref<DataType*> word(const_cast<DataType*>(type)->_derived[Int(which)]);
	// The release order makes the filled fields visible to whoever reads the word. On failure the
	// acquire order lets this thread read the winner's record, which is then in expected.
	if (word.compare_exchange_strong(expected, record, std::memory_order_acq_rel, std::memory_order_acquire))
		return {nullptr, record};
	// Both threads return the same record, so derived types can be compared by pointer.
	FreeRecord(record);
	return {nullptr, expected};
}

template <DERIVEDTYPE WHICH>
DataTypeResult BuildQualified(const DataType* type, ParametricType* parametric)
{
	constexpr Bool isConst = WHICH == DERIVEDTYPE::CONST;
	// The usual path after the first request. It comes before the checks because a cached form has
	// already passed them.
	if (DataType* cached = type->GetDerivedType(WHICH))
		return {nullptr, cached};
	// The constant form is refused for any bit of QUALIFIER_MASK, the opaque form below only for a
	// type that is already opaque. A constant type without the opaque bit can therefore still take
	// an opaque form.
	if (isConst && type->Has(VALUEKIND::QUALIFIER_MASK))
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
					"Illegal argument: Condition !Bool(type->GetValueKind() & VALUEKIND::QUALIFIER_MASK) not fulfilled. "),
			nullptr};
	if (!isConst && type->Has(VALUEKIND::OPAQUE_QUALIFIED))
		return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
					"Illegal argument: Condition !Bool(type->GetValueKind() & VALUEKIND::OPAQUE_QUALIFIED) not fulfilled. "),
			nullptr};
	ErrorMarker error = nullptr;
	// "int" becomes "int-c", and the opaque form of that becomes "int-co", since a base with a
	// hyphen gets no second one.
	DataType* record = NewRecord(type, isConst ? "c" : "o", error);
	if (!record)
		return {error, nullptr};
	record->_size = type->_size;
	record->_alignment = type->_alignment;
	// The qualified form shares the member description and never frees it.
	record->_flags = (isConst ? VALUEKIND::CONST_QUALIFIED : VALUEKIND::OPAQUE_QUALIFIED) | (type->_flags & ~VALUEKIND::OWNS_MEMBERS);
	record->_underlying = type;
	record->_parametricType = parametric;
	record->_members = type->_members;
	record->_operations = type->_operations;
	return Install(type, WHICH, record);
}

const DataTypeOperations& OperationsOf(OPERATIONS which)
{
	// Empty on purpose: BuildRecord calls InstallDefaultOperations on the record afterwards.
	static const DataTypeOperations none{};
	switch (which)
	{
	case OPERATIONS::POINTER:
		return GetPointerOperations();
	case OPERATIONS::COUNTED:
		return GetCountedReferenceOperations();
	case OPERATIONS::BLOCK:
		return GetBlockOperations();
	case OPERATIONS::DEFAULTS:
		break;
	}
	return none;
}

// The common rule of every derived kind but the qualified ones.
DataTypeResult BuildRecord(const DataType* type, ParametricType* parametric, DERIVEDTYPE which, const char* suffix, Int size,
	Int alignment, UInt flags, const DataTypeOperations& operations)
{
	if (DataType* cached = type->GetDerivedType(which))
		return {nullptr, cached};
	ErrorMarker error = nullptr;
	DataType* record = NewRecord(type, suffix, error);
	if (!record)
		return {error, nullptr};
	void* members = nullptr;
	// Only indirect kinds look at their target; for the others the member list stays null and the
	// flags stay as passed.
	if (flags & VALUEKIND::INDIRECT)
	{
		// The first matching row wins, so at most one target bit is added.
		for (const auto& [targetKind, bit] : TARGET_KINDS)
			if (type->Has(targetKind))
			{
				flags |= bit;
				break;
			}
		// The members of the target are reachable through the indirect type, so it points at the
		// same list. Interface targets are left out and keep a null list.
		if (type->_members && !type->Has(VALUEKIND::INTERFACE | VALUEKIND::OBJECT_INTERFACES))
		{
			flags |= type->_flags & VALUEKIND::MARKED;
			members = type->_members;
		}
	}
	if (size <= 8)
		flags |= VALUEKIND::BOX_INLINE;
	record->_size = size;
	record->_alignment = alignment;
	record->_flags = flags;
	record->_underlying = type;
	record->_parametricType = parametric;
	record->_members = members;
	record->_operations = operations;
	// Called after the kind's operations are in place and before Install makes the record visible.
	record->InstallDefaultOperations();
	return Install(type, which, record);
}

template <DERIVEDTYPE WHICH>
DataTypeResult BuildDerived(const DataType* type, ParametricType* parametric)
{
	// KINDS starts at the pointer, so POINTER maps to row 0; the two qualified forms before it
	// have no row.
	const DerivedKind& kind = KINDS[Int(WHICH) - Int(DERIVEDTYPE::POINTER)];
	return BuildRecord(type, parametric, WHICH, kind._suffix, kind._size, 8, kind._flags, OperationsOf(kind._operations));
}

// The error reference takes the first word; the value follows at offset 8.
DataTypeResult BuildResult(const DataType* type, ParametricType* parametric)
{
	// A void result has no value part, so it is the error word alone and has its own operations.
	if (type->Has(VALUEKIND::VOID))
		return BuildRecord(type, parametric, DERIVEDTYPE::RESULT, "?", 8, 8, VALUEKIND::RESULT, GetVoidResultOperations());
	const Int alignment = type->_alignment > 8 ? type->_alignment : 8;
	// A type of size 0 still takes one byte, which gives (1 + 8 + 7) / 8 * 8 = 16.
	const Int valueSize = type->_size > 0 ? type->_size : 1;
	// Rounds value and error word up to the alignment: a value of 12 bytes aligned to 4 gives (12
	// + 8 + 7) / 8 * 8 = 24.
	const Int size = (valueSize + 8 + alignment - 1) / alignment * alignment;
	return BuildRecord(type, parametric, DERIVEDTYPE::RESULT, "?", size, alignment, VALUEKIND::RESULT, GetResultOperations());
}

// Indexed by DERIVEDTYPE. Each builder caches under its own fixed kind, so an entry out of place
// would hand out a different form than the one asked for.
constexpr DerivedTypeBuilder BUILDERS[DERIVED_TYPE_COUNT] = {
	&BuildQualified<DERIVEDTYPE::CONST>,
	&BuildQualified<DERIVEDTYPE::OPAQUE>,
	&BuildDerived<DERIVEDTYPE::POINTER>,
	&BuildDerived<DERIVEDTYPE::LV_REFERENCE>,
	&BuildDerived<DERIVEDTYPE::RV_REFERENCE>,
	&BuildDerived<DERIVEDTYPE::UNIQUE_REFERENCE>,
	&BuildDerived<DERIVEDTYPE::STRONG_REFERENCE>,
	&BuildDerived<DERIVEDTYPE::COW_REFERENCE>,
	&BuildDerived<DERIVEDTYPE::ACOW_REFERENCE>,
	&BuildDerived<DERIVEDTYPE::BLOCK>,
	&BuildDerived<DERIVEDTYPE::STRIDED_BLOCK>,
	&BuildResult,
};

} // namespace

DerivedTypeBuilder GetDerivedTypeBuilder(DERIVEDTYPE which)
{
	// The index is not checked; it must be below DERIVED_TYPE_COUNT.
	return BUILDERS[Int(which)];
}

const DataType* GetTargetType(const DataType* type)
{
	// Without Strip, a constant pointer would give the pointer type itself, because the underlying
	// type of a qualified form is the form without the qualifier.
	const DataType* derived = type ? type->Strip() : nullptr;
	return derived ? derived->_underlying : nullptr;
}

ErrorMarker MakeDerivedId(Id& out, const Id& base, const char* suffix)
{
	const char* text = base.GetCString() ? base.GetCString() : "";
	const Int baseLength = base.GetLength();
	const Int suffixLength = Int(strlen(suffix));
	const Bool letter = (suffix[0] >= 'a' && suffix[0] <= 'z') || (suffix[0] >= 'A' && suffix[0] <= 'Z');
	Bool hyphen = letter;
	// One such character anywhere in the base is enough, not just at its end: "int" and "c" give
	// "int-c", while "int*" and "c" give "int*c".
	for (Int i = 0; hyphen && i < baseLength; ++i)
		if (strchr(NO_HYPHEN_AFTER, text[i]))
			hyphen = false;
	const Int length = baseLength + (hyphen ? 1 : 0) + suffixLength;
	// Null for a name that is too long and for failed memory alike; the length is tested again
	// below to choose the error.
	char* name = length <= Id::MAX_LENGTH ? static_cast<char*>(systemMethodTable.Alloc(length + 1, TARVO_SOURCE_LOCATION)) : nullptr;
	if (!name)
	{
		out.Reset();
		return length <= Id::MAX_LENGTH ? OutOfMemory()
										 : CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
											   "The name of a derived type is longer than 4095 characters.");
	}
	memcpy(name, text, size_t(baseLength));
	if (hyphen)
		name[baseLength] = '-';
	// Placed from the end, so the position is right with or without the hyphen. The extra byte
	// copies the terminator.
	memcpy(name + length - suffixLength, suffix, size_t(suffixLength) + 1);
	// The buffer is freed right after this, so the Id must not go on using it.
	const Bool made = out.Init(name, true);
	systemMethodTable.Free(name);
	return made ? nullptr : OutOfMemory();
}

} // namespace tarvo
