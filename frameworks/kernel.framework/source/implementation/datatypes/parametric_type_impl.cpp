// The single-argument parametric types registered in "tarvo.ParametricTypes":
// "Const" to "Result", whose instances hang in the argument's derived-type
// cache words, and "BaseArray", whose instances live in its own cache. Each is
// a counted object; an instance is made once and compared by address.
#include <new>
#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/kernelmodule.h"
#include "implementation/datatypes/typecache.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/data.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* REGISTRY = "tarvo.ParametricTypes";

// The single-argument kinds in DERIVEDTYPE order, then "BaseArray".
constexpr Int ENTRY_COUNT = DERIVED_TYPE_COUNT + 1;
constexpr const char* SHORT_IDS[ENTRY_COUNT] = {"Const", "Opaque", "Pointer", "LVReference", "RVReference", "UniqueReference",
	"StrongReference", "COWReference", "ACOWReference", "Block", "StridedBlock", "Result", "BaseArray"};

// What the simple and the array kinds share: they are never converted
// between and read no argument text.
class SingleArgumentParametricType : public ParametricType
{
public:
	Bool IsSimilar(const DataType* a, const DataType* b) override
	{
		const DataType* x = a ? a->_underlying : nullptr;
		const DataType* y = b ? b->_underlying : nullptr;
		return x == y || (x && y && IsSimilarType(x, y, 0));
	}

	ErrorMarker ConvertFrom(const DataPtr&, const ConstDataPtr&, Int32) override
	{
		return CreateTextError(TEXTERROR::UNSUPPORTED_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	}

	ParsedDataType ParseArguments(const String*) override
	{
		return {CreateTextError(TEXTERROR::FUNCTION_NOT_IMPLEMENTED, TARVO_SOURCE_LOCATION, nullptr), nullptr, 0};
	}
};

// The twelve kinds whose instances hang in the argument's cache words.
class SimpleParametricTypeImpl final : public SingleArgumentParametricType
{
public:
	explicit SimpleParametricTypeImpl(DerivedTypeBuilder builder) : _builder(builder) {}

	void Free() override
	{
		this->~SimpleParametricTypeImpl();
		systemMethodTable.Free(this);
	}

	DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments& iargs) override
	{
		if (args._count != 1 || iargs._count != 0)
			return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
						"Illegal argument: Condition args.GetCount() == 1 && iargs.IsEmpty() not fulfilled. "),
				nullptr};
		if (!args._first[0]._type)
			return {CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), nullptr};
		return _builder(args._first[0]._type, this);
	}

private:
	~SimpleParametricTypeImpl() = default;

	DerivedTypeBuilder _builder;
};

// "BaseArray": its instances live in a cache of its own that never grows.
class ArrayParametricTypeImpl final : public SingleArgumentParametricType
{
public:
	using RecordFiller = ErrorMarker (*)(const DataType* element, DataType* record, ParametricType* parametric);

	static constexpr Int CACHE_CAPACITY = 100;

	explicit ArrayParametricTypeImpl(RecordFiller filler) : _filler(filler) {}

	Bool CreateCache() { return _cache.Create(CACHE_CAPACITY, nullptr); }

	void Free() override
	{
		_cache.Clear();
		this->~ArrayParametricTypeImpl();
		systemMethodTable.Free(this);
	}

	DataTypeResult Instantiate(const DataTypeArguments& args, const IntegerArguments& iargs) override
	{
		if (args._count != 1 || iargs._count != 0)
			return {CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION,
						"Illegal argument: Condition args.GetCount() == 1 && iargs.GetCount() == 0 not fulfilled. "),
				nullptr};
		const DataType* element = args._first[0]._type;
		if (!element)
			return {CreateTextError(TEXTERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), nullptr};
		return _cache.GetOrCreate(
			MixTypeKey(element), [element](const TypeCacheNode* node) { return node->_record._underlying == element; },
			[this, element] { return Build(element); }, &Discard);
	}

private:
	~ArrayParametricTypeImpl() = default;

	static void Discard(TypeCacheNode* node)
	{
		node->_record.ReleaseOwnedData();
		node->_record._id.Reset();
		node->_record.~DataType();
		systemMethodTable.Free(node);
	}

	BuiltNode Build(const DataType* element)
	{
		void* block = systemMethodTable.AllocClear(Int(sizeof(TypeCacheNode)), TARVO_SOURCE_LOCATION);
		if (!block)
			return {CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr), nullptr};
		auto* node = static_cast<TypeCacheNode*>(block);
		DataType* record = new (&node->_record) DataType();
		record->_id = Id("uninitialized");
		if (ErrorMarker error = _filler(element, &node->_record, this))
		{
			Discard(node);
			return {error, nullptr};
		}
		return {nullptr, node};
	}

	RecordFiller _filler;
	TypeCache _cache;
};

// A registry entry: started, it makes its object and enters it under its
// short id; stopped, it takes it out and lets it go.
struct ParametricTypeEntry : ObjectDefinition
{
	ParametricType* _object;
	Int _index;
};

ErrorMarker OutOfMemory()
{
	return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// The entry's object, not yet counted; null when out of memory.
ParametricType* CreateObject(Int index)
{
	if (index < DERIVED_TYPE_COUNT)
	{
		void* block = systemMethodTable.Alloc(Int(sizeof(SimpleParametricTypeImpl)), TARVO_SOURCE_LOCATION);
		return block ? new (block) SimpleParametricTypeImpl(GetDerivedTypeBuilder(DERIVEDTYPE(index))) : nullptr;
	}
	void* block = systemMethodTable.Alloc(Int(sizeof(ArrayParametricTypeImpl)), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* array = new (block) ArrayParametricTypeImpl(&FillBaseArrayRecord);
	if (!array->CreateCache())
	{
		array->Free();
		return nullptr;
	}
	return array;
}

ObjectStart StartEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<ParametricTypeEntry*>(definition);
	entry->_object = CreateObject(entry->_index);
	if (!entry->_object)
		return {OutOfMemory(), Id()};
	AddReference(entry->_object);
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(REGISTRY));
	if (!point)
		return {OutOfMemory(), Id()};
	Data value;
	if (ErrorMarker error = value.Set(GetFixedDataType(FIXEDTYPE::PARAMETRIC_TYPE), &entry->_object))
		return {error, Id()};
	if (ErrorMarker error = extensionPointInterfaceTable.AddExtension(point, Id(SHORT_IDS[entry->_index]), value))
		return {error, Id()};
	entry->_storage = &entry->_object;
	entry->_provider = &STORAGE_SLOT_PROVIDER;
	return {nullptr, Id()};
}

// Also undoes a start that failed half-way.
void StopEntry(ObjectDefinition* definition)
{
	auto* entry = static_cast<ParametricTypeEntry*>(definition);
	entry->_provider = nullptr;
	entry->_storage = nullptr;
	if (!entry->_object)
		return;
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(REGISTRY)))
		extensionPointInterfaceTable.RemoveExtension(point, Id(SHORT_IDS[entry->_index]));
	ReleaseVirtualObjectRef(std::exchange(entry->_object, nullptr));
}

constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

constinit ParametricTypeEntry entries[ENTRY_COUNT]{};

const bool defined = [] {
	for (Int i = 0; i < ENTRY_COUNT; ++i)
	{
		ParametricTypeEntry& entry = entries[i];
		entry._index = i;
		entry._start = &StartEntry;
		entry._stop = &StopEntry;
		DefineEntity(&entry, EntityBase::KIND::OBJECT, InternIdTriple(REGISTRY, ":", SHORT_IDS[i]), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0);
	}
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		for (ParametricTypeEntry& entry : entries)
			ReleaseEntityId(&entry);
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
