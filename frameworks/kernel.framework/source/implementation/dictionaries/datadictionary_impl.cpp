// The dictionary unit's registrations, in the order of its static
// initialisation: the start-up entry that makes the shared not-found error,
// DataDictionaryIteratorImpl, the record's data type and DataDictionaryImpl
// with the shared empty dictionary as its default object.
#include <iterator>
#include <utility>

#include "implementation/datatypes/datatypeentry.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/dictionaries/datadictionaryserialize.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/errors/madeerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "memory/memoryglobals.h"
#include "tarvo/baseref.h"
#include "tarvo/errorcreators.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation NOT_FOUND_LOCATION{"datadictionary_impl", 10, nullptr};
constexpr SourceLocation NOT_FOUND_FAILED_LOCATION{"resultbase", 913, nullptr};
// The dictionary interface carries the reference kind of its records.
constexpr UInt32 DICTIONARY_INTERFACE_FLAGS = 0x500000;

ErrorInterface* notFoundError = nullptr;

// The shared empty dictionary: what a null dictionary reads as.
InterfaceStart StartDictionaries(InterfaceImplementation* /*implementation*/)
{
	DataDictionaryRecord* empty = AllocDictionary(TARVO_SOURCE_LOCATION);
	if (!empty)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	AddReference(empty);
	return {nullptr, empty};
}

void StopDictionaries(InterfaceImplementation* implementation)
{
	if (void* empty = std::exchange(implementation->_startValue, nullptr))
		ReleaseCountedBlock(static_cast<DataDictionaryRecord*>(empty), &FreeDictionary);
}

// The serializer walks the maps through these before any registration can describe a record.
[[maybe_unused]] const Bool mapAccessTablesFilled = InitDictionaryMapAccessTables();

MadeErrorReferences madeErrors{};
constinit InitializationEntity notFoundInitialization{};
constinit StaticImplementation<DataDictionaryIteratorInterfaceTable, std::size(dataDictionaryIteratorInterfaceMethodHashes)> iteratorImpl{};
constinit DataTypeEntry recordTypeEntry{};
constinit StaticImplementation<DataDictionaryInterfaceTable, std::size(dataDictionaryInterfaceMethodHashes)> dictionaryImpl{};

// The reference types, built when the interfaces start.
DataType iteratorType{Id("uninitialized")};
DataType dictionaryType{Id("uninitialized")};

const bool registered = [] {
	ReferenceMadeErrors(madeErrors, &PRIVATE_TARVO_UNIT);
	DefineInitialization(&notFoundInitialization, TARVO_UNIT_PATH, &StartNotFoundError, &StopNotFoundError, &PRIVATE_TARVO_UNIT);
	FillDataDictionaryIteratorTable(iteratorImpl._slots);
	DefineStaticImplementation(iteratorImpl,
		{"tarvo.DataDictionaryIteratorInterface#1", "tarvo.DataDictionaryIteratorInterface", "DataDictionaryIteratorImpl", 0,
			&BuildDataDictionaryIteratorType, &iteratorType, nullptr, nullptr},
		dataDictionaryIteratorInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineDataTypeEntry(&recordTypeEntry, GetDataDictionaryRecordType(), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	FillDataDictionaryTable(dictionaryImpl._slots);
	DefineStaticImplementation(dictionaryImpl,
		{"tarvo.DataDictionaryInterface#1", "tarvo.DataDictionaryInterface", "DataDictionaryImpl", DICTIONARY_INTERFACE_FLAGS,
			&BuildDataDictionaryType, &dictionaryType, &StartDictionaries, &StopDictionaries},
		dataDictionaryInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&dictionaryImpl._record);
		ReleaseEntityId(&recordTypeEntry);
		ReleaseEntityId(&iteratorImpl._record);
		for (DataType* type : {&iteratorType, &dictionaryType, GetDataDictionaryRecordType()})
			type->ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

ErrorInterface*& DictionaryNotFoundError()
{
	return notFoundError;
}

Bool StartNotFoundError()
{
	// A private copy of the class's default error, so that the location stays its own.
	ErrorInterface* error = nullptr;
	internal::TakeDefaultError(error, illegalArgumentErrorClass);
	if (ErrorInterface* copy = error ? MakeObjectWritable(error, false) : nullptr)
	{
		copy->SetLocation(&NOT_FOUND_LOCATION);
		notFoundError = copy;
		return true;
	}
	if (error)
		ReleaseObjectRef(error);
	// The thread keeps the error; false tells the kernel start.
	static_cast<void>(CreateErrorAtLocation(&NOT_FOUND_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY));
	return false;
}

void StopNotFoundError()
{
	if (ErrorInterface* error = std::exchange(notFoundError, nullptr))
		ReleaseObjectRef(error);
}

void FillDataDictionaryTable(DataDictionaryInterfaceTable& table)
{
	table.Free = &FreeDictionary;
	table.Alloc = &AllocDictionary;
	table.Clone = &CloneDictionary;
	table.SetData = &SetDictionaryData;
	table.SetDataMove = &SetDictionaryDataMove;
	table.GetData = &GetDictionaryData;
	table.EraseData = &EraseDictionaryData;
	table.Reset = &ResetDictionary;
	table.IsEmpty = &IsDictionaryEmpty;
	table.ToString = &DictionaryToString;
	table.DescribeIO = &DescribeDictionaryReference;
	table.IsEqual = &AreDictionariesEqual;
	table.GetHashCode = &GetDictionaryHashCode;
	table.InitIterator = &InitDictionaryIterator;
}

} // namespace tarvo
