// Dimensions: records made from exponents, named from them and kept in the
// dimension map, and the nine base dimensions made at start.
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "implementation/datatypes/units_impl.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Makes dimension records from exponents and enters them by name in dimensionMap. Products,
// quotients and powers are computed in wide integers, checked by FitExponents, made by
// NewDimension and named by Finish, while CreateQuantity keeps the exponents and brings its own
// name; both ways end in Publish. A successful result carries a reference that the caller must
// release. StartDimensions has to run first, as each record takes a reference to the shared empty
// unit list, and StopDimensions gives the shared state back.
constexpr Id BASE_NAMES[BASE_DIMENSION_COUNT] = {"length", "time", "mass", "temperature", "amountofsubstance", "electriccurrent",
	"luminousIntensity", "angle", "solidangle"};
// The range of the Int8 in which a record stores each exponent.
constexpr Int EXPONENT_MIN = -128;
constexpr Int EXPONENT_MAX = 127;
// Room for every base name with a three-digit exponent and its separator.
constexpr Int NAME_CAPACITY = 256;

// Each entry holds a reference of its own, apart from the one passed to the map.
DimensionObject* baseDimensions[BASE_DIMENSION_COUNT] = {};
// What an index outside the base dimensions reads.
DimensionObject* const noDimension = nullptr;

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// A new record with one reference, no name and the shared empty list; null without memory.
DimensionObject* NewDimension(const Int8 (&exponents)[16])
{
	void* block = systemMethodTable.Alloc(Int(sizeof(DimensionObject)), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* dimension = new (block) DimensionObject();
	// Copies all sixteen bytes. Those past the nine base dimensions must be zero, because
	// IsDimensionless and IsEquivalent read them too.
	std::memcpy(dimension->_exponents, exponents, sizeof(exponents));
	dimension->_units.Unlock(NewReferenceToEmptyUnitList());
	AddReference(dimension);
	return dimension;
}

Bool IsDimensionless(const DimensionObject* dimension)
{
	for (Int8 exponent : dimension->_exponents)
		if (exponent != 0)
			return false;
	return true;
}

// The name from the exponents: positive ones first, then negative ones.
Bool NameFromExponents(DimensionObject* dimension)
{
	if (IsDimensionless(dimension))
		return dimension->_name.Init("1", true);
	char text[NAME_CAPACITY];
	Int length = 0;
	// Length 1 and time -2 give "length.time-2", whatever the order of the bases.
	for (Int pass = 0; pass < 2; ++pass)
		for (Int i = 0; i < BASE_DIMENSION_COUNT; ++i)
		{
			const Int exponent = dimension->_exponents[i];
			if (pass == 0 ? exponent <= 0 : exponent >= 0)
				continue;
			const char* separator = length > 0 ? "." : "";
			const Int room = NAME_CAPACITY - length;
			// An exponent of 1 is left out of the name. The longest text has 89 characters of base
			// names, 9 times 4 for "-128" and 8 separators, 133 in all, so nothing is cut and
			// length stays inside the buffer.
			length += exponent == 1 ? snprintf(text + length, size_t(room), "%s%s", separator, BASE_NAMES[i].GetCString())
									: snprintf(text + length, size_t(room), "%s%s%lld", separator, BASE_NAMES[i].GetCString(),
										  static_cast<long long>(exponent));
		}
	return dimension->_name.Init(text, true);
}

// Names the record and enters it under that name; the map keeps the first of a name.
Result<DimensionObject*>& Publish(Result<DimensionObject*>& out, DimensionObject* dimension)
{
	Bool created = false;
	// The second reference is for the map and travels in the DimensionReferenceRelease; the first
	// stays with the caller.
	AddReference(dimension);
	const DimensionMap::InsertResult inserted = dimensionMap.FindOrInsert(Id(dimension->_name), DimensionReferenceRelease(dimension), created);
	if (inserted._error)
	{
		// Gives up the caller's reference, so after a failed Publish the record must not be
		// touched.
		ReleaseDimension(dimension);
		out = {inserted._error, nullptr};
		return out;
	}
	// Returns the new record even when the map already had the name. Two records may thus share a
	// name, and dimensions should be compared with IsEquivalent, not by pointer.
	out = {nullptr, dimension};
	return out;
}

Result<DimensionObject*>& Finish(Result<DimensionObject*>& out, DimensionObject* dimension)
{
	if (!NameFromExponents(dimension))
	{
		// This is the only reference so far, so the unnamed record is freed.
		ReleaseDimension(dimension);
		out = {OutOfMemory(), nullptr};
		return out;
	}
	return Publish(out, dimension);
}

Result<DimensionObject*>& Same(Result<DimensionObject*>& out, const DimensionObject* a)
{
	// The caller gets a reference just as for a new record and can release both kinds of result
	// alike.
	AddReference(a);
	out = {nullptr, const_cast<DimensionObject*>(a)};
	return out;
}

// Exponents beyond eight bits are no dimension: refused with the base's name.
Bool FitExponents(Result<DimensionObject*>& out, const Int (&wide)[BASE_DIMENSION_COUNT], Int8 (&exponents)[16])
{
	// Clears the bytes past the nine bases as well, which the loop never writes.
	std::memset(exponents, 0, sizeof(exponents));
	for (Int i = 0; i < BASE_DIMENSION_COUNT; ++i)
	{
		// Length 100 times length 50 gives 150 and is refused here, before the narrowing below
		// could wrap it.
		if (wide[i] < EXPONENT_MIN || wide[i] > EXPONENT_MAX)
		{
			out = {CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "The exponent of %s is outside -128 to 127.",
					   BASE_NAMES[i].GetCString()),
				nullptr};
			return false;
		}
		exponents[i] = Int8(wide[i]);
	}
	return true;
}

// A new named record of the exponents, refused when one is beyond eight bits.
Result<DimensionObject*>& MakeFromExponents(Result<DimensionObject*>& out, const Int (&wide)[BASE_DIMENSION_COUNT])
{
	Int8 exponents[16];
	if (!FitExponents(out, wide, exponents))
		return out;
	DimensionObject* made = NewDimension(exponents);
	if (!made)
	{
		out = {OutOfMemory(), nullptr};
		return out;
	}
	return Finish(out, made);
}

Result<DimensionObject*>& Combine(Result<DimensionObject*>& out, const DimensionObject* a, const Result<DimensionObject*>& b, Int sign)
{
	// A null left operand is reported first, even when b carries an error.
	if (!a)
	{
		out = {PrivateGetNullReturnError(0), nullptr};
		return out;
	}
	// The right operand is a result, so a failed step in a chain of calls passes its error through
	// to the end.
	if (b._error)
	{
		out = {b._error, nullptr};
		return out;
	}
	// Nothing would change, so a itself comes back and a quantity keeps its own name instead of
	// getting one made from exponents.
	if (!b._value || IsDimensionless(b._value))
		return Same(out, a);
	Int wide[BASE_DIMENSION_COUNT];
	// Computed in Int so that 127 + 127 does not wrap. Length divided by time gives 1 and -1,
	// named "length.time-1".
	for (Int i = 0; i < BASE_DIMENSION_COUNT; ++i)
		wide[i] = Int(a->_exponents[i]) + sign * Int(b._value->_exponents[i]);
	return MakeFromExponents(out, wide);
}

} // namespace

DimensionMap dimensionMap(1000);

void ReleaseDimension(DimensionObject* dimension)
{
	if (DropReference(dimension))
		FreeDimension(dimension);
}

void FreeDimension(DimensionObject* dimension)
{
	// Lock takes the list pointer out; the record's reference to the list is dropped before the
	// pointer is cleared.
	if (auto* list = static_cast<UnitList*>(dimension->_units.Lock()))
		ReleaseUnitList(list);
	dimension->_units.Unlock(nullptr);
	// A lock still set is reported by its destructor.
	dimension->~DimensionObject();
	systemMethodTable.Free(dimension);
}

DimensionObject* const* GetBaseDimension(Int32 index)
{
	const Bool isBase = index >= 0 && index < BASE_DIMENSION_COUNT;
	TARVO_ASSERT(isBase);
	// A bad index gives the address of a null pointer, so the caller may always dereference the
	// return value. No reference is added.
	return isBase ? &baseDimensions[index] : &noDimension;
}

const Id& GetDimensionId(const DimensionObject* dimension)
{
	// The function returns a reference, so the empty Id for a null dimension has to outlive the
	// call.
	static const Id none;
	return dimension ? dimension->_name : none;
}

Result<DimensionObject*>& MultiplyDimensions(Result<DimensionObject*>& out, const DimensionObject* a, const Result<DimensionObject*>& b)
{
	return Combine(out, a, b, 1);
}

Result<DimensionObject*>& DivideDimensions(Result<DimensionObject*>& out, const DimensionObject* a, const Result<DimensionObject*>& b)
{
	return Combine(out, a, b, -1);
}

Result<DimensionObject*>& PowerOfDimension(Result<DimensionObject*>& out, const DimensionObject* a, Int n)
{
	if (!a)
	{
		out = {PrivateGetNullReturnError(0), nullptr};
		return out;
	}
	if (n == 1)
		return Same(out, a);
	// |n| above the range cannot fit with any nonzero exponent, and the
	// product below cannot overflow.
	const Int bounded = n > EXPONENT_MAX + 1 ? EXPONENT_MAX + 1 : n < EXPONENT_MIN ? EXPONENT_MIN - 1 : n;
	Int wide[BASE_DIMENSION_COUNT];
	// A power of 2 turns "length.time-1" into "length2.time-2"; a power of 0 clears each exponent
	// and gives the dimension named "1".
	for (Int i = 0; i < BASE_DIMENSION_COUNT; ++i)
		wide[i] = bounded * Int(a->_exponents[i]);
	return MakeFromExponents(out, wide);
}

Result<DimensionObject*>& CreateQuantity(Result<DimensionObject*>& out, const DimensionObject* a, const Id& name)
{
	if (!a)
	{
		out = {PrivateGetNullReturnError(0), nullptr};
		return out;
	}
	// Asking for the name it already has needs no second record.
	if (name == a->_name)
		return Same(out, a);
	DimensionObject* made = NewDimension(a->_exponents);
	if (!made)
	{
		out = {OutOfMemory(), nullptr};
		return out;
	}
	made->_name = name;
	// Finish is bypassed because it would overwrite the given name with the one made from the
	// exponents.
	return Publish(out, made);
}

Int GetExponent(const DimensionObject* dimension, Int32 index)
{
	const Bool isBase = index >= 0 && index < BASE_DIMENSION_COUNT;
	TARVO_ASSERT(isBase);
	// A null dimension reads as dimensionless, with 0 for each exponent.
	return dimension && isBase ? Int(dimension->_exponents[index]) : 0;
}

Bool IsEquivalent(const DimensionObject* a, DimensionObject* const* other)
{
	// Takes a pointer to a pointer, the form that GetBaseDimension returns; null is accepted at
	// both levels.
	const DimensionObject* b = other ? *other : nullptr;
	if (!a || !b)
	{
		// Null counts as dimensionless: two nulls are equivalent, and one null matches a record
		// whose exponents are all 0.
		const DimensionObject* present = a ? a : b;
		return !present || IsDimensionless(present);
	}
	// Names are ignored, so a quantity is equivalent to the dimension it was made from.
	return std::memcmp(a->_exponents, b->_exponents, sizeof(a->_exponents)) == 0;
}

String*& DimensionToString(String*& out, const DimensionObject* dimension, const FormatStatement*)
{
	return Id::ToString(out, GetDimensionId(dimension));
}

ErrorMarker StartDimensions()
{
	if (ErrorMarker error = dimensionMap.Reserve())
		return error;
	// Must come before the loop, since NewDimension takes a reference to this list.
	if (!MakeEmptyUnitList())
		return OutOfMemory();
	for (Int i = 0; i < BASE_DIMENSION_COUNT; ++i)
	{
		Int8 exponents[16] = {};
		exponents[i] = 1;
		DimensionObject* made = NewDimension(exponents);
		if (!made)
			return OutOfMemory();
		// The same text that NameFromExponents would make for a single exponent of 1.
		made->_name = BASE_NAMES[i];
		Result<DimensionObject*> published{nullptr, nullptr};
		// Publish has already released the record on failure. Bases made earlier stay in the table
		// until StopDimensions.
		if (ErrorMarker error = Publish(published, made)._error)
			return error;
		// The table takes over the caller's reference; on a repeated start the earlier record is
		// released.
		if (DimensionObject* old = std::exchange(baseDimensions[i], made))
			ReleaseDimension(old);
	}
	return nullptr;
}

void StopDimensions()
{
	// Emptying each entry before its release makes a second call harmless for the table. The
	// references held by the map go with Clear below.
	for (DimensionObject*& base : baseDimensions)
		if (DimensionObject* old = std::exchange(base, nullptr))
			ReleaseDimension(old);
	ReleaseEmptyUnitList();
	dimensionMap.Clear();
}

} // namespace tarvo
