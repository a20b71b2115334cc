// The unit of StringConversionImpl: the six start-up entries of the shared
// conversion errors, and the early binding of the client table.
#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/errors/madeerrors.h"
#include "implementation/strings/stringconversion_impl/conversionerrors.h"
#include "implementation/strings/stringconversion_impl/conversionslots.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "memory/memoryglobals.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/stringconversion.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The index is a template argument so that each shared error has a start function of its own;
// DefineInitialization is given plain function pointers, which carry no index.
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

// Constant initialization gives the entries valid storage before the initializer of registered
// below fills them.
constinit InitializationEntity errorEntries[SHARED_PARSE_ERROR_COUNT]{};

constexpr const char* INTERFACE_ID = "tarvo.StringConversion#1";

// StringConversionImpl: its function slots lie right before its record.
struct StringConversionImplementation
{
	StringConversionTable _slots;
	InterfaceImplementation _record;
};

constinit StringConversionImplementation stringConversionImpl{};

// The fold makes one DefineInitialization call per index in rising order: entry 2, for example, is
// paired with StartSharedError<2> and EndSharedError<2>.
template <Int... INDEX>
void DefineErrorEntries(std::integer_sequence<Int, INDEX...>)
{
	(DefineInitialization(&errorEntries[INDEX], TARVO_UNIT_PATH, &StartSharedError<INDEX>, &EndSharedError<INDEX>, &PRIVATE_TARVO_UNIT), ...);
}

MadeErrorReferences madeErrors{};

// Runs while the unit's static objects are initialized. The slots and the fields of the record are
// set before DefineEntity receives the record's address, so the record is complete when it is
// handed over.
const bool registered = [] {
	ReferenceMadeErrors(madeErrors, &PRIVATE_TARVO_UNIT);
	DefineErrorEntries(std::make_integer_sequence<Int, SHARED_PARSE_ERROR_COUNT>());
	stringconversion::FillStringConversionTable(stringConversionImpl._slots);
	InterfaceImplementation& record = stringConversionImpl._record;
	record._configurationKey = "tarvo.StringConversion";
	record._implementationName = "StringConversionImpl";
	// The record points into the object it is part of, so the slots live exactly as long as the
	// record.
	record._functions = reinterpret_cast<MethodSlot*>(&stringConversionImpl._slots);
	record._methodHashes = stringConversionMethodHashes;
	record._slotCount = STRING_CONVERSION_SLOT_COUNT;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(INTERFACE_ID), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&stringConversionImpl._record);
	}
} releaseAtExit;

} // namespace

// Fills the client table directly and leaves stringConversionImpl alone. Both tables get their
// slots from the same function, so early and later callers reach the same operations.
Bool BindStringConversion()
{
	stringconversion::FillStringConversionTable(stringConversionTable);
	return true;
}

namespace stringconversion
{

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
