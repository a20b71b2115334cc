// The parametric types registered in "tarvo.ParametricTypes": "Const" to
// "Result", whose instances hang in the argument's derived-type cache words,
// "BaseArray" and "Array", and the vector and matrix kinds, whose instances
// live in caches of their own. Each is a counted object; an instance is made
// once and compared by address.
#include <new>
#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/kernelmodule.h"
#include "implementation/datatypes/typecache.h"
#include "implementation/datatypes/vectormatrixtypes.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "tarvo/array.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/data.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/system.h"
#include "tarvo/textresult.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* REGISTRY = "tarvo.ParametricTypes";

// The single-argument kinds in DERIVEDTYPE order, the two array kinds, then
// the vector and matrix kinds in VECKIND order.
constexpr Int BASE_ARRAY_ENTRY = DERIVED_TYPE_COUNT;
constexpr Int FIRST_VEC_ENTRY = DERIVED_TYPE_COUNT + 2;
constexpr Int ENTRY_COUNT = FIRST_VEC_ENTRY + VEC_KIND_COUNT;
constexpr const char* SHORT_IDS[ENTRY_COUNT] = {"Const", "Opaque", "Pointer", "LVReference", "RVReference", "UniqueReference",
	"StrongReference", "COWReference", "ACOWReference", "Block", "StridedBlock", "Result", "BaseArray", "Array", "tarvo.Vec", "tarvo.SqMat",
	"tarvo.Mat"};

// "Array" instances ---------------------------------------------------------------
// A value is an array object of "tarvo.ArrayFactory#1" itself, a counted
// block; values are held by reference and made only through Create.

constexpr UInt ARRAY_FLAGS = VALUEKIND::ARRAY;
constexpr Int ARRAY_SIZE = 32;
// The serializer's flag of the one member an array describes.
constexpr UInt32 ARRAY_CONTENT_FLAGS = 0x800;

const ArrayInstance* ArrayObjectOf(const void* value)
{
	return static_cast<const ArrayInstance*>(value);
}

void ArrayAddReference(const DataType*, const void* value)
{
	if (value)
		AddReference(value);
}

void ArrayRemoveReference(const DataType*, const void* value)
{
	if (value)
		ReleaseArrayRef(const_cast<ArrayInstance*>(ArrayObjectOf(value)));
}

String*& ArrayToString(String*& out, const DataType*, const void* value, const FormatStatement* const* format)
{
	const ArrayInstance* array = ArrayObjectOf(value);
	if (!array)
		return SetStringFromText(out, "nullptr");
	return array->_table->ToString(out, array, format);
}

// A missing array stands for an empty one.
Bool ArrayIsEqual(const DataType*, const void* a, const void* b, Int32 mode)
{
	const ArrayInstance* x = ArrayObjectOf(a);
	const ArrayInstance* y = ArrayObjectOf(b);
	if (x == y)
		return true;
	if (x)
		return x->_table->IsEqual(x, y, mode);
	return y->_table->GetCount(y) == 0;
}

// Arrays of objects have no order.
Int32 ArrayCompare(const DataType*, const void*, const void*)
{
	ReportStop("Stop: Not implemented.", __LINE__, TARVO_UNIT_PATH);
	return -2;
}

UInt ArrayHashCode(const DataType*, const void* value)
{
	const ArrayInstance* array = ArrayObjectOf(value);
	return array ? array->_table->GetHashCode(array) : 0;
}

ErrorMarker ArrayDescribeIO(const DataType* type, DataSerializer* stream)
{
	return DescribeElementAt(stream, "_content", GetTargetType(type), 0, ARRAY_CONTENT_FLAGS);
}

CreatedValue ArrayCreate(const DataType* type)
{
	const Result<void*> made = arrayFactoryTable.NewBaseArray(GetTargetType(type), nullptr, 0);
	return {made._error, made._value};
}

DataTypeOperations MakeArrayOperations()
{
	DataTypeOperations operations{};
	operations.AddReference = &ArrayAddReference;
	operations.RemoveReference = &ArrayRemoveReference;
	operations.ToString = &ArrayToString;
	operations.IsEqual = &ArrayIsEqual;
	operations.Compare = &ArrayCompare;
	operations.GetHashCode = &ArrayHashCode;
	operations.DescribeIO = &ArrayDescribeIO;
	operations.Create = &ArrayCreate;
	return operations;
}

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

// "BaseArray" and "Array": their instances live in a cache of their own that
// never grows.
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
			[this, element] { return Build(element); }, &DiscardTypeCacheNode);
	}

private:
	~ArrayParametricTypeImpl() = default;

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
			DiscardTypeCacheNode(node);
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
	if (index >= FIRST_VEC_ENTRY)
		return CreateVecParametricType(VECKIND(index - FIRST_VEC_ENTRY));
	void* block = systemMethodTable.Alloc(Int(sizeof(ArrayParametricTypeImpl)), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	auto* array = new (block) ArrayParametricTypeImpl(index == BASE_ARRAY_ENTRY ? &FillBaseArrayRecord : &FillArrayRecord);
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
// The array factory's own unit needs the data types, so it must not order
// this unit's start: it is bound when an "Array" value is first made.
constexpr UsedEntity LATER_ENTITIES[] = {
	{true, "tarvo.ArrayFactory#1", "tarvo/array"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
constinit EntityReference laterEntityReferences[std::size(LATER_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT) &&
									ReferenceUsedEntities(laterEntityReferences, LATER_ENTITIES, &PRIVATE_TARVO_UNIT, true);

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

ErrorMarker FillArrayRecord(const DataType* element, DataType* record, ParametricType* parametric)
{
	static const ArrayKindRecord kind{"[]", ARRAY_SIZE, ARRAY_FLAGS, MakeArrayOperations()};
	return FillArrayKindRecord(kind, element, record, parametric);
}

} // namespace tarvo
