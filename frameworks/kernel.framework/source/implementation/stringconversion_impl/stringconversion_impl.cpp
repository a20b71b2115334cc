// The unit of StringConversionImpl: the six start-up entries of the shared
// conversion errors, and the early binding of the client table.
#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/stringconversion_impl/conversionerrors.h"
#include "implementation/stringconversion_impl/conversionslots.h"
#include "implementation/stringconversion_impl/stringconversion_impl.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/methodhash.h"
#include "tarvo/stringconversion.h"

// Sets up StringConversionImpl during static initialisation: it defines one initialisation entry
// per shared parse error, fills the function slots, copies the method hashes and defines the
// interface entity. BindStringConversion is a separate path that writes the same functions into
// the client table, without using the entity or its record. Destruction of a static object at exit
// releases the entity's id.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The index is a template argument because the entry takes a plain function without parameters;
// entry 3, for example, gets StartSharedError<3> and EndSharedError<3>.
template <Int INDEX>
Bool StartSharedError()
{
	return CreateSharedParseError(INDEX);
}

template <Int INDEX>
void EndSharedError()
{
	ReleaseSharedParseError(INDEX);
}

// constinit rules out a dynamic initialiser, so nothing at start-up can reset the entries after
// DefineErrorEntries has filled them.
constinit InitializationEntity errorEntries[SHARED_PARSE_ERROR_COUNT]{};

// The hashes and the entity's id use this form with "#1"; the configuration key set below leaves
// the suffix out.
constexpr const char* INTERFACE_ID = "tarvo.StringConversion#1";

// The clients' hash of each slot: the interface, the operation and its function type.
constexpr UInt METHOD_HASHES[STRING_CONVERSION_SLOT_COUNT] = {
	HashMethod(INTERFACE_ID, "FormatFloat32", "void(String*&, Int, Int, Bool, Utf32Char, const FormatStatement* const*, Float32)"),
	HashMethod(INTERFACE_ID, "FormatFloat64", "void(String*&, Int, Int, Bool, Utf32Char, const FormatStatement* const*, Float64)"),
	HashMethod(INTERFACE_ID, "FormatInt", "void(String*&, Int, Int, const FormatStatement* const*)"),
	HashMethod(INTERFACE_ID, "FormatUInt", "void(String*&, UInt, Int, const FormatStatement* const*)"),
	HashMethod(INTERFACE_ID, "FormatIntCString", "void(CString*&, Int, Int, const FormatStatement* const*)"),
	HashMethod(INTERFACE_ID, "FormatUIntCString", "void(CString*&, UInt, Int, const FormatStatement* const*)"),
	HashMethod(INTERFACE_ID, "MemorySizeToString", "void(String*&, Int, Bool)"),
	HashMethod(INTERFACE_ID, "UInt32ToHexString", "void(String*&, UInt32, Bool, Bool, const FormatStatement* const*)"),
	HashMethod(INTERFACE_ID, "UInt64ToHexString", "void(String*&, UInt, Bool, Bool, const FormatStatement* const*)"),
	HashMethod(INTERFACE_ID, "ToFloat32", "Result<Float32>(const CharBlock&, Int)"),
	HashMethod(INTERFACE_ID, "ToFloat64", "Result<Float64>(const CharBlock&, Int)"),
	HashMethod(INTERFACE_ID, "ToInt64", "Result<Int>(const CharBlock&, Int)"),
	HashMethod(INTERFACE_ID, "ToInt32", "Result<Int32>(const CharBlock&, Int)"),
	HashMethod(INTERFACE_ID, "ToUInt64", "Result<UInt>(const CharBlock&, Int)"),
	HashMethod(INTERFACE_ID, "ToUInt32", "Result<UInt32>(const CharBlock&, Int)"),
	HashMethod(INTERFACE_ID, "ParseFloat", "Result<Float64>(const CharBlock&, Int&)"),
	HashMethod(INTERFACE_ID, "ParseInteger", "Result<Int>(const CharBlock&, UInt, Bool, Bool, Int&)"),
	HashMethod(INTERFACE_ID, "GetLineEnd", "String* const&()"),
	HashMethod(INTERFACE_ID, "GetCLineEnd", "CString* const&()"),
	HashMethod(INTERFACE_ID, "FormatString", "void(String*&, Int, const void* const*, const ToStringFunction*)"),
	HashMethod(INTERFACE_ID, "ScanString", "Bool(const String*, const String*, Int*, Int, void* const*, const ScanArgumentFunction*)"),
	HashMethod(INTERFACE_ID, "ScanValue", "Int(const CharBlock&, Bool, Int&, const String*, Bool&)"),
};

// StringConversionImpl: its function slots lie right before its record.
struct StringConversionImplementation
{
	StringConversionTable _slots;
	InterfaceImplementation _record;
};

constinit StringConversionImplementation stringConversionImpl{};
// Static because the record keeps a pointer to it.
constinit UInt methodHashes[STRING_CONVERSION_SLOT_COUNT]{};

// The fold over the comma operator runs DefineInitialization once per index, in ascending order
// from 0.
template <Int... INDEX>
void DefineErrorEntries(std::integer_sequence<Int, INDEX...>)
{
	(DefineInitialization(&errorEntries[INDEX], TARVO_UNIT_PATH, &StartSharedError<INDEX>, &EndSharedError<INDEX>, &PRIVATE_TARVO_UNIT), ...);
}

// The constant exists for the side effects of its initialiser. Slots, hashes and record fields are
// all written before DefineEntity receives the record.
const bool registered = [] {
	DefineErrorEntries(std::make_integer_sequence<Int, SHARED_PARSE_ERROR_COUNT>());
	stringconversion::FillStringConversionTable(stringConversionImpl._slots);
	// Hash and function are paired by index: slot 0 goes with FormatFloat32, slot 1 with
	// FormatFloat64. A new slot needs its hash at the same position; a list that is too short
	// still compiles and leaves zeros at the end.
	for (Int k = 0; k < STRING_CONVERSION_SLOT_COUNT; ++k)
		methodHashes[k] = METHOD_HASHES[k];
	InterfaceImplementation& record = stringConversionImpl._record;
	record._configurationKey = "tarvo.StringConversion";
	record._implementationName = "StringConversionImpl";
	// Views the table as a plain array of slots, so the table must hold nothing but function
	// slots.
	record._functions = reinterpret_cast<MethodSlot*>(&stringConversionImpl._slots);
	record._methodHashes = methodHashes;
	record._slotCount = STRING_CONVERSION_SLOT_COUNT;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(INTERFACE_ID), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	return true;
}();

// Counterpart of the DefineEntity call above, run during static destruction.
struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&stringConversionImpl._record); }
} releaseAtExit;

} // namespace

// Has no failure path and may run more than once, since it only writes the same function pointers
// again. It fills the clients' stringConversionTable, not the slots of the implementation.
Bool BindStringConversion()
{
	stringconversion::FillStringConversionTable(stringConversionTable);
	return true;
}

namespace stringconversion
{

// Points at the first of SHARED_PARSE_ERROR_COUNT entries; the caller needs that constant for the
// length.
const InitializationEntity* GetSharedErrorEntries()
{
	return errorEntries;
}

const InterfaceImplementation& GetImplementationRecord()
{
	return stringConversionImpl._record;
}

} // namespace stringconversion

} // namespace tarvo
