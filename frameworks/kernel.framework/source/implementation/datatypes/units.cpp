// Units: named units in their dimension's list, composite units made by
// multiplying, dividing and raising and named from the named units they are
// made of, and the copy-on-write unit lists of the dimensions.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "implementation/datatypes/units_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/textresult.h"
#include "tarvo/texterrors.h"

namespace tarvo
{

namespace
{

// Above this a power would only multiply the factor for a long time.
constexpr Int POWER_LIMIT = 127;
// One more than the longest id, for the NUL that snprintf writes.
constexpr Int NAME_CAPACITY = Id::MAX_LENGTH + 1;

// One shared list without units; null until MakeEmptyUnitList has run and again after
// ReleaseEmptyUnitList.
UnitList* emptyUnitList = nullptr;
// Every dimension that ever got a unit, one reference each.
std::atomic<DimensionObject*> chainedDimensions{nullptr};

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// Unit lists ---------------------------------------------------------------------

void FreeUnitList(UnitList* list)
{
	// The list owns one reference to each of its units, taken in NewUnitList.
	for (Int i = 0; i < list->_count; ++i)
		ReleaseUnit(list->_units[i]);
	if (list->_units)
		systemMethodTable.Free(const_cast<UnitObject**>(list->_units));
	systemMethodTable.Free(list);
}

// A new list (one reference) of the units and one more at the end; null without memory.
UnitList* NewUnitList(const UnitList* source, UnitObject* appended)
{
	const Int count = (source ? source->_count : 0) + (appended ? 1 : 0);
	void* block = systemMethodTable.Alloc(Int(sizeof(UnitList)), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	// Stays null for a list without units, which is why FreeUnitList tests it before freeing.
	UnitObject** units = nullptr;
	if (count > 0)
	{
		units = static_cast<UnitObject**>(systemMethodTable.Alloc(count * Int(sizeof(UnitObject*)), TARVO_SOURCE_LOCATION));
		if (!units)
		{
			// No unit has been referenced yet, so the bare block is all there is to undo.
			systemMethodTable.Free(block);
			return nullptr;
		}
	}
	Int filled = 0;
	for (; source && filled < source->_count; ++filled)
	{
		units[filled] = source->_units[filled];
		AddReference(units[filled]);
	}
	if (appended)
	{
		units[filled] = appended;
		AddReference(appended);
	}
	auto* list = new (block) UnitList{units, count, count, &FreeUnitList};
	AddReference(list);
	return list;
}

// The current list with a reference of the caller's own.
UnitList* TakeUnitList(const DimensionObject* dimension)
{
	PointerBitLock& word = const_cast<DimensionObject*>(dimension)->_units;
	// The pointer's lock is held until the reference is taken. Otherwise AppendUnit could swap the
	// list and free it between the read and the AddReference.
	auto* list = static_cast<UnitList*>(word.Lock());
	if (list)
		AddReference(list);
	word.Unlock(list);
	return list;
}

// Writers of one list take the dimension's lock; readers never wait for it.
ErrorMarker AppendUnit(DimensionObject* dimension, UnitObject* unit)
{
	// Held from reading the old list to storing the new one. Two appends that both copied the same
	// list would otherwise lose one of the units.
	dimension->_lock.Lock();
	UnitList* current = TakeUnitList(dimension);
	// The current list is copied and not changed, so a reader that holds a reference to it keeps
	// seeing the same units.
	UnitList* grown = NewUnitList(current, unit);
	if (current)
		ReleaseUnitList(current);
	if (!grown)
	{
		dimension->_lock.Unlock();
		return OutOfMemory();
	}
	auto* old = static_cast<UnitList*>(dimension->_units.Lock());
	dimension->_units.Unlock(grown);
	// Runs once per dimension, as the flag is changed under the dimension's lock. The chain's own
	// reference keeps the dimension alive until ClearUnitLists.
	if (!std::exchange(dimension->_chained, true))
	{
		AddReference(dimension);
		dimension->_nextChained = chainedDimensions.load(std::memory_order_relaxed);
		// A failed exchange writes the present head into _nextChained, so the next attempt already
		// links to the right dimension and the loop needs no body.
		while (!chainedDimensions.compare_exchange_weak(dimension->_nextChained, dimension, std::memory_order_release, std::memory_order_relaxed))
		{
		}
	}
	dimension->_lock.Unlock();
	// This is the dimension's reference to the old list. It is dropped after the unlock, because
	// the last one runs FreeUnitList, which may go on to free units.
	if (old)
		ReleaseUnitList(old);
	return nullptr;
}

// Unit records -------------------------------------------------------------------

// A new record with one reference: no name, quantity or factors.
UnitObject* NewUnit()
{
	void* block = systemMethodTable.Alloc(Int(sizeof(UnitObject)), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* unit = new (block) UnitObject{Id(), nullptr, 0.0, {}, false};
	AddReference(unit);
	return unit;
}

void SetQuantity(UnitObject* unit, DimensionObject* quantity)
{
	// The new reference is taken before the old one is dropped, so setting the same dimension
	// again can't free it in between.
	if (quantity)
		AddReference(quantity);
	if (DimensionObject* old = std::exchange(unit->_quantity, quantity))
		ReleaseDimension(old);
}

void ClearFactors(UnitObject* unit)
{
	// The units are released first, since freeing the array alone would leave their references
	// behind.
	for (UnitFactor& entry : unit->_factors)
		ReleaseUnit(entry._unit);
	unit->_factors.Free();
}

// The entries a unit stands for: itself when named.
Bool CopyFactorsOf(UnitObject* unit, const UnitObject* source)
{
	if (source->_named)
	{
		// A named unit counts as one entry with exponent 1, whatever it was derived from.
		if (!unit->_factors.Append(UnitFactor{const_cast<UnitObject*>(source), 1}))
			return false;
		AddReference(source);
		return true;
	}
	if (unit->_factors.AppendCopies(source->_factors.GetFirst(), source->_factors.GetCount()))
		return false;
	// References are added for all entries of the unit, not just the copied ones, so its list must
	// be empty on entry. Both callers pass a unit fresh from NewUnit.
	for (UnitFactor& entry : unit->_factors)
		AddReference(entry._unit);
	return true;
}

// A composite record with the source's quantity, factor and entries; null without memory.
UnitObject* Decompose(const UnitObject* source)
{
	UnitObject* unit = NewUnit();
	if (!unit)
		return nullptr;
	SetQuantity(unit, source->_quantity);
	unit->_factor = source->_factor;
	if (!CopyFactorsOf(unit, source))
	{
		// Releasing the half-built unit also gives back its quantity and the entries it has so
		// far.
		ReleaseUnit(unit);
		return nullptr;
	}
	return unit;
}

// Takes over the caller's reference to the unit, so a return through here is all the cleanup a
// half-built unit needs. Null is accepted for failures before there is one.
Result<UnitObject*>& Fail(Result<UnitObject*>& out, UnitObject* unit, ErrorMarker error)
{
	if (unit)
		ReleaseUnit(unit);
	out = {error, nullptr};
	return out;
}

// Decompose with the quantity an operation on the dimensions made (its
// reference is taken over); null with out set when either failed.
UnitObject* DecomposeWithQuantity(Result<UnitObject*>& out, const UnitObject* a, const Result<DimensionObject*>& quantity)
{
	if (quantity._error)
	{
		Fail(out, nullptr, quantity._error);
		return nullptr;
	}
	UnitObject* unit = Decompose(a);
	// SetQuantity takes a reference of its own, so the one that came with the operation's result
	// is dropped below whether or not a unit was made.
	if (unit)
		SetQuantity(unit, quantity._value);
	if (quantity._value)
		ReleaseDimension(quantity._value);
	if (!unit)
		Fail(out, nullptr, OutOfMemory());
	return unit;
}

ErrorMarker Overflow()
{
	return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "The exponent of a unit is out of range.");
}

// The name from the entries: positive exponents first, then negative ones.
Result<UnitObject*>& Finish(Result<UnitObject*>& out, UnitObject* unit)
{
	// The text stays "1" when there are no entries, as after dividing a unit by itself.
	char text[NAME_CAPACITY] = "1";
	Int length = 0;
	for (Int pass = 0; pass < 2; ++pass)
		for (const UnitFactor& entry : unit->_factors)
		{
			// The first pass takes the exponents above 0 and the second those below. Entries m
			// with 1 and s with -2 give "m.s-2" in either order, as an exponent of 1 isn't written
			// out.
			if (pass == 0 ? entry._exponent <= 0 : entry._exponent >= 0)
				continue;
			const Id& name = entry._unit->_name;
			const char* separator = length > 0 ? "." : "";
			const Int room = NAME_CAPACITY - length;
			const int written = entry._exponent == 1
				? snprintf(text + length, size_t(room), "%s%.*s", separator, int(name.GetLength()), name.GetCString())
				: snprintf(text + length, size_t(room), "%s%.*s%lld", separator, int(name.GetLength()), name.GetCString(),
					  static_cast<long long>(entry._exponent));
			// snprintf returns the length it wanted to write, so a result of at least the room
			// means that the name was cut off.
			if (written < 0 || written >= room)
				return Fail(out, unit, CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "The name of a unit is too long."));
			length += written;
		}
	if (!unit->_name.Init(text, true))
		return Fail(out, unit, OutOfMemory());
	out = {nullptr, unit};
	return out;
}

// For operations that change nothing: the same unit is handed out with one more reference, so the
// caller releases it like a new one.
Result<UnitObject*>& Same(Result<UnitObject*>& out, const UnitObject* unit)
{
	AddReference(unit);
	out = {nullptr, const_cast<UnitObject*>(unit)};
	return out;
}

// Adds the other unit's entries, times sign; entries that reach 0 go.
Bool MergeFactors(UnitObject* unit, const UnitObject* other, Int sign, ErrorMarker& error)
{
	const UnitFactor named{const_cast<UnitObject*>(other), 1};
	// A named unit is treated as a list of one entry, itself, so that the loop serves both kinds
	// of unit.
	const UnitFactor* entries = other->_named ? &named : other->_factors.GetFirst();
	const Int count = other->_named ? 1 : other->_factors.GetCount();
	for (Int k = 0; k < count; ++k)
	{
		Int index = 0;
		// Entries are matched by the address of the unit and not by name, so two units with equal
		// names stay separate entries.
		while (index < unit->_factors.GetCount() && unit->_factors[index]._unit != entries[k]._unit)
			++index;
		if (index == unit->_factors.GetCount())
		{
			// Added with exponent 0, so that new and existing entries go through the same addition
			// below.
			if (!unit->_factors.Append(UnitFactor{entries[k]._unit, 0}))
			{
				error = OutOfMemory();
				return false;
			}
			AddReference(entries[k]._unit);
		}
		Int change = 0;
		// The addition writes into the entry even when it overflows, so the unit is unusable
		// afterwards; Combine releases it.
		if (__builtin_mul_overflow(entries[k]._exponent, sign, &change) ||
			__builtin_add_overflow(unit->_factors[index]._exponent, change, &unit->_factors[index]._exponent))
		{
			error = Overflow();
			return false;
		}
		if (unit->_factors[index]._exponent == 0)
		{
			// Entries that cancel out give back their unit before they go: m with 1 merged with m
			// times -1 reaches 0 and leaves the list.
			ReleaseUnit(unit->_factors[index]._unit);
			static_cast<void>(unit->_factors.Erase(index)); // the index is in range
		}
	}
	return true;
}

Result<UnitObject*>& Combine(Result<UnitObject*>& out, const UnitObject* a, const Result<UnitObject*>& b, Int sign)
{
	if (!a)
		return Fail(out, nullptr, PrivateGetNullReturnError(0));
	if (b._error)
		return Fail(out, nullptr, b._error);
	// Without a second unit the first one is the result, for multiplying and dividing alike.
	if (!b._value)
		return Same(out, a);
	Result<DimensionObject*> quantity{nullptr, nullptr};
	// Borrows the second unit's quantity without a reference, which is enough because b outlives
	// the call.
	const Result<DimensionObject*> other{nullptr, b._value->_quantity};
	if (sign > 0)
		MultiplyDimensions(quantity, a->_quantity, other);
	else
		DivideDimensions(quantity, a->_quantity, other);
	UnitObject* unit = DecomposeWithQuantity(out, a, quantity);
	if (!unit)
		return out;
	// Decompose has set the factor of a alone; this replaces it with the product or the quotient.
	unit->_factor = sign > 0 ? b._value->_factor * a->_factor : a->_factor / b._value->_factor;
	ErrorMarker error = nullptr;
	if (!MergeFactors(unit, b._value, sign, error))
		return Fail(out, unit, error);
	return Finish(out, unit);
}

} // namespace

void ReleaseUnit(UnitObject* unit)
{
	if (DropReference(unit))
		FreeUnit(unit);
}

UnitList* NewReferenceToEmptyUnitList()
{
	// Gives null without an error as long as the list hasn't been made.
	if (emptyUnitList)
		AddReference(emptyUnitList);
	return emptyUnitList;
}

Bool MakeEmptyUnitList()
{
	// A repeated call keeps the existing list, so the result is false only when the allocation
	// failed.
	if (!emptyUnitList)
		emptyUnitList = NewUnitList(nullptr, nullptr);
	return emptyUnitList != nullptr;
}

void ReleaseEmptyUnitList()
{
	// The global is set to null before the release. Others that still hold references keep the
	// list itself alive.
	if (UnitList* list = std::exchange(emptyUnitList, nullptr))
		ReleaseUnitList(list);
}

void ClearUnitLists()
{
	// The lists first, so that no release below frees a dimension whose list still holds units.
	for (DimensionObject* dimension = chainedDimensions.load(std::memory_order_acquire); dimension; dimension = dimension->_nextChained)
	{
		// The list is taken out under the pointer's lock and released after it. This breaks the
		// circle in which a dimension's list holds units and each of those holds the dimension;
		// the chain's reference keeps the dimension valid meanwhile.
		auto* list = static_cast<UnitList*>(dimension->_units.Lock());
		dimension->_units.Unlock(nullptr);
		if (list)
			ReleaseUnitList(list);
	}
	// Also covers dimensions in the map that were never chained, because a list can be there
	// without a unit having been appended.
	dimensionMap.ForEach([](const DimensionMap::Node& node) {
		DimensionObject* dimension = node._value._dimension;
		auto* list = static_cast<UnitList*>(dimension->_units.Lock());
		dimension->_units.Unlock(nullptr);
		if (list)
			ReleaseUnitList(list);
	});
	for (DimensionObject* dimension = chainedDimensions.exchange(nullptr, std::memory_order_acq_rel); dimension;)
	{
		// Read first, since the release may free the dimension together with its link.
		DimensionObject* next = dimension->_nextChained;
		ReleaseDimension(dimension);
		dimension = next;
	}
}

void FreeUnit(UnitObject* unit)
{
	// Runs when the last reference is gone. The references to other units and to the quantity go
	// first, then the destructor ends the name and the block is freed.
	ClearFactors(unit);
	SetQuantity(unit, nullptr);
	unit->~UnitObject();
	systemMethodTable.Free(unit);
}

const Id& GetUnitId(const UnitObject* unit)
{
	// A static empty Id stands in for a null unit, so the returned reference stays valid after the
	// call.
	static const Id none;
	return unit ? unit->_name : none;
}

DimensionObject* const* GetUnitDimension(const UnitObject* unit)
{
	static DimensionObject* const none = nullptr;
	return unit ? &unit->_quantity : &none;
}

Float64 GetUnitFactor(const UnitObject* unit)
{
	return unit ? unit->_factor : 0.0;
}

Result<UnitObject*>& MultiplyUnits(Result<UnitObject*>& out, const UnitObject* a, const Result<UnitObject*>& b)
{
	return Combine(out, a, b, 1);
}

Result<UnitObject*>& DivideUnits(Result<UnitObject*>& out, const UnitObject* a, const Result<UnitObject*>& b)
{
	return Combine(out, a, b, -1);
}

Result<UnitObject*>& PowerOfUnit(Result<UnitObject*>& out, const UnitObject* a, Int n)
{
	if (!a)
		return Fail(out, nullptr, PrivateGetNullReturnError(0));
	if (n == 1)
		return Same(out, a);
	// Bounds the loop that multiplies the factor below.
	if (n > POWER_LIMIT || n < -POWER_LIMIT)
		return Fail(out, nullptr,
			CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "The exponent of a unit's power is outside -127 to 127."));
	Result<DimensionObject*> quantity{nullptr, nullptr};
	UnitObject* unit = DecomposeWithQuantity(out, a, PowerOfDimension(quantity, a->_quantity, n));
	if (!unit)
		return out;
	unit->_factor = 1.0;
	// A negative power multiplies by the reciprocal: a factor of 1000 with n = -2 gives 0.001
	// times 0.001. With n = 0 the loop doesn't run and the factor stays 1.
	const Float64 step = n > 0 ? a->_factor : 1.0 / a->_factor;
	for (Int i = 0; i < (n > 0 ? n : -n); ++i)
		unit->_factor *= step;
	// Goes from the back, so that erasing an entry doesn't move those still to be visited. With n
	// = 0 all entries go and Finish names the unit "1".
	for (Int i = unit->_factors.GetCount() - 1; i >= 0; --i)
	{
		UnitFactor& entry = unit->_factors[i];
		if (__builtin_mul_overflow(entry._exponent, n, &entry._exponent))
			return Fail(out, unit, Overflow());
		if (entry._exponent == 0)
		{
			ReleaseUnit(entry._unit);
			static_cast<void>(unit->_factors.Erase(i)); // the index is in range
		}
	}
	return Finish(out, unit);
}

Result<UnitObject*>& CreateNamedUnit(Result<UnitObject*>& out, const UnitObject* a, const Id& name)
{
	if (!a)
		return Fail(out, nullptr, PrivateGetNullReturnError(0));
	if (name == a->_name)
		return Same(out, a);
	UnitObject* unit = Decompose(a);
	if (!unit)
		return Fail(out, nullptr, OutOfMemory());
	// A named unit stands for itself in later products, so the entries copied by Decompose are
	// dropped; the quantity and factor stay.
	ClearFactors(unit);
	unit->_name = name;
	unit->_named = true;
	out = {nullptr, unit};
	return out;
}

Result<UnitObject*>& SetUnitQuantity(Result<UnitObject*>& out, const UnitObject* a, DimensionObject* const* quantity)
{
	if (!a)
		return Fail(out, nullptr, PrivateGetNullReturnError(0));
	DimensionObject* wanted = quantity ? *quantity : nullptr;
	// Only the dimension is exchanged and the factor is kept as it is, which is why the new one
	// has to be equivalent to the old.
	if (!a->_quantity || !IsEquivalent(a->_quantity, &wanted))
	{
		const Id& wantedName = GetDimensionId(wanted);
		const Id& ownName = GetDimensionId(a->_quantity);
		return Fail(out, nullptr,
			CreateFormattedError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Dimension %.*s isn't equivalent to the quantity %.*s of this unit.",
				wanted ? int(wantedName.GetLength()) : 7, wanted ? wantedName.GetCString() : "nullptr",
				a->_quantity ? int(ownName.GetLength()) : 7, a->_quantity ? ownName.GetCString() : "nullptr"));
	}
	if (wanted == a->_quantity)
		return Same(out, a);
	UnitObject* unit = NewUnit();
	if (!unit)
		return Fail(out, nullptr, OutOfMemory());
	unit->_name = a->_name;
	unit->_factor = a->_factor;
	unit->_named = a->_named;
	SetQuantity(unit, wanted);
	// A named unit has no entries to copy. Going through CopyFactorsOf would make the old unit an
	// entry of the new one.
	if (!a->_named && !CopyFactorsOf(unit, a))
		return Fail(out, unit, OutOfMemory());
	out = {nullptr, unit};
	return out;
}

ErrorMarker AddUnitToQuantity(UnitObject* unit)
{
	if (!unit)
		return PrivateGetNullReturnError(0);
	// The unit goes into the list of its own quantity, so without one there is no list to add it
	// to.
	if (!unit->_quantity)
	{
		ErrorInterface* error = nullptr;
		CreateIllegalStateErrorWithMessage(error, TARVO_SOURCE_LOCATION, GetStringLiteral("Illegal state: Condition _quantity.GetPointer() not fulfilled. "));
		return HandOverErrorMove(&error);
	}
	return AppendUnit(unit->_quantity, unit);
}

Result<UnitObject*>& MakeUnitResult(Result<UnitObject*>& out, UnitObject* unit)
{
	// The result gets a reference of its own and the caller's stays untouched; a null unit gives a
	// null value without an error.
	if (unit)
		AddReference(unit);
	out = {nullptr, unit};
	return out;
}

String*& UnitToString(String*& out, const UnitObject* unit, const FormatStatement*)
{
	return Id::ToString(out, GetUnitId(unit));
}

Result<UnitObject*>& AddUnit(Result<UnitObject*>& out, DimensionObject* dimension, const Id& name, Float64 factor)
{
	if (!dimension)
		return Fail(out, nullptr, PrivateGetNullReturnError(0));
	UnitObject* unit = NewUnit();
	if (!unit)
		return Fail(out, nullptr, OutOfMemory());
	unit->_name = name;
	unit->_factor = factor;
	unit->_named = true;
	SetQuantity(unit, dimension);
	// AppendUnit takes a separate reference for the list, so the one from NewUnit goes to the
	// caller, or is dropped by Fail when appending failed.
	if (ErrorMarker error = AppendUnit(dimension, unit))
		return Fail(out, unit, error);
	out = {nullptr, unit};
	return out;
}

void*& GetUnits(void*& out, const DimensionObject* dimension)
{
	// out has to be null or a unit list reference on entry, since whatever it holds is released as
	// one. Afterwards the caller owns a reference to the list as it is now; later appends make a
	// new list and don't show up in it.
	if (out)
		ReleaseUnitList(static_cast<UnitList*>(out));
	out = dimension ? TakeUnitList(dimension) : nullptr;
	return out;
}

} // namespace tarvo
