// The abstract base class of every stream conversion, with the defaults of
// "tarvo.StreamConversionInterface#1" and the eight wrapper operations, and
// the registration that makes a codec's component, class and entries.
#include "implementation/encodings/streamconversion_impl.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypeentry.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/encodings/conversionstreams.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/factory_impl.h"
#include "memory/memoryglobals.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/delegatebase.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/numbertexts.h"
#include "tarvo/parametrictype.h"
#include "tarvo/registrylookup.h"
#include "tarvo/stringfrontends.h"

// Turns a codec's row and algorithm into registered entities, on top of one abstract base class.
// DefineConversion fills a registration's method table, component, class and entries. When an
// entry starts, it makes its value, a factory or a conversion object, and publishes it in a
// registry under the conversion id; when it stops, it withdraws and releases it. A factory's
// delegate carries the registration's address, through which CreateConversionObject makes and
// initialises objects. Conversion tests take the same path with a delegate as the value, and the
// data type of their sets is built here too.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using Methods = StreamConversionMethods;

constexpr Int DEFAULT_BATCH_SIZE = 256;
constexpr char STREAM_CONVERSIONS[] = "tarvo.StreamConversions";
// Compared by text: a row whose string registry is anything else non-null counts as a decoding.
constexpr char STRING_ENCODINGS[] = "tarvo.StringEncodings";

// Brings methods of different signatures to the one type a table holds. The position in the table
// alone tells the signature, so a slot must be cast back to that signature before it is called.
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

// The result is a reference, so the empty id needs static storage; a local one would be gone on
// return.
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
// The table goes by position. This catches a missing or extra entry, but not two that are swapped.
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
	// An entry is told by its address within its registration. Whatever is not the factory entry
	// is the string entry, which DefineConversion defines only for a non-null string registry, so
	// strcmp below never gets null.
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
	// MakeFactory put the registration's address here as an integer.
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
	// The initialiser gets the component's own data, not the object. For "base64.enc" that is the
	// EncoderData into which InitEncoder writes line length and newline setting.
	void* component = TryFindComponentData<void>(out._value, &registration->_component);
	if (ErrorMarker error = registration->_init(component, settings))
	{
		// The reference just made is given back here, and the result's value becomes null so that
		// no caller sees the released object.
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
	// The function goes into the payload and its context into the storage. Only the registration's
	// address is kept, so the registration must outlive every factory made from it.
	DelegateBase delegate;
	delegate._payload[0] = reinterpret_cast<void*>(&CreateConversionObject);
	delegate._storage[0] = reinterpret_cast<UInt>(registration);
	Result<void*> made{nullptr, nullptr};
	CreateFactory(made, std::move(delegate), nullptr);
	// Decoders leave without the flag being set at all; it is never written as false.
	if (made._error || !registration->_row._isEncoder)
		return made;
	const Bool isEncoder = true;
	if (ErrorMarker error = SetBoolOption(made._value, isEncoderFactoryFlag, &isEncoder))
	{
		// A factory that could not be marked is not handed out, since it would pass for a
		// decoder's.
		ReleaseObjectRef(made._value);
		return {error, nullptr};
	}
	return made;
}

// Start and stop both ask here, so an entry is withdrawn from the registry it was published in.
const char* RegistryOf(const ConversionEntry* entry)
{
	return entry == &entry->_registration->_factoryEntry ? STREAM_CONVERSIONS : entry->_registration->_row._stringRegistry;
}

// The value under the id in the registry; a missing registry is out of memory.
ErrorMarker Publish(const char* registry, const Id& id, const Data& value)
{
	// Each step runs only while no error is set: an empty value is refused before the registry is
	// even looked up, and the value is added only once the registry is found.
	ErrorMarker error = value.IsEmpty() ? CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::NULLPTR) : nullptr;
	ExtensionPoint* point = error ? nullptr : FindExtensionPoint(Id(registry));
	if (!error && !point)
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return error ? error : AddExtension(point, id, value);
}

// An unpopulated id means that the entry was never published or has been dropped, and nothing is
// done; the same holds for a missing registry.
void Withdraw(const char* registry, const Id& id)
{
	if (ExtensionPoint* point = id.IsPopulated() ? FindExtensionPoint(Id(registry)) : nullptr)
		RemoveExtension(point, id);
}

// Undoes a start at any stage. The storage pointer leads to the value, so it is cleared before the
// value is released; the exchange leaves null behind, so a second call releases nothing.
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
	// Withdrawing comes first because it needs the id, which DropEntry resets.
	Withdraw(RegistryOf(entry), entry->_entryId);
	DropEntry(entry);
}

// Either the entry ends up published with its provider set, or DropEntry takes back everything and
// the error is returned.
ObjectStart StartEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<ConversionEntry*>(definition);
	ConversionRegistration* registration = entry->_registration;
	entry->_entryId = Id(registration->_row._conversionId);
	Result<void*> made{nullptr, nullptr};
	// The factory entry holds a factory. The string entry holds a conversion object itself, made
	// without settings and without a call of the registration's initialiser.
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
	// From here on the entry owns the reference, and DropEntry is what releases it on failure or
	// stop.
	entry->_value = made._value;
	Data value;
	// The value's type is a reference type, so the address of the pointer is passed, not the
	// object.
	ErrorMarker error = value.Set(ValueTypeOf(entry), &entry->_value);
	if (!error)
		error = Publish(RegistryOf(entry), entry->_entryId, value);
	if (error)
	{
		DropEntry(entry);
		return {error, Id()};
	}
	// Set last, so a failed start never leaves a provider that leads to a released value.
	entry->_storage = &entry->_value;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

void DefineEntry(ConversionEntry& entry, ConversionRegistration& registration, const char* registry, TranslationUnitEntity* unit)
{
	entry._registration = &registration;
	entry._start = &StartEntry;
	entry._stop = &StopEntry;
	// The name joins registry and conversion id, as in "tarvo.StreamConversions:base64.enc". The
	// registry part keeps the two entries of one registration apart, as both have the same
	// conversion id.
	DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(registry, ":", registration._row._conversionId), unit,
		unit ? unit->_id.GetCString() : "", 0);
}

} // namespace

ComponentDefinition streamConversionBaseComponent{};

// The entities defined here point into the registration, and the copied row keeps the caller's
// text pointers. Both the registration and those texts must therefore live as long as the entities
// do; the codecs use static objects and constant arrays.
void DefineConversion(ConversionRegistration& registration, const ConversionRow& row, const ConversionAlgorithm& algorithm,
	TranslationUnitEntity* unit)
{
	// Gives, for example, "net.tarvo.dataconversion.hex.HexEncoderImpl", the id of both component
	// and class. It is written into the registration because the definitions below take a pointer
	// to it; snprintf cuts a text longer than the buffer.
	snprintf(registration._componentId, sizeof(registration._componentId), "%s.%s", row._domain, row._className);
	registration._row = row;
	registration._init = algorithm._init;
	MethodSlot* methods = registration._methods;
	// The slots not set below stay null: the in-place query and the eight wrappers, for which the
	// base class's table has entries.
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
	// The class is reached again through this declaration by name. CreateConversionObject and
	// StartEntry check its GetObject for null before they make an object.
	RegisterModuleDeclarationByName(&registration._ownClass, EntityBase::KIND::OBJECT, id, unit, 0);
	ReferenceObject(&registration._factoryClassReference, unit, FACTORY_CLASS_ID, "tarvo/factory", false);
	RegisterModuleDeclarationByName(&registration._factoryClass, EntityBase::KIND::OBJECT, FACTORY_CLASS_ID, unit, 0);
	// Every conversion has a factory entry; the string entry is added only when the row names a
	// string registry.
	DefineEntry(registration._factoryEntry, registration, STREAM_CONVERSIONS, unit);
	if (row._stringRegistry)
		DefineEntry(registration._stringEntry, registration, row._stringRegistry, unit);
}

namespace
{

const bool baseDefined = [] {
	// The base component has no data of its own, hence size 0 and alignment 1; it contributes only
	// its method table.
	DefineKernelComponent(streamConversionBaseComponent, STREAM_CONVERSION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, baseInterfaces,
		baseBlocks);
	ReferenceObject(&emptyDictionaryClassReference, &PRIVATE_TARVO_UNIT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, "tarvo/datadictionaryobject", false);
	RegisterModuleDeclarationByName(&emptyDictionaryClass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(baseClass, STREAM_CONVERSION_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::ABSTRACT, &streamConversionBaseComponent,
		&emptyDictionaryClass);
	return true;
}();

} // namespace

namespace
{

constexpr char STREAM_CONVERSION_TESTS[] = "tarvo.StreamConversionTests";

// The data type below publishes this size and alignment, so a change of the layout stops the build
// here.
static_assert(sizeof(ConversionTestSet) == 24 && alignof(ConversionTestSet) == 8);

ConversionTestSet* Sets(void* values)
{
	return static_cast<ConversionTestSet*>(values);
}

const ConversionTestSet* Sets(const void* values)
{
	return static_cast<const ConversionTestSet*>(values);
}

// The memory is raw, so each set is built in place rather than assigned.
void ConstructSets(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		new (&Sets(values)[i]) ConversionTestSet{};
}

void DestructSets(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
		std::destroy_at(&Sets(values)[i]);
}

// The sources are moved from but not destroyed; they still need DestructSets.
void MoveConstructSets(const DataType*, void* dst, void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		new (&Sets(dst)[i]) ConversionTestSet{std::move(Sets(src)[i])};
}

// Equal ranges reach this with both references to the same set, which must not be moved onto
// itself.
void MoveSet(ConversionTestSet& to, ConversionTestSet& from)
{
	if (&to != &from)
		to = std::move(from);
}

// Moving three sets from index 0 to index 1 runs backwards: 2 to 3, 1 to 2, 0 to 1. Going
// forwards, set 1 would be overwritten before it was read.
void MoveSetsFrom(const DataType*, void* dst, void* src, Int count)
{
	// Overlapping ranges: each source is read before it is written.
	if (dst < src)
		for (Int i = 0; i < count; ++i)
			MoveSet(Sets(dst)[i], Sets(src)[i]);
	else
		for (Int i = count; i-- > 0;)
			MoveSet(Sets(dst)[i], Sets(src)[i]);
}

// The destination sets must already be constructed, as assignment replaces what they hold.
ErrorMarker CopySetsFrom(const DataType*, void* dst, const void* src, Int count)
{
	for (Int i = 0; i < count; ++i)
		Sets(dst)[i] = Sets(src)[i];
	return nullptr;
}

// The settings compared, hashed and written as the dictionary references' type does.
const DataTypeOperations& SettingsOperations()
{
	// Filled on the first call and only once, even when several threads arrive together.
	static const DataTypeOperations operations = [] {
		DataTypeOperations filled{};
		FillDictionaryReferenceOperations(filled);
		return filled;
	}();
	return operations;
}

String*& IdArgument(String*& out, const void* value, const FormatStatement* const* statement)
{
	return builtintypes::id.ToString(out, GetBuiltinDataType(BUILTIN_ID_INDEX), value, statement);
}

String*& SettingsArgument(String*& out, const void* value, const FormatStatement* const* statement)
{
	// The operations are called without a type here, and likewise for comparing and hashing.
	return SettingsOperations().ToString(out, nullptr, value, statement);
}

String*& SetToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	const ConversionTestSet* set = Sets(value);
	// The two arrays run in step: each function formats the argument at its own index, and each
	// "@" takes one pair.
	const void* arguments[] = {&set->_conversion, &set->_options};
	const ToStringFunction functions[] = {&IdArgument, &SettingsArgument};
	return TakeBoxedString(out, FormatString("(@, @)", 2, arguments, functions));
}

Bool SetsEqual(const DataType*, const void* a, const void* b, Int32 mode)
{
	// Ids are compared first. The same dictionary, or none on both sides, is equal without a look
	// at its contents; otherwise the contents decide in the given mode.
	return Sets(a)->_conversion == Sets(b)->_conversion &&
		(Sets(a)->_options.Get() == Sets(b)->_options.Get() || SettingsOperations().IsEqual(nullptr, &Sets(a)->_options, &Sets(b)->_options, mode));
}

UInt SetHashCode(const DataType*, const void* value)
{
	// The factor makes the two parts count differently: hashes 2 and 5 give 2 * 31 + 5 = 67, while
	// 5 and 2 give 157.
	return Sets(value)->_conversion.GetHashCode() * 31 + SettingsOperations().GetHashCode(nullptr, &Sets(value)->_options);
}

ErrorMarker SharedNotImplemented()
{
	return PrivateGetNullReturnError(3);
}

ErrorMarker RefuseDescribe(const DataType*, DataSerializer*)
{
	return SharedNotImplemented();
}

ErrorMarker RefuseResourceTag(const DataType*, const void*)
{
	return SharedNotImplemented();
}

// Both objects are constant-initialised, so their addresses can be taken before any dynamic
// initialiser has run; the contents come from the initialiser below.
constinit DataType testSetType{};
constinit DataTypeEntry testSetEntry{};

const bool testSetTypeDefined = [] {
	testSetType._id = Id("tarvo.ConversionTestSet");
	testSetType._size = Int(sizeof(ConversionTestSet));
	testSetType._alignment = Int(alignof(ConversionTestSet));
	// Filled by position, so the order must follow the members of DataTypeOperations. This has to
	// stand before InstallDefaultOperations, or the assignment would overwrite what that call
	// installs.
	testSetType._operations = {&ConstructSets, &DestructSets, &MoveConstructSets, &MoveSetsFrom, &CopySetsFrom, nullptr, nullptr, &SetToString,
		&SetsEqual, &CompareNotOrdered, &SetHashCode, &RefuseDescribe, nullptr, &RefuseResourceTag, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr};
	testSetType.InstallDefaultOperations();
	DefineDataTypeEntry(&testSetEntry, &testSetType, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

// The instance is declared after the type and its entry, so at exit its destructor runs while both
// still exist.
struct ReleaseTestSetTypeAtExit
{
	~ReleaseTestSetTypeAtExit()
	{
		// After an exit without the kernel's end other threads may still use it.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&testSetEntry);
		testSetType.ReleaseOwnedData();
	}
} releaseTestSetTypeAtExit;

// Storing and reading back a test function both use this type, so that the typed access in
// GetConversionTestsFunction matches what StartTestEntry set.
const DataType* DelegateType()
{
	return GetBuiltinDataType(BUILTIN_DELEGATE_BASE_INDEX);
}

// The id is needed for the withdrawal and is reset after it. Unlike a conversion entry, there is
// no object reference to release.
void StopTestEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<ConversionTestEntry*>(definition);
	Withdraw(STREAM_CONVERSION_TESTS, entry->_entryId);
	entry->_entryId.Reset();
	entry->_provider = nullptr;
	entry->_storage = nullptr;
}

ObjectStart StartTestEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<ConversionTestEntry*>(definition);
	entry->_entryId = Id(entry->_name);
	DelegateBase function;
	// The function pointer travels in the first payload place, and GetConversionTestsFunction
	// reads it there and casts it back. It must not be called through the stored pointer type.
	function._payload[0] = reinterpret_cast<void*>(entry->_function);
	Data value;
	ErrorMarker error = value.Set(DelegateType(), &function);
	if (!error)
		error = Publish(STREAM_CONVERSION_TESTS, entry->_entryId, value);
	if (error)
	{
		// With the id reset, a later stop withdraws nothing.
		entry->_entryId.Reset();
		return {error, Id()};
	}
	// Points to the function pointer in the entry, because the delegate is a local that ends with
	// this call.
	entry->_storage = &entry->_function;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

} // namespace

// Only the pointer to the name is kept, and StartTestEntry reads it later, so the text must
// outlive the entry. The name "hex" gives the entity "tarvo.StreamConversionTests:hex".
void DefineConversionTestEntry(ConversionTestEntry& entry, const char* name, ConversionTestsFunction function, TranslationUnitEntity* unit)
{
	entry._function = function;
	entry._name = name;
	entry._start = &StartTestEntry;
	entry._stop = &StopTestEntry;
	DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(STREAM_CONVERSION_TESTS, ":", name), unit,
		unit ? unit->_id.GetCString() : "", 0);
}

ConversionTestsFunction GetConversionTestsFunction(const Data& value)
{
	// Null comes back when the value yields no delegate, so callers must check before calling.
	const auto* function = static_cast<const DelegateBase*>(value.GetTypedPtr(DelegateType()));
	return function ? reinterpret_cast<ConversionTestsFunction>(function->_payload[0]) : nullptr;
}

const DataType* GetConversionTestSetType()
{
	return &testSetType;
}

} // namespace tarvo
