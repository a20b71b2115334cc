// The registrations of XStringImpl, CStringImpl and UnicodeUtilsImpl. The
// string layer's own start fills the client tables early; binding writes the
// same functions again, and the implementations' start only makes the
// interfaces' default objects.
#include <iterator>
#include <utility>

#include "implementation/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/unicodetables.h"
#include "implementation/xstring_impl.h"
#include "implementation/xstring_valuetypes.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/string.h"
#include "tarvo/unicodeutils.h"

// Registers three interface implementations from one static initialiser: each has its slots
// filled, then Register completes its record and defines the entity. The two string interfaces
// also carry start and stop functions that make and free a default object; UnicodeUtils has
// neither. Each interface owns a DataType that is only a placeholder until its type builder runs.
// At exit the ids are released in reverse order of registration, followed by the data of the
// types.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* STRING_ID = "tarvo.StringInterface#1";
constexpr const char* CSTRING_ID = "tarvo.CStringInterface#1";
constexpr const char* UNICODE_ID = "tarvo.UnicodeUtils#1";
// Both string interfaces carry the reference kind of the String objects.
constexpr UInt32 STRING_INTERFACE_FLAGS = 0x500000;

// An implementation: its function slots lie right before its record.
template <typename TABLE, Int COUNT>
struct Implementation
{
	static constexpr Int SLOT_COUNT = COUNT;
	// The table is later read as an array of MethodSlot, so it may contain nothing else, and there
	// must be one slot per hash.
	static_assert(sizeof(TABLE) == COUNT * sizeof(MethodSlot));

	TABLE _slots;
	InterfaceImplementation _record;
};

// The reference types of the interfaces, filled when they start.
DataType stringType{Id("uninitialized")};
DataType cstringType{Id("uninitialized")};
DataType unicodeType{Id("uninitialized")};

// A type builder receives only the type, id and implementation. Binding FILL as a template
// argument gives each string interface its own plain function that passes the extra argument on.
template <void (*FILL)(DataTypeOperations&)>
void BuildStringInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, FILL);
}

// The slot count comes from the hash array, so a table that gains a function without a hash fails
// the assertion above.
constinit Implementation<StringInterfaceTable, std::size(stringInterfaceMethodHashes)> stringImpl{};
constinit Implementation<CStringInterfaceTable, std::size(cStringInterfaceMethodHashes)> cstringImpl{};
constinit Implementation<UnicodeUtilsTable, std::size(unicodeUtilsMethodHashes)> unicodeImpl{};

// The start makes the interface's default object, the stop frees it once.
template <CreatedObject (*MAKE)(), void (*FREE)(void*)>
InterfaceStart StartWithDefault(InterfaceImplementation* /*implementation*/)
{
	// Error and object are handed back together; StopWithDefault later expects the object in
	// _startValue.
	const CreatedObject made = MAKE();
	return {made._error, made._object};
}

template <CreatedObject (*MAKE)(), void (*FREE)(void*)>
void StopWithDefault(InterfaceImplementation* implementation)
{
	// The field is cleared before the object is freed, so a second stop, or a stop without an
	// object, finds null and does nothing.
	if (void* object = std::exchange(implementation->_startValue, nullptr))
		FREE(object);
}

// Taking the hashes as an array reference makes a wrong length a compile error. The record keeps
// only the pointers, so hashes, strings and type must outlive it.
template <typename IMPLEMENTATION>
void Register(IMPLEMENTATION& implementation, const char* id, const char* key, const char* name, const UInt (&hashes)[IMPLEMENTATION::SLOT_COUNT],
	UInt32 flags, InterfaceTypeBuilder typeBuilder, DataType* type, InterfaceStartFunction start, InterfaceStopFunction stop)
{
	InterfaceImplementation& record = implementation._record;
	record._typeBuilder = typeBuilder;
	record._dataType = type;
	record._configurationKey = key;
	record._implementationName = name;
	record._functions = reinterpret_cast<MethodSlot*>(&implementation._slots);
	record._methodHashes = hashes;
	record._slotCount = IMPLEMENTATION::SLOT_COUNT;
	record._start = start;
	record._stop = stop;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(id), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, flags);
}

// Runs after the DataType objects are constructed, because they are declared earlier in this unit.
// Each table is filled before its Register call, which passes the record to DefineEntity.
const bool registered = [] {
	FillUnicodeUtilsTable(unicodeImpl._slots);
	// Null start and stop: this interface has no default object to make or free.
	Register(unicodeImpl, UNICODE_ID, "tarvo.UnicodeUtils", "UnicodeUtilsImpl", unicodeUtilsMethodHashes, 0, &BuildPlainInterfaceType, &unicodeType,
		nullptr, nullptr);
	xstring::FillStringTable(stringImpl._slots);
	Register(stringImpl, STRING_ID, "tarvo.StringInterface", "XStringImpl", stringInterfaceMethodHashes, STRING_INTERFACE_FLAGS,
		&BuildStringInterfaceType<&FillStringValueOperations>, &stringType,
		&StartWithDefault<&MakeDefaultString, &FreeDefaultString>, &StopWithDefault<&MakeDefaultString, &FreeDefaultString>);
	xstring::FillCStringTable(cstringImpl._slots);
	Register(cstringImpl, CSTRING_ID, "tarvo.CStringInterface", "CStringImpl", cStringInterfaceMethodHashes, STRING_INTERFACE_FLAGS,
		&BuildStringInterfaceType<&FillCStringValueOperations>, &cstringType,
		&StartWithDefault<&MakeDefaultCString, &FreeDefaultCString>, &StopWithDefault<&MakeDefaultCString, &FreeDefaultCString>);
	return true;
}();

// Declared after the DataType objects and therefore destroyed before them, so they still exist
// when their data is released here.
struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		ReleaseEntityId(&cstringImpl._record);
		ReleaseEntityId(&stringImpl._record);
		ReleaseEntityId(&unicodeImpl._record);
		for (DataType* type : {&stringType, &cstringType, &unicodeType})
			type->ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

namespace xstring
{

const InterfaceImplementation& GetStringImplementationRecord()
{
	return stringImpl._record;
}

const InterfaceImplementation& GetCStringImplementationRecord()
{
	return cstringImpl._record;
}

const InterfaceImplementation& GetUnicodeUtilsImplementationRecord()
{
	return unicodeImpl._record;
}

} // namespace xstring

} // namespace tarvo
