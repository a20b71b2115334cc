// FactoryFactoryImpl: "tarvo.FactoryFactory#1", which makes factories and
// cached factories and finds or makes the cached value of a key. Both
// factory classes are "tarvo.DataDictionaryObjectClass" and one component
// of their own id; the stream conversions' registry is checked against the
// reference type of their interface.
#include "implementation/objectmodel/factory_impl.h"

#include <iterator>
#include <new>
#include <utility>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/interfacereferencetype.h"
#include "implementation/staticimplementation.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/registrylookup.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr char UNIT_FILE[] = "factory_impl";
constexpr SourceLocation FACTORY_CLASS_LOCATION{UNIT_FILE, 18, nullptr};
constexpr SourceLocation CACHED_FACTORY_CLASS_LOCATION{UNIT_FILE, 43, nullptr};
constexpr SourceLocation MISSING_CLASS_LOCATION{"objectbase", 1551, nullptr};
constexpr SourceLocation CACHE_FAILED_LOCATION{"resultbase", 972, nullptr};

// The blocks a factory saves before its own methods go in: Object, the
// dictionary-object interface and the factory interface, each a word and
// its method entries.
constexpr Int SavedBlockSize(Int methods)
{
	return Int(sizeof(UInt)) + methods * Int(sizeof(MethodEntry));
}
constexpr Int FACTORY_SAVED_BLOCKS = SavedBlockSize(ObjectMethods::GET_HASH_CODE + 2) + SavedBlockSize(DataDictionaryObjectMethods::INIT_ITERATOR + 1) +
	SavedBlockSize(1);
// With 8-byte words and 16-byte entries, 232 is three words (24) plus thirteen entries (208). A
// changed method count in one of the three interfaces stops the build here.
static_assert(FACTORY_SAVED_BLOCKS == 232);

template <typename DATA>
void ConstructComponent(void* data)
{
	new (data) DATA();
}

void DestructFactory(void* data)
{
	static_cast<FactoryData*>(data)->~FactoryData();
}

void DestroyNode(InsertOnlyLink* link)
{
	auto* node = static_cast<FactoryCacheNode*>(link);
	// The handler is null in a node whose creator failed, so such a node is freed without touching
	// a value. The memory came from systemMethodTable.Alloc, hence the explicit destructor call
	// and Free.
	if (node->_value._handler)
		node->_value._handler(node->_value._value);
	if (node->_key)
		ReleaseDataDictionaryRef(node->_key);
	node->~FactoryCacheNode();
	systemMethodTable.Free(node);
}

void DestructCachedFactory(void* data)
{
	auto* self = static_cast<CachedFactoryData*>(data);
	// The nodes are separate allocations, each with a value and a key reference to give back, so
	// they go through DestroyNode before the map itself is destructed.
	self->_cache.Clear(&DestroyNode);
	self->~CachedFactoryData();
}

// Both components keep the delegate at the same place.
const DelegateBase* PrivateGetDelegate(void* self)
{
	return &static_cast<FactoryData*>(self)->_delegate;
}

// A null key stands for the empty dictionary, whose hash is 0.
UInt KeyHash(const DataDictionaryRecord* key)
{
	// Has to agree with KeysEqual: a null key and an empty dictionary count as the same key, so
	// they must share a hash or the cache could hold both.
	return key ? GetDictionaryHashCode(key) : 0;
}

Bool KeysEqual(const DataDictionaryRecord* stored, const DataDictionaryRecord* key)
{
	if (stored == key)
		return true;
	// key cannot be null here, as two nulls have returned already, so the arguments are swapped to
	// keep a real dictionary in first place.
	if (!stored)
		return AreDictionariesEqual(key, nullptr, 0);
	return AreDictionariesEqual(stored, key, 0);
}

// Each entry of the settings, in their order, through the object's SetData.
ErrorMarker CopySettings(void* object, const DataDictionaryRecord* settings)
{
	if (!settings)
		return nullptr;
	DataDictionaryIterator iterator;
	InitDictionaryIterator(settings, &iterator, false);
	ErrorMarker error = nullptr;
	for (; !error && dataDictionaryIteratorInterfaceTable.HasValue(&iterator); dataDictionaryIteratorInterfaceTable.MoveToNext(&iterator))
	{
		const Data* key = nullptr;
		Data* value = nullptr;
		dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&iterator, &key, &value);
		// SetData takes its value by move while the settings must stay unchanged, so each value is
		// copied first and the copy is given away.
		Data copy;
		error = CopyDataValue(copy, *value);
		if (!error)
			error = CallObjectFunction<DataDictionaryObjectMethods::SetDataMethod, ErrorMarker>(object, dataDictionaryObjectInterfaceDeclaration,
				DataDictionaryObjectMethods::SET_DATA, ErrorMarker(nullptr), *key, static_cast<Data&&>(copy));
	}
	// Reached on an error too: the first failure ends the loop, and entries set before it stay in
	// the object, which FinishFactory then releases.
	dataDictionaryIteratorInterfaceTable.Destruct(&iterator);
	return error;
}

const MethodSlot factoryMethods[] = {reinterpret_cast<MethodSlot>(&PrivateGetDelegate)};
const ComponentMethods factoryBlocks[] = {{&factoryInterfaceDeclaration, factoryMethods, Int(std::size(factoryMethods))}};
const ObjectInterfaceDeclaration* const factoryInterfaces[] = {&factoryInterfaceDeclaration};

ClassDefinition factoryClass{};
ClassDefinition cachedFactoryClass{};
ObjectDeclaration dictionaryObjectClass{};
EntityReference dictionaryObjectClassReference{};

// A new object of the defined class with its component's data.
template <typename DATA>
Result<DATA*> NewFactory(Result<void*>& out, const ClassDefinition& definition, const ComponentDescriptor& component)
{
	// While the definition has no class, the call fails with an error instead of passing null to
	// NewObjectOf. out and the returned result carry the same error.
	if (!definition._class)
	{
		out = {CreateErrorAtLocation(&MISSING_CLASS_LOCATION, ERRORKIND::NULLPTR), nullptr};
		return {out._error, nullptr};
	}
	out = NewObjectOf(definition._class);
	if (out._error)
		return {out._error, nullptr};
	// out keeps the new object for the caller, while the returned pointer only leads into it and
	// is good as long as that object lives.
	return {nullptr, TryFindComponentData<DATA>(out._value, &component)};
}

// The settings go into the new object; on an error the object goes.
Result<void*>& FinishFactory(Result<void*>& out, const DataDictionaryRecord* settings)
{
	if (ErrorMarker error = CopySettings(out._value, settings))
	{
		ReleaseObjectRef(out._value);
		out = {error, nullptr};
	}
	return out;
}

// The type of "tarvo.FactoryFactory#1", filled when it starts.
DataType factoryFactoryType{Id("uninitialized")};
constinit StaticImplementation<FactoryFactoryTable, std::size(factoryFactoryMethodHashes)> factoryFactoryImpl{};
// The stream conversions' registry holds references to factories.
constinit InterfaceReferenceTypeDefinition streamConversionReferenceType{};

} // namespace

ComponentDefinition factoryComponent{};
ComponentDefinition cachedFactoryComponent{};

Result<void*>& CreateFactory(Result<void*>& out, DelegateBase&& delegate, const DataDictionaryRecord* settings)
{
	const Result<FactoryData*> made = NewFactory<FactoryData>(out, factoryClass, factoryComponent);
	if (made._error)
		return out;
	// Moved only once the object exists: when NewFactory fails, the caller's delegate is
	// untouched. If a setting fails later, the delegate goes with the released object.
	made._value->_delegate = static_cast<DelegateBase&&>(delegate);
	return FinishFactory(out, settings);
}

Result<void*>& CreateCachedFactory(Result<void*>& out, DelegateBase&& delegate, DelegateBase&& cacheDelegate, Int count,
	const DataDictionaryRecord* settings)
{
	const Result<CachedFactoryData*> made = NewFactory<CachedFactoryData>(out, cachedFactoryClass, cachedFactoryComponent);
	if (made._error)
		return out;
	CachedFactoryData* data = made._value;
	// Reserved before the delegates move in, so a failed reservation leaves them with the caller.
	// The new object is then released and out changes from object to error.
	if (!data->_cache.Reserve(count, &INSERT_ONLY_BUCKETS_LOCATION))
	{
		ReleaseObjectRef(out._value);
		out = {CreateErrorAtLocation(&CACHE_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
		return out;
	}
	data->_delegate = static_cast<DelegateBase&&>(delegate);
	data->_cacheDelegate = static_cast<DelegateBase&&>(cacheDelegate);
	return FinishFactory(out, settings);
}

// Looks the key up in the factory's cache and has creator make the value when no entry matches.
// The returned pointer leads into the cache node, so it is good until the factory's data is
// destructed, and the caller must not free it.
Result<ConstValueReference> FindOrCreateCached(void* factory, const DataDictionaryRecord* key, const void* creator)
{
	auto* data = TryFindComponentData<CachedFactoryData>(factory, &cachedFactoryComponent);
	// A factory without the cached component, such as one made by CreateFactory, is refused here
	// in the same way as a null creator.
	if (!data || !creator)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT), {nullptr}};
	// The default dictionary stands in for a null key, so that node and creator get a real record.
	// The null test on node->_key covers a binding without a default object.
	if (!key)
		key = static_cast<const DataDictionaryRecord*>(dataDictionaryInterfaceBinding._defaultObject);
	const auto matches = [key](const InsertOnlyLink* link) { return KeysEqual(static_cast<const FactoryCacheNode*>(link)->_key, key); };
	const auto make = [&](InsertOnlyLink*& made) -> ErrorMarker {
		void* memory = systemMethodTable.Alloc(Int(sizeof(FactoryCacheNode)), &INSERT_ONLY_NODE_LOCATION);
		if (!memory)
			return CreateErrorAtLocation(&INSERT_ONLY_NODE_FAILED_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		auto* node = new (memory) FactoryCacheNode{{nullptr, 0}, const_cast<DataDictionaryRecord*>(key), {nullptr, 0}};
		if (node->_key)
			AddReference(node->_key);
		Result<CachedFactoryValue> created{nullptr, {nullptr, 0}};
		// creator arrives as an untyped pointer and must be a function of exactly the
		// CachedValueCreator type. It gets the factory, the address of the node's key and the
		// second delegate given to CreateCachedFactory.
		reinterpret_cast<CachedValueCreator>(const_cast<void*>(creator))(created, factory, &node->_key, &data->_cacheDelegate);
		if (created._error)
		{
			// Gives back the key reference and the node's memory, and leaves made unset, so a
			// failed creation hands no node to the map.
			DestroyNode(node);
			return created._error;
		}
		node->_value = created._value;
		made = node;
		return nullptr;
	};
	const InsertOnlyMap::Inserted kept = data->_cache.FindOrInsert(KeyHash(key), matches, make, &DestroyNode);
	if (kept._error)
		return {kept._error, {nullptr}};
	return {nullptr, {&static_cast<FactoryCacheNode*>(kept._node)->_value}};
}

namespace
{

// Each class names its component and the shared base-class declaration, so those are set up before
// the two DefineClass calls.
const bool registered = [] {
	DefineKernelComponent(factoryComponent, FACTORY_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructComponent<FactoryData>, &DestructFactory, nullptr, nullptr, &CopyNotImplemented<&factoryComponent>}, Int(sizeof(FactoryData)),
		Int(alignof(FactoryData)), factoryInterfaces, factoryBlocks);
	DefineKernelComponent(cachedFactoryComponent, CACHED_FACTORY_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructComponent<CachedFactoryData>, &DestructCachedFactory, nullptr, nullptr, &CopyNotImplemented<&cachedFactoryComponent>},
		Int(sizeof(CachedFactoryData)), Int(alignof(CachedFactoryData)), factoryInterfaces, factoryBlocks);
	ReferenceObject(&dictionaryObjectClassReference, &PRIVATE_TARVO_UNIT, DATA_DICTIONARY_OBJECT_CLASS_ID, "tarvo/datadictionaryobject", false);
	RegisterModuleDeclarationByName(&dictionaryObjectClass, EntityBase::KIND::OBJECT, DATA_DICTIONARY_OBJECT_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineClass(factoryClass, FACTORY_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &factoryComponent, &dictionaryObjectClass,
		&FACTORY_CLASS_LOCATION);
	DefineClass(cachedFactoryClass, CACHED_FACTORY_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &cachedFactoryComponent, &dictionaryObjectClass,
		&CACHED_FACTORY_CLASS_LOCATION);

	factoryFactoryImpl._slots = {&CreateFactory, &CreateCachedFactory, &FindOrCreateCached};
	DefineStaticImplementation(factoryFactoryImpl,
		{"tarvo.FactoryFactory#1", "tarvo.FactoryFactory", "FactoryFactoryImpl", 0, &BuildPlainInterfaceType, &factoryFactoryType, nullptr, nullptr},
		factoryFactoryMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInterfaceReferenceType(streamConversionReferenceType, "net.tarvo.core.FactoryReferenceType", factoryInterfaceDeclaration,
		streamConversionFactoryReferenceType, &PRIVATE_TARVO_UNIT);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		ReleaseEntityId(&factoryFactoryImpl._record);
		// Statics of one translation unit are destroyed in reverse order, so this runs while
		// factoryFactoryType, declared earlier, is still alive.
		factoryFactoryType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
