// The abstract base class of every stream conversion, with the defaults of
// "tarvo.StreamConversionInterface#1" and the eight wrapper operations, and
// the registration that makes a codec's component, class and entries.
#include "implementation/encodings/streamconversion_impl.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "implementation/encodings/conversionstreams.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/factory_impl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/parametrictype.h"
#include "tarvo/registrylookup.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Methods = StreamConversionMethods;

constexpr Int DEFAULT_BATCH_SIZE = 256;
constexpr char STREAM_CONVERSIONS[] = "tarvo.StreamConversions";
constexpr char STRING_ENCODINGS[] = "tarvo.StringEncodings";

template <typename FUNCTION>
MethodSlot Slot(FUNCTION function)
{
	return reinterpret_cast<MethodSlot>(function);
}

Int DefaultBatchSize(void*)
{
	return DEFAULT_BATCH_SIZE;
}

Int DefaultBlockSize(void*)
{
	return 1;
}

const Id& NoCounterpart(void*)
{
	static const Id none;
	return none;
}

Bool NoInplaceConversion(void*)
{
	return false;
}

// Source and destination types and ConvertImpl are the derived classes'.
const MethodSlot baseMethods[] = {Slot(&DefaultBatchSize), Slot(&DefaultBlockSize), Slot(&NoCounterpart), nullptr, nullptr,
	Slot(&NoInplaceConversion), nullptr, Slot(&WrapInputStreamAsInputStream), Slot(&WrapReaderAsInputStream), Slot(&WrapInputStreamAsReader),
	Slot(&WrapReaderAsReader), Slot(&WrapOutputStreamAsOutputStream), Slot(&WrapWriterAsOutputStream), Slot(&WrapOutputStreamAsWriter),
	Slot(&WrapWriterAsWriter)};
static_assert(std::size(baseMethods) == Methods::COUNT);
const ComponentMethods baseBlocks[] = {{&streamConversionInterfaceDeclaration, baseMethods, Int(std::size(baseMethods))}};
const ObjectInterfaceDeclaration* const baseInterfaces[] = {&streamConversionInterfaceDeclaration};

ClassDefinition baseClass{};
ObjectDeclaration emptyDictionaryClass{};
EntityReference emptyDictionaryClassReference{};

// Registry values: the factories' reference type, and the string codings'
// object reference of their marker interface.
const DataType* ValueTypeOf(const ConversionEntry* entry)
{
	if (entry == &entry->_registration->_factoryEntry)
		return GetDeclaredDataType(GetDeclaredType(streamConversionFactoryReferenceType));
	const Bool encoding = strcmp(entry->_registration->_row._stringRegistry, STRING_ENCODINGS) == 0;
	const DataType* interfaceType = (encoding ? stringEncodingInterfaceDeclaration : stringDecodingInterfaceDeclaration)._interfaceType;
	return interfaceType ? GetDeclaredDataType(interfaceType) : nullptr;
}

// The factory's creation: the class's object (its one instance for a
// singleton), initialised with the settings; on an error the object goes.
Result<void*>& CreateConversionObject(Result<void*>& out, const DelegateBase* context, const FactoryObject* /*factory*/,
	const DataDictionaryRecord* settings)
{
	auto* registration = reinterpret_cast<ConversionRegistration*>(context->_storage[0]);
	auto* cls = static_cast<ClassImpl*>(registration->_ownClass.GetObject());
	if (!cls)
	{
		out = {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
		return out;
	}
	out = NewObjectOf(cls);
	if (out._error || !registration->_init)
		return out;
	void* component = TryFindComponentData<void>(out._value, &registration->_component);
	if (ErrorMarker error = registration->_init(component, settings))
	{
		ReleaseObjectRef(out._value);
		out = {error, nullptr};
	}
	return out;
}

// A factory whose delegate knows the registration; the encoders' flag set.
Result<void*> MakeFactory(ConversionRegistration* registration)
{
	if (!registration->_factoryClass.GetObject())
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR), nullptr};
	DelegateBase delegate;
	delegate._payload[0] = reinterpret_cast<void*>(&CreateConversionObject);
	delegate._storage[0] = reinterpret_cast<UInt>(registration);
	Result<void*> made{nullptr, nullptr};
	CreateFactory(made, std::move(delegate), nullptr);
	if (made._error || !registration->_row._isEncoder)
		return made;
	const Bool isEncoder = true;
	if (ErrorMarker error = SetBoolOption(made._value, isEncoderFactoryFlag, &isEncoder))
	{
		ReleaseObjectRef(made._value);
		return {error, nullptr};
	}
	return made;
}

const char* RegistryOf(const ConversionEntry* entry)
{
	return entry == &entry->_registration->_factoryEntry ? STREAM_CONVERSIONS : entry->_registration->_row._stringRegistry;
}

void DropEntry(ConversionEntry* entry)
{
	entry->_provider = nullptr;
	entry->_storage = nullptr;
	if (void* value = std::exchange(entry->_value, nullptr))
		ReleaseObjectRef(value);
	entry->_entryId.Reset();
}

void StopEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<ConversionEntry*>(definition);
	if (ExtensionPoint* point = entry->_entryId.IsPopulated() ? FindExtensionPoint(Id(RegistryOf(entry))) : nullptr)
		RemoveExtension(point, entry->_entryId);
	DropEntry(entry);
}

ObjectStart StartEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<ConversionEntry*>(definition);
	ConversionRegistration* registration = entry->_registration;
	entry->_entryId = Id(registration->_row._conversionId);
	Result<void*> made{nullptr, nullptr};
	if (entry == &registration->_factoryEntry)
		made = MakeFactory(registration);
	else if (auto* cls = static_cast<ClassImpl*>(registration->_ownClass.GetObject()))
		made = NewObjectOf(cls);
	else
		made._error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	if (made._error)
	{
		DropEntry(entry);
		return {made._error, Id()};
	}
	entry->_value = made._value;
	Data value;
	ErrorMarker error = value.Set(ValueTypeOf(entry), &entry->_value);
	if (!error && value.IsEmpty())
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR);
	ExtensionPoint* point = error ? nullptr : FindExtensionPoint(Id(RegistryOf(entry)));
	if (!error && !point)
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	if (!error)
		error = AddExtension(point, entry->_entryId, value);
	if (error)
	{
		DropEntry(entry);
		return {error, Id()};
	}
	entry->_storage = &entry->_value;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

void DefineEntry(ConversionEntry& entry, ConversionRegistration& registration, const char* registry, TranslationUnitEntity* unit)
{
	entry._registration = &registration;
	entry._start = &StartEntry;
	entry._stop = &StopEntry;
	DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(registry, ":", registration._row._conversionId), unit,
		unit ? unit->_id.GetCString() : "", 0);
}

} // namespace

ComponentDefinition streamConversionBaseComponent{};

void DefineConversion(ConversionRegistration& registration, const ConversionRow& row, const ConversionAlgorithm& algorithm,
	TranslationUnitEntity* unit)
{
	snprintf(registration._componentId, sizeof(registration._componentId), "%s.%s", row._domain, row._className);
	registration._row = row;
	registration._init = algorithm._init;
	MethodSlot* methods = registration._methods;
	for (Int i = 0; i < Methods::COUNT; ++i)
		methods[i] = nullptr;
	methods[Methods::GET_BATCH_SIZE] = Slot(algorithm._getBatchSize);
	methods[Methods::GET_BLOCK_SIZE] = Slot(algorithm._getBlockSize);
	methods[Methods::GET_COUNTERPART] = Slot(algorithm._getCounterpart);
	methods[Methods::GET_SOURCE_TYPE] = Slot(algorithm._getSourceType);
	methods[Methods::GET_DESTINATION_TYPE] = Slot(algorithm._getDestinationType);
	methods[Methods::CONVERT_IMPL] = Slot(algorithm._convertImpl);
	registration._blocks[0] = {&streamConversionInterfaceDeclaration, methods, Methods::COUNT};
	// The marker interfaces extend the conversion interface.
	if (!row._stringRegistry)
		registration._interfaces[0] = &streamConversionInterfaceDeclaration;
	else
		registration._interfaces[0] =
			strcmp(row._stringRegistry, STRING_ENCODINGS) == 0 ? &stringEncodingInterfaceDeclaration : &stringDecodingInterfaceDeclaration;
	registration._interfaces[1] = nullptr;
	const char* id = registration._componentId;
	DefineKernelComponent(registration._component, id, unit,
		{algorithm._construct, algorithm._destruct, nullptr, nullptr, algorithm._copy}, algorithm._dataSize, algorithm._dataAlignment,
		registration._interfaces, registration._blocks);
	ReferenceObject(&registration._baseClassReference, unit, STREAM_CONVERSION_BASE_CLASS_ID, "tarvo/streamconversion", false);
	RegisterModuleDeclarationByName(&registration._baseClass, EntityBase::KIND::OBJECT, STREAM_CONVERSION_BASE_CLASS_ID, unit, 0);
	DefineClass(registration._class, id, unit, row._classKind, &registration._component, &registration._baseClass);
	RegisterModuleDeclarationByName(&registration._ownClass, EntityBase::KIND::OBJECT, id, unit, 0);
	ReferenceObject(&registration._factoryClassReference, unit, FACTORY_CLASS_ID, "tarvo/factory", false);
	RegisterModuleDeclarationByName(&registration._factoryClass, EntityBase::KIND::OBJECT, FACTORY_CLASS_ID, unit, 0);
	DefineEntry(registration._factoryEntry, registration, STREAM_CONVERSIONS, unit);
	if (row._stringRegistry)
		DefineEntry(registration._stringEntry, registration, row._stringRegistry, unit);
}

namespace
{

const bool baseDefined = [] {
	DefineKernelComponent(streamConversionBaseComponent, STREAM_CONVERSION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, baseInterfaces,
		baseBlocks);
	ReferenceObject(&emptyDictionaryClassReference, &PRIVATE_TARVO_UNIT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, "tarvo/datadictionaryobject", false);
	RegisterModuleDeclarationByName(&emptyDictionaryClass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(baseClass, STREAM_CONVERSION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::ABSTRACT, &streamConversionBaseComponent,
		&emptyDictionaryClass);
	return true;
}();

} // namespace

} // namespace tarvo
