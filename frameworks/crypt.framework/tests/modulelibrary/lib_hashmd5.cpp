// A module library that defines the declared conversion "hash.md5" as a dummy
// (each byte passes unchanged) and, once it has started, finds the conversion
// by id, converts a text with it and prints what came out.
#include <cstring>
#include <string>

#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/parametrictype.h"
#include "tarvo/registrylookup.h"
#include "tarvo/streamconversion.h"

namespace tarvo::hashtest
{
// Constant initialisation guarantees that the record is ready before any dynamic initialiser, such
// as the registration at the end, refers to it.
constinit ModuleEntity hashTestModule{};
} // namespace tarvo::hashtest

TARVO_TRANSLATION_UNIT(tarvo::hashtest::hashTestModule)

namespace tarvo::hashtest
{
namespace
{

constexpr const char* CONVERSION_CLASS_ID = "net.tarvo.hashtest.DummyMd5Impl";
constexpr const char* STREAM_CONVERSIONS = "tarvo.StreamConversions";

// The conversion ---------------------------------------------------------------

const DataType* ByteType(void*)
{
	// Serves as both the source and the destination type, so the conversion takes bytes and yields
	// bytes.
	return dataTypeLibTable.FindDataType(Id("tarvo.UChar"));
}

// Reports an error and the number of source items consumed. Success consumes the whole input, here
// 3 for "abc"; a failed append returns a count of 0.
ConvertResult CopyBytes(void*, const void* source, Int count, const ArrayAdapter& destination, Int, Bool final, Bool& done)
{
	const auto* bytes = static_cast<const UInt8*>(source);
	for (Int i = 0; i < count; ++i)
	{
		// Append extends the destination by one element and returns its place, or null when there
		// is no room to be had.
		auto* slot = static_cast<UInt8*>(destination._table->Append(&destination));
		if (!slot)
			return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), 0};
		*slot = bytes[i];
	}
	// No input is held back between calls, so the conversion is finished as soon as the caller
	// marks a piece as the last.
	done = final;
	return {nullptr, count};
}

// Empty until the registration below fills it. The method block stores the array's address, so it
// sees the later entries.
MethodSlot conversionMethods[StreamConversionMethods::COUNT]{};
const ComponentMethods conversionBlock[] = {{&streamConversionInterfaceDeclaration, conversionMethods, StreamConversionMethods::COUNT}};
const ObjectInterfaceDeclaration* const conversionInterfaces[] = {&streamConversionInterfaceDeclaration};
ComponentDefinition conversionComponent{};
constinit ObjectDeclaration conversionBaseClass{};
constinit EntityReference conversionBaseReference{};
ClassDefinition conversionClass{};

// The registry entry: its start makes the factory and files it -----------------

struct Md5Entry : ObjectDefinition
{
	// The entry's reference to its factory. The field's address is also published as the entry's
	// storage, so the entry must outlive its users.
	FactoryObject* _factory;
};

Md5Entry md5Entry{};

// The factory's creation function: ignores the factory, delegate and options it is given and makes
// a new object of the conversion class.
Result<void*>& CreateDummy(Result<void*>& out, const DelegateBase*, const FactoryObject*, const DataDictionaryRecord*)
{
	return classInterfaceTable.Create(out, conversionClass._class);
}

// Takes the start back: the extension is removed first, so lookups by id stop finding the factory
// before its reference is released.
void StopMd5(ObjectDefinition*)
{
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(STREAM_CONVERSIONS)))
		extensionPointInterfaceTable.RemoveExtension(point, Id("hash.md5"));
	md5Entry._provider = nullptr;
	md5Entry._storage = nullptr;
	// The field is emptied before the release, so a repeated stop finds null and releases nothing
	// twice.
	if (FactoryObject* factory = std::exchange(md5Entry._factory, nullptr))
		ReleaseObjectRef(factory);
}

ObjectStart StartMd5(ObjectDefinition*)
{
	DelegateBase delegate;
	delegate._payload[0] = reinterpret_cast<void*>(&CreateDummy);
	Result<void*> made{nullptr, nullptr};
	factoryFactoryTable.CreateFactory(made, std::move(delegate), nullptr);
	if (made._error)
		return {made._error, Id()};
	// Stored before filing, because the value below is set from this field's address.
	md5Entry._factory = static_cast<FactoryObject*>(made._value);
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(STREAM_CONVERSIONS));
	const DataType* type = GetDeclaredDataType(GetDeclaredType(streamConversionFactoryReferenceType));
	Data value;
	// Without the extension point or the factory's reference type there is nothing to file, and
	// the error keeps the next step from running with a null point.
	ErrorMarker error = point && type ? value.Set(type, &md5Entry._factory) : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	if (!error)
		error = extensionPointInterfaceTable.AddExtension(point, Id("hash.md5"), value);
	if (error)
		return {error, Id()};
	// Published only after the filing has succeeded; each failure above returns with storage and
	// provider untouched.
	md5Entry._storage = &md5Entry._factory;
	md5Entry._provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

// The check ----------------------------------------------------------------------

constinit InitializationEntity checkAtStart{};

void Print(const std::string& line)
{
	DebugOutput(OUTPUT_DIAGNOSTIC, line.c_str(), __LINE__, __FILE__);
}

// Runs after the entry's start, so the lookup sees the filed factory; what it
// finds is printed, the start goes on either way.
Bool CheckAtStart()
{
	FactoryObject* const* factory = FindStreamConversion(Id("hash.md5"));
	// The pointer is compared too, so a factory that someone else filed under the same id does not
	// pass.
	if (!factory || *factory != md5Entry._factory)
	{
		Print("hashtest: hash.md5 has no factory");
		return true;
	}
	const Result<void*> made = CreateStreamConversion(Id("hash.md5"), nullptr);
	if (made._error || !made._value)
	{
		Print("hashtest: hash.md5 made no object");
		return true;
	}
	const auto* conversion = static_cast<const StreamConversion*>(made._value);
	AdapterArray<Char> output;
	// Has no terminating zero; the length 3 is passed along, and the output is likewise read by
	// its count.
	const Char text[] = {'a', 'b', 'c'};
	const ErrorMarker error = ConvertAll(conversion, text, 3, MakeArrayAdapter(output), 0);
	// The output is read only without an error. As CopyBytes changes nothing, the line ends in
	// "gave abc", the text that the host test looks for.
	Print(error ? "hashtest: hash.md5 failed" : "hashtest: hash.md5 gave " + std::string(output._data, size_t(output._count)));
	// Reached after a failed conversion as well, so the created object is released either way.
	ReleaseObjectRef(made._value);
	return true;
}

// The initialiser runs during static initialisation and does all the registering. The module comes
// first, then the component with its methods, the class built from it, the entry and finally the
// check.
const bool registered = [] {
	DefineModule(&hashTestModule, "net.tarvo.hashtest", &PRIVATE_TARVO_UNIT, 0);
	// The factories' reference type of this core copy, which the lookup by id needs.
	RegisterModuleDeclarationByName(&streamConversionFactoryReferenceType, EntityBase::KIND::OBJECT, "net.tarvo.core.FactoryReferenceType",
		&PRIVATE_TARVO_UNIT, 0);
	// Slots are addressed by the interface's method index; those not assigned here stay null.
	conversionMethods[StreamConversionMethods::GET_SOURCE_TYPE] = reinterpret_cast<MethodSlot>(&ByteType);
	conversionMethods[StreamConversionMethods::GET_DESTINATION_TYPE] = reinterpret_cast<MethodSlot>(&ByteType);
	conversionMethods[StreamConversionMethods::CONVERT_IMPL] = reinterpret_cast<MethodSlot>(&CopyBytes);
	conversionComponent._interfaces = conversionInterfaces;
	conversionComponent._interfaceCount = 1;
	conversionComponent._alignment = 1;
	conversionComponent._methods = conversionBlock;
	conversionComponent._methodBlockCount = 1;
	DefineComponent(conversionComponent, CONVERSION_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	// The base class is bound by name, since this library holds just an empty declaration for it.
	RegisterModuleDeclarationByName(&conversionBaseClass, EntityBase::KIND::OBJECT, "tarvo.StreamConversionBaseClass", &PRIVATE_TARVO_UNIT, 0);
	ReferenceObject(&conversionBaseReference, &PRIVATE_TARVO_UNIT, "tarvo.StreamConversionBaseClass", "tarvo/streamconversion", false);
	DefineClass(conversionClass, CONVERSION_CLASS_ID, &PRIVATE_TARVO_UNIT, 0, &conversionComponent, &conversionBaseClass);
	md5Entry._start = &StartMd5;
	md5Entry._stop = &StopMd5;
	// The three parts join to "tarvo.StreamConversions:hash.md5", the id that the crypt framework
	// declares without a value.
	DefineEntity(&md5Entry, EntityBase::KIND::OBJECT, InternIdTriple(STREAM_CONVERSIONS, ":", "hash.md5"), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	DefineInitialization(&checkAtStart, TARVO_UNIT_PATH, &CheckAtStart, nullptr, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
} // namespace tarvo::hashtest
