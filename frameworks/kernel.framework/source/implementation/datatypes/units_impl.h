// The records behind "tarvo.DimensionInterface#1" and "tarvo.UnitInterface#1":
// dimensions (nine exponents over the base dimensions, and the list of their
// units) and units (a factor in the base unit of their quantity, and the
// named units a composite unit is made of).
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/concurrenthashmap.h"
#include "tarvo/id.h"
#include "tarvo/pointerbitlock.h"
#include "tarvo/spinlock.h"
#include "tarvo/units.h"

namespace tarvo
{

inline constexpr Int BASE_DIMENSION_COUNT = 9;

class DimensionObject
{
public:
	Id _name;
	// Compared as two words; the last seven bytes stay zero.
	alignas(8) Int8 _exponents[16];
	// Taken by writers of the unit list only.
	Spinlock _lock;
	// The current UnitList; bit 0 is held while a reference is copied or swapped.
	PointerBitLock _units;
	// Set (under the lock) when the first unit joins; the shut-down reaches
	// the dimension through the chain even when the map holds another of its name.
	Bool _chained;
	DimensionObject* _nextChained;
};

struct UnitFactor
{
	// A named unit, one reference held.
	UnitObject* _unit;
	Int _exponent;
};

class UnitObject
{
public:
	Id _name;
	DimensionObject* _quantity;
	Float64 _factor;
	// Empty for a named unit.
	BaseArray<UnitFactor> _factors;
	Bool _named;
};

void ReleaseDimension(DimensionObject* dimension);
void ReleaseUnit(UnitObject* unit);

// The dimension map: every named dimension, kept until shut-down.
struct DimensionReferenceRelease
{
	DimensionObject* _dimension;

	explicit DimensionReferenceRelease(DimensionObject* dimension) : _dimension(dimension) {}
	DimensionReferenceRelease(DimensionReferenceRelease&& src) noexcept : _dimension(src._dimension) { src._dimension = nullptr; }
	DimensionReferenceRelease(const DimensionReferenceRelease&) = delete;
	~DimensionReferenceRelease()
	{
		if (_dimension)
			ReleaseDimension(_dimension);
	}
};
using DimensionMap = ConcurrentHashMap<Id, DimensionReferenceRelease>;
extern DimensionMap dimensionMap;

// The dimension slots of this unit's first part.
void FreeDimension(DimensionObject* dimension);
DimensionObject* const* GetBaseDimension(Int32 index);
const Id& GetDimensionId(const DimensionObject* dimension);
Result<DimensionObject*>& MultiplyDimensions(Result<DimensionObject*>& out, const DimensionObject* a, const Result<DimensionObject*>& b);
Result<DimensionObject*>& DivideDimensions(Result<DimensionObject*>& out, const DimensionObject* a, const Result<DimensionObject*>& b);
Result<DimensionObject*>& PowerOfDimension(Result<DimensionObject*>& out, const DimensionObject* a, Int n);
Result<DimensionObject*>& CreateQuantity(Result<DimensionObject*>& out, const DimensionObject* a, const Id& name);
Int GetExponent(const DimensionObject* dimension, Int32 index);
Bool IsEquivalent(const DimensionObject* a, DimensionObject* const* other);
String*& DimensionToString(String*& out, const DimensionObject* dimension, const FormatStatement* format);

// Start and shut-down of the dimensions: the map, the shared empty list and
// the base dimensions.
[[nodiscard]] ErrorMarker StartDimensions();
void StopDimensions();

// The unit slots and the two dimension slots that concern units.
void FreeUnit(UnitObject* unit);
const Id& GetUnitId(const UnitObject* unit);
DimensionObject* const* GetUnitDimension(const UnitObject* unit);
Float64 GetUnitFactor(const UnitObject* unit);
Result<UnitObject*>& MultiplyUnits(Result<UnitObject*>& out, const UnitObject* a, const Result<UnitObject*>& b);
Result<UnitObject*>& DivideUnits(Result<UnitObject*>& out, const UnitObject* a, const Result<UnitObject*>& b);
Result<UnitObject*>& PowerOfUnit(Result<UnitObject*>& out, const UnitObject* a, Int n);
Result<UnitObject*>& CreateNamedUnit(Result<UnitObject*>& out, const UnitObject* a, const Id& name);
Result<UnitObject*>& SetUnitQuantity(Result<UnitObject*>& out, const UnitObject* a, DimensionObject* const* quantity);
ErrorMarker AddUnitToQuantity(UnitObject* unit);
Result<UnitObject*>& MakeUnitResult(Result<UnitObject*>& out, UnitObject* unit);
String*& UnitToString(String*& out, const UnitObject* unit, const FormatStatement* format);
Result<UnitObject*>& AddUnit(Result<UnitObject*>& out, DimensionObject* dimension, const Id& name, Float64 factor);
void*& GetUnits(void*& out, const DimensionObject* dimension);

// The one shared empty list (a new reference), null before the start.
UnitList* NewReferenceToEmptyUnitList();
[[nodiscard]] Bool MakeEmptyUnitList();
void ReleaseEmptyUnitList();
// Replaces every mapped dimension's list by null: units hold their quantity,
// lists hold units, so the cycles go before the dimensions do.
void ClearUnitLists();

} // namespace tarvo
