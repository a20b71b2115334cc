// The units unit's registrations: DimensionImpl and UnitImpl with the
// reference types of their records, and the entries of "tarvo.Dimensions"
// and "tarvo.Units". The dimensions start first and stop last, so the unit
// lists are gone before the dimensions are released.
#include <iterator>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/datatypes/refusedcomparisons.h"
#include "implementation/datatypes/units_impl.h"
#include "implementation/errors/madeerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "tarvo/data.h"
#include "tarvo/entity.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/parametrictype.h"
#include "tarvo/texterrors.h"

// Registers two interface implementations and twenty-two built-in values while the static objects
// are initialised; nothing is built until the start functions run. The registered lambda fills the
// slot tables, defines both implementations and then defines the entries. When an entry starts,
// StartEntry builds its object with functions that also sit in the slots, wraps it in a Data of
// the matching reference type and adds it to its extension point; StopEntry takes these steps
// back. Each entry value is derived from a base dimension, so StartDimensions has to succeed
// before an entry can start.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UInt32 UNITS_INTERFACE_FLAGS = 0x400000;

// The reference types ------------------------------------------------------------

ErrorMarker DescribeNotImplemented(const DataType*, DataSerializer*)
{
	// Installed as DescribeIO, so an attempt to serialise a dimension or unit reference gets an
	// error instead of quietly writing nothing.
	return CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr);
}

// The value is the address of a reference, not the object itself, hence the one dereference before
// TO_STRING. The format is likewise a pointer to a pointer and may be null, which is passed on as
// no format.
template <typename OBJECT, String*& (*TO_STRING)(String*&, const OBJECT*, const FormatStatement*)>
String*& ReferenceToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	return TO_STRING(out, *static_cast<const OBJECT* const*>(value), format ? *format : nullptr);
}

// Counted references that are neither compared nor made from nothing.
template <typename OBJECT, void (*FREE)(OBJECT*), String*& (*TO_STRING)(String*&, const OBJECT*, const FormatStatement*)>
void FillRecordReferenceOperations(DataTypeOperations& operations)
{
	CountObjectReferences<OBJECT, FREE>(operations);
	RefuseComparisons(operations);
	operations.ToString = &ReferenceToString<OBJECT, TO_STRING>;
	operations.DescribeIO = &DescribeNotImplemented;
	operations.Create = &RefuseDefaultValue;
}

// A template so that each record type yields a plain function with the signature the registration
// expects; the object type and its free and text functions are fixed at compile time.
template <typename OBJECT, void (*FREE)(OBJECT*), String*& (*TO_STRING)(String*&, const OBJECT*, const FormatStatement*)>
void BuildRecordType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillRecordReferenceOperations<OBJECT, FREE, TO_STRING>);
}

// The interfaces -------------------------------------------------------------------

InterfaceStart StartDimensionImpl(InterfaceImplementation* /*implementation*/)
{
	// The second member is the default object. There is none for dimensions, so only the error of
	// the start is reported.
	return {StartDimensions(), nullptr};
}

void StopDimensionImpl(InterfaceImplementation* /*implementation*/)
{
	StopDimensions();
}

// UnitImpl has a stop but no start, since its lists hang on the dimensions. Emptying them breaks
// the cycle in which a list holds its units and each unit holds its quantity; without this step
// the reference counts would not reach zero.
void StopUnitImpl(InterfaceImplementation* /*implementation*/)
{
	ClearUnitLists();
}

MadeErrorReferences madeErrors{};
constinit StaticImplementation<DimensionInterfaceTable, std::size(dimensionInterfaceMethodHashes)> dimensionImpl{};
constinit StaticImplementation<UnitInterfaceTable, std::size(unitInterfaceMethodHashes)> unitImpl{};
// The addresses of these two types are given to the registration and later to
// GetStrongReferenceType; the placeholder id stands until BuildRecordType builds the type.
DataType dimensionType{Id("uninitialized")};
DataType unitType{Id("uninitialized")};

void FillDimensionSlots(DimensionInterfaceTable& slots)
{
	slots.Free = &FreeDimension;
	slots.GetBaseDimension = &GetBaseDimension;
	slots.GetId = &GetDimensionId;
	slots.Multiply = &MultiplyDimensions;
	slots.Divide = &DivideDimensions;
	slots.Power = &PowerOfDimension;
	slots.CreateQuantity = &CreateQuantity;
	slots.GetExponent = &GetExponent;
	slots.AddUnit = &AddUnit;
	slots.GetUnits = &GetUnits;
	slots.IsEquivalent = &IsEquivalent;
	slots.ToString = &DimensionToString;
}

void FillUnitSlots(UnitInterfaceTable& slots)
{
	slots.Free = &FreeUnit;
	slots.GetId = &GetUnitId;
	slots.GetDimension = &GetUnitDimension;
	slots.GetFactor = &GetUnitFactor;
	slots.Multiply = &MultiplyUnits;
	slots.Divide = &DivideUnits;
	slots.Power = &PowerOfUnit;
	slots.CreateNamedUnit = &CreateNamedUnit;
	slots.SetQuantity = &SetUnitQuantity;
	slots.AddToQuantity = &AddUnitToQuantity;
	slots.MakeUnitResult = &MakeUnitResult;
	slots.ToString = &UnitToString;
}

// The registry entries ---------------------------------------------------------------

constexpr const char* DIMENSIONS = "tarvo.Dimensions";
constexpr const char* UNITS = "tarvo.Units";
// Nine base dimensions plus velocity and density. That the unit count is also eleven is a
// coincidence; the two can change separately.
constexpr Int DIMENSION_ENTRY_COUNT = 11;
constexpr Int UNIT_ENTRY_COUNT = 11;
// The first index after the base dimensions. MakeDimensionValue takes any other index from
// BASE_DIMENSION_COUNT upwards as density, so a further derived dimension needs a branch of its
// own.
constexpr Int VELOCITY_ENTRY = 9;

// The first nine names must stay in the order of the base dimension indices, because an entry's
// position is passed straight to GetBaseDimension.
constexpr const char* DIMENSION_ENTRY_IDS[DIMENSION_ENTRY_COUNT] = {"length", "time", "mass", "temperature", "amountofsubstance",
	"electriccurrent", "luminousintensity", "angle", "solidangle", "velocity", "density"};

// _base is the index of a base dimension and _factor the size of one unit in that dimension's base
// unit. For example, "ft" has base 0 (length) and factor 0.3048, so 10 ft are 3.048 m.
struct BuiltinUnit
{
	const char* _id;
	Int32 _base;
	Float64 _factor;
};

constexpr BuiltinUnit BUILTIN_UNITS[UNIT_ENTRY_COUNT] = {{"m", 0, 1.0}, {"cm", 0, 0.01}, {"ft", 0, 0.3048}, {"kg", 2, 1.0}, {"s", 1, 1.0},
	{"K", 3, 1.0}, {"mol", 4, 1.0}, {"A", 5, 1.0}, {"cd", 6, 1.0}, {"rad", 7, 1.0}, {"sr", 8, 1.0}};

// A started entry holds its value (one reference) and has it in the registry.
struct UnitsEntry : ObjectDefinition
{
	// The address of this member is published through _storage, so an entry must not move while it
	// is started; the static arrays below guarantee that.
	void* _object;
	Int _index;
	Bool _isUnit;
};

// Returns a reference the caller owns, or an error. Indices below nine share the existing base
// dimension; the rest are computed and named.
Result<DimensionObject*> MakeDimensionValue(Int index)
{
	Result<DimensionObject*> made{nullptr, nullptr};
	if (index < BASE_DIMENSION_COUNT)
	{
		DimensionObject* base = *GetBaseDimension(Int32(index));
		if (!base)
			return {PrivateGetNullReturnError(0), nullptr};
		// GetBaseDimension only lends its object, while the entry will release what it gets, so a
		// reference is added here.
		AddReference(base);
		return {nullptr, base};
	}
	// Velocity is length over time, density mass over length cubed.
	const Bool velocity = index == VELOCITY_ENTRY;
	Result<DimensionObject*> divisor{nullptr, nullptr};
	// Velocity takes time to the power 1, density takes length to the power 3.
	PowerOfDimension(divisor, *GetBaseDimension(velocity ? 1 : 0), velocity ? 1 : 3);
	Result<DimensionObject*> quotient{nullptr, nullptr};
	// Divides length by time for velocity, or mass by the cubed length for density. The divisor
	// goes in as a whole Result, so its error travels with it and only the quotient is checked
	// afterwards.
	DivideDimensions(quotient, *GetBaseDimension(velocity ? 0 : 2), divisor);
	if (divisor._value)
		ReleaseDimension(divisor._value);
	if (quotient._error)
		return quotient;
	// The quotient is an intermediate without the wanted name; CreateQuantity makes the named
	// dimension from it. The quotient's reference is dropped whether or not that succeeds, and an
	// error is returned inside made.
	CreateQuantity(made, quotient._value, Id(velocity ? "velocity" : "density"));
	ReleaseDimension(quotient._value);
	return made;
}

// Erases the type so that StartEntry can treat both kinds alike. _isUnit is then the only record
// of what the pointer is, and ReleaseValue must cast by the same flag.
Result<void*> MakeValue(const UnitsEntry& entry)
{
	if (!entry._isUnit)
	{
		const Result<DimensionObject*> made = MakeDimensionValue(entry._index);
		return {made._error, made._value};
	}
	const BuiltinUnit& unit = BUILTIN_UNITS[entry._index];
	Result<UnitObject*> made{nullptr, nullptr};
	// Entry 1, for example, adds "cm" with factor 0.01 to base dimension 0, so it joins the units
	// of length.
	AddUnit(made, *GetBaseDimension(unit._base), Id(unit._id), unit._factor);
	return {made._error, made._value};
}

void ReleaseValue(const UnitsEntry& entry, void* value)
{
	if (entry._isUnit)
		ReleaseUnit(static_cast<UnitObject*>(value));
	else
		ReleaseDimension(static_cast<DimensionObject*>(value));
}

const char* ShortId(const UnitsEntry& entry)
{
	return entry._isUnit ? BUILTIN_UNITS[entry._index]._id : DIMENSION_ENTRY_IDS[entry._index];
}

// Expects a UnitsEntry, which holds because DefineEntries sets this function on nothing else.
// After a failure past the creation of the value, _object stays set, and that is how StopEntry
// knows there is something to undo.
ObjectStart StartEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<UnitsEntry*>(definition);
	const Result<void*> made = MakeValue(*entry);
	if (made._error)
		return {made._error, Id()};
	// Stored before the registry is touched, because the Data below is set from the address of
	// this member and StopEntry needs it if a later step fails.
	entry->_object = made._value;
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(entry->_isUnit ? UNITS : DIMENSIONS));
	if (!point)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), Id()};
	const DataType* type = GetStrongReferenceType(entry->_isUnit ? &unitType : &dimensionType);
	Data value;
	if (ErrorMarker error = value.Set(type, &entry->_object))
		return {error, Id()};
	if (ErrorMarker error = extensionPointInterfaceTable.AddExtension(point, Id(ShortId(*entry)), value))
		return {error, Id()};
	// Published last, so the entry offers its storage only once the value is in the registry.
	entry->_storage = &entry->_object;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

// Also undoes a start that failed half-way.
void StopEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<UnitsEntry*>(definition);
	// The published storage is withdrawn before the object behind it is released.
	entry->_provider = nullptr;
	entry->_storage = nullptr;
	// Null means the value was never made or has already been released, so a repeated stop does
	// nothing.
	if (!entry->_object)
		return;
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(entry->_isUnit ? UNITS : DIMENSIONS)))
		extensionPointInterfaceTable.RemoveExtension(point, Id(ShortId(*entry)));
	// The entry's own reference goes even if the extension point is no longer found. The exchange
	// clears the member first, so no released pointer stays behind.
	ReleaseValue(*entry, std::exchange(entry->_object, nullptr));
}

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
};
// Sized from USED_ENTITIES, so each used entity has its reference slot and a new row needs no
// second edit.
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};

constinit UnitsEntry dimensionEntries[DIMENSION_ENTRY_COUNT]{};
constinit UnitsEntry unitEntries[UNIT_ENTRY_COUNT]{};

void DefineEntries(UnitsEntry* entries, Int count, const char* registry, Bool isUnit)
{
	for (Int i = 0; i < count; ++i)
	{
		// _index and _isUnit must be set before DefineEntity, since ShortId reads both to form the
		// id. Unit entry 2, for example, is named from "tarvo.Units", ":" and "ft".
		UnitsEntry& entry = entries[i];
		entry._index = i;
		entry._isUnit = isUnit;
		entry._start = &StartEntry;
		entry._stop = &StopEntry;
		DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(registry, ":", ShortId(entry)), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	}
}

// Runs once during static initialisation. It has to stay below the objects it uses, because within
// one translation unit they are initialised in the order of their definition.
const bool registered = [] {
	ReferenceMadeErrors(madeErrors, &PRIVATE_TARVO_UNIT);
	static_cast<void>(ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT)); // always true
	FillDimensionSlots(dimensionImpl._slots);
	DefineStaticImplementation(dimensionImpl,
		{"tarvo.DimensionInterface#1", "tarvo.DimensionInterface", "DimensionImpl", UNITS_INTERFACE_FLAGS,
			&BuildRecordType<DimensionObject, &FreeDimension, &DimensionToString>, &dimensionType, &StartDimensionImpl, &StopDimensionImpl},
		dimensionInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	FillUnitSlots(unitImpl._slots);
	DefineStaticImplementation(unitImpl,
		{"tarvo.UnitInterface#1", "tarvo.UnitInterface", "UnitImpl", UNITS_INTERFACE_FLAGS,
			&BuildRecordType<UnitObject, &FreeUnit, &UnitToString>, &unitType, nullptr, &StopUnitImpl},
		unitInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineEntries(dimensionEntries, DIMENSION_ENTRY_COUNT, DIMENSIONS, false);
	DefineEntries(unitEntries, UNIT_ENTRY_COUNT, UNITS, true);
	return true;
}();

// Defined last, so it is destroyed before the types and tables above it, which are therefore still
// usable in the destructor.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		// The same order as in a regular stop: the lists give up their units first, then the
		// dimensions go.
		ClearUnitLists();
		StopDimensions();
		for (UnitsEntry& entry : dimensionEntries)
			ReleaseEntityId(&entry);
		for (UnitsEntry& entry : unitEntries)
			ReleaseEntityId(&entry);
		ReleaseEntityId(&dimensionImpl._record);
		ReleaseEntityId(&unitImpl._record);
		dimensionType.ReleaseOwnedData();
		unitType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
