/*
 * Implements class creation, instance life cycle and error aggregation for the tests, and installs
 * them in the global interface tables while a fixture exists. A class collects component
 * descriptors; Finalize then fixes data offsets and method tables once, and CreatePointer,
 * CopyInstance and DestructInstance walk the resulting entries to run the component callbacks.
 * Aggregated errors have no components, so their contents live in a map keyed by object address.
 * The fixture saves the tables before changing them, and its classes are released in TearDown,
 * before the destructor puts the old entries back.
 */
#include "observables/observabletestmodel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "implementation/kernelcomponents.h"
#include "implementation/objectmodel/weakrefservices_impl.h"
#include "objectmodel/weakrefservicestest.h"
#include "tarvo/baseref.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/system.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::observabletest
{

namespace
{

using Callback = void (*)(void*);
using InitCallback = ErrorMarker (*)(void*);
using CopyCallback = ErrorMarker (*)(void*, const void*, Int);
using FillCallback = Bool (*)(ClassImpl*, ComponentInfo*);

// Its address is a marker that is itself non-null but points at a null error, so the caller sees a
// failure that carries no error object.
ErrorInterface* const copyRefused = nullptr;

ErrorMarker TestClassOutOfMemory()
{
	return testkit::TestClassInterface::GetOutOfMemoryMarker();
}

ModelClass* AsModel(ClassImpl* record)
{
	return dynamic_cast<ModelClass*>(reinterpret_cast<testkit::TestClass*>(record));
}

ModelClass* ModelOf(const void* object)
{
	return dynamic_cast<ModelClass*>(testkit::TestClass::Of(object));
}

// The lists of the aggregated errors alive, by object.
std::unordered_map<const void*, std::vector<ErrorInterface*>>& Aggregates()
{
	static std::unordered_map<const void*, std::vector<ErrorInterface*>> lists;
	return lists;
}

// Callbacks are picked by position. As used here, 0 runs on fresh memory, 2 initialises and can
// fail, 3 runs for initialised components before 1 runs for all, 4 copies, and 5 runs once per
// component in Finalize. F must match the callback's real signature, since the cast checks
// nothing.
template <typename F>
F CallbackOf(const ComponentDescriptor* descriptor, Int index)
{
	return reinterpret_cast<F>(descriptor->_callbacks[index]);
}

char* DataOf(void* object, const ComponentInfo& info)
{
	return static_cast<char*>(object) + info._offset;
}

// A step the component has; null ones are not called.
void Step(const ComponentInfo& info, Int index, void* object)
{
	if (Callback step = CallbackOf<Callback>(info._descriptor, index))
		step(DataOf(object, info));
}

// Goes through the components in reverse, in two full passes. With three components and
// initialised 1, callback 3 runs for component 0 only, then callback 1 for 2, 1 and 0.
void FreeAndDestruct(ModelClass* model, void* object, size_t initialised)
{
	for (size_t i = initialised; i-- > 0;)
		Step(model->_infos[i], 3, object);
	for (size_t i = model->_infos.size(); i-- > 0;)
		Step(model->_infos[i], 1, object);
}

ErrorMarker Finalize(ClassImpl* record)
{
	ModelClass* model = AsModel(record);
	// The layout is made once; returning here later keeps the interface table's pointers into
	// _lookup valid.
	if (model->_finalized)
		return nullptr;
	Int size = 8;
	Int anchor = -1;
	for (const ComponentDescriptor* descriptor : model->_components)
	{
		ComponentInfo info{};
		info._descriptor = descriptor;
		info._index = Int16(model->_infos.size());
		if (descriptor->_size > 0)
		{
			// Rounds up to the component's alignment. From 8, a component of size 20 and alignment
			// 8 gets offset 8 and moves size to 28; the next one with alignment 8 starts at (28 +
			// 7) / 8 * 8 = 32.
			size = (size + descriptor->_alignment - 1) / descriptor->_alignment * descriptor->_alignment;
			info._offset = Int32(size);
			size += descriptor->_size;
			if (anchor < 0)
				anchor = info._offset;
		}
		model->_infos.push_back(info);
	}
	// Components without data share the offset of the first one with data. If there is none, a
	// slot of 8 bytes is added (offset 8, size 16), because CreatePointer writes the object
	// pointer at every component's offset and must stay inside the block.
	for (ComponentInfo& info : model->_infos)
		if (info._descriptor->_size == 0)
		{
			if (anchor < 0)
			{
				anchor = (size + 7) / 8 * 8;
				size = anchor + 8;
			}
			info._offset = Int32(anchor);
		}
	for (ComponentInfo& info : model->_infos)
	{
		// As the object model's start does.
		EXPECT_EQ(SizeSavedBlocks(const_cast<ComponentDescriptor*>(info._descriptor)), nullptr);
		info._superMTable = systemMethodTable.AllocClear(info._descriptor->_mtableBlockSize, nullptr);
		// Runs only when all offsets are set and _infos has stopped growing, so the entry address
		// passed here stays valid.
		if (!CallbackOf<FillCallback>(info._descriptor, 5)(record, &info))
			return TestClassOutOfMemory();
	}
	// The component lookup: entries grouped by interface-table index, an empty entry last.
	model->_lookup = model->_infos;
	// Sorted after the fill callbacks, so the copied entries carry their results; the stable sort
	// keeps class order within one index.
	std::stable_sort(model->_lookup.begin(), model->_lookup.end(),
		[](const ComponentInfo& a, const ComponentInfo& b) { return a._descriptor->_interfaceTableIndex < b._descriptor->_interfaceTableIndex; });
	model->_lookup.push_back(ComponentInfo{});
	// Walking backwards leaves each slot pointing at the first entry of its group, and size() - 1
	// skips the empty entry. Indices 3, 1, 3 sort to 1, 3, 3: slot 3 is set to entry 2, then
	// overwritten with entry 1.
	for (size_t i = model->_lookup.size() - 1; i-- > 0;)
		model->GetMTable()->_interfaceTable[model->_lookup[i]._descriptor->_interfaceTableIndex] = &model->_lookup[i];
	model->_instanceSize = (size + 7) / 8 * 8;
	model->_finalized = true;
	return nullptr;
}

// Returns an instance that has no reference yet; CreateInstance adds the caller's. A class that
// was not finalised before is finalised here.
CreatedObject CreatePointer(ClassImpl* record)
{
	ModelClass* model = AsModel(record);
	// Without a model there are no callbacks to run: a cleared block with the method table pointer
	// is the whole instance.
	if (!model)
	{
		auto* error = reinterpret_cast<testkit::TestClass*>(record);
		void* object = systemMethodTable.AllocClear(error->GetInstanceSize(), nullptr);
		if (!object)
			return {testkit::TestClassInterface::GetOutOfMemoryMarker(), nullptr};
		*static_cast<const MTable**>(object) = error->GetMTable();
		return {nullptr, object};
	}
	if (ErrorMarker error = Finalize(record))
		return {error, nullptr};
	void* object = systemMethodTable.AllocClear(model->_instanceSize, nullptr);
	if (!object)
		return {testkit::TestClassInterface::GetOutOfMemoryMarker(), nullptr};
	for (ComponentInfo& info : model->_infos)
		Step(info, 0, object);
	*static_cast<const MTable**>(object) = model->GetMTable();
	for (size_t i = 0; i < model->_infos.size(); ++i)
	{
		ComponentInfo& info = model->_infos[i];
		*reinterpret_cast<void**>(DataOf(object, info)) = object;
		InitCallback init = CallbackOf<InitCallback>(info._descriptor, 2);
		// A set _initError takes the place of the init callback, so creation fails at component 0,
		// after callback 0 has run for all. A missing callback counts as success.
		ErrorMarker error = model->_initError ? model->_initError : init ? init(DataOf(object, info)) : nullptr;
		if (error)
		{
			// Component i failed, so callback 3 runs only for those before it. The block is freed
			// directly because no reference was handed out.
			FreeAndDestruct(model, object, i);
			systemMethodTable.Free(object);
			return {error, nullptr};
		}
	}
	return {nullptr, object};
}

Result<void*>& CreateInstance(Result<void*>& out, ClassImpl* record)
{
	const CreatedObject created = CreatePointer(record);
	out._error = created._error;
	out._value = created._object;
	if (created._object)
		AddReference(created._object);
	return out;
}

void DestructInstance(void* object)
{
	if (ModelClass* model = ModelOf(object))
	{
		FreeAndDestruct(model, object, model->_infos.size());
		return;
	}
	auto found = Aggregates().find(object);
	if (found == Aggregates().end())
		return;
	// The list is moved out and its entry erased before any release, so a nested aggregate that
	// dies on the way can change the map without disturbing this loop.
	std::vector<ErrorInterface*> errors = std::move(found->second);
	Aggregates().erase(found);
	for (ErrorInterface* error : errors)
		ReleaseObjectRef(error);
}

void FreeInstance(void* object)
{
	DestructInstance(object);
	systemMethodTable.Free(object);
}

ErrorMarker CopyInstance(const void* source, void* destination)
{
	if (ModelClass* model = ModelOf(source))
	{
		// Copy callbacks take both whole objects and the offset, not data pointers as in Step. The
		// first error ends the copy and leaves later components uncopied.
		for (ComponentInfo& info : model->_infos)
			if (CopyCallback copy = CallbackOf<CopyCallback>(info._descriptor, 4))
				if (ErrorMarker error = copy(destination, source, info._offset))
					return error;
		return nullptr;
	}
	auto found = Aggregates().find(source);
	if (found != Aggregates().end() && ObservableFixture::_current->_failAggregateCopies)
		return &copyRefused;
	// Skips the first 8 bytes, so the destination keeps its own method table pointer.
	memcpy(static_cast<char*>(destination) + 8, static_cast<const char*>(source) + 8,
		size_t(testkit::TestClass::Of(source)->GetInstanceSize()) - 8);
	if (found != Aggregates().end())
	{
		// Copied before the destination's entry is made, because an insertion can rehash the map
		// and invalidate found. The new list takes its own references, which DestructInstance
		// releases.
		std::vector<ErrorInterface*> copy = found->second;
		for (ErrorInterface* error : copy)
			AddReference(error);
		Aggregates()[destination] = std::move(copy);
	}
	return nullptr;
}

Int FreeObject(void* object, void (*destructor)(void* object))
{
	// On false neither the destructor nor the free runs, and the object stays.
	if (!WeakRefServicesImpl::ClearWeakReferences(object))
		return 0;
	destructor(object);
	systemMethodTable.Free(object);
	return 0;
}

ClassImpl* Alloc(const Id&, Int32)
{
	// The class lives in a system block so that its record can be reference counted; FreeClass
	// therefore calls the destructor by hand and frees the block instead of using delete.
	void* memory = systemMethodTable.AllocClear(Int(sizeof(ModelClass)), nullptr);
	if (!memory)
		return nullptr;
	return (new (memory) ModelClass())->GetRecord();
}

void FreeClass(ClassImpl* record)
{
	ModelClass* model = AsModel(record);
	model->~ModelClass();
	systemMethodTable.Free(model);
}

// Appends the base's components in their order. This has to happen before Finalize, which reads
// the list only once.
ErrorMarker AddSuperClass(ClassImpl* record, ClassImpl* base)
{
	if (!base)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	for (const ComponentDescriptor* descriptor : AsModel(base)->_components)
		AsModel(record)->_components.push_back(descriptor);
	return nullptr;
}

Result<Int> AddComponent(ClassImpl* record, const ComponentDescriptor* descriptor)
{
	if (!descriptor)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT), -1};
	AsModel(record)->_components.push_back(descriptor);
	return {nullptr, Int(AsModel(record)->_components.size()) - 1};
}

UInt8* SetMethodFlag(ClassImpl* record, Int offset, Int)
{
	auto* cls = reinterpret_cast<testkit::TestClass*>(record);
	if (offset < Int(sizeof(MTable)) || offset >= testkit::TestClass::MTABLE_SIZE)
		return nullptr;
	UInt8* block = cls->GetBlock(offset);
	*block = 1;
	return block;
}

// With _aggregateRoom 2, the first two errors are kept with a reference each and the third is
// refused without one.
Bool AddError(void* self, ErrorInterface* const& error)
{
	std::vector<ErrorInterface*>& list = Aggregates()[self];
	const Int room = ObservableFixture::_current->_aggregateRoom;
	if (room >= 0 && Int(list.size()) >= room)
		return false;
	AddReference(error);
	list.push_back(error);
	return true;
}

} // namespace

// The returned pointers carry no references of their own, so they are good only while the
// aggregate holds the errors.
std::vector<ErrorInterface*> GetAggregatedErrors(const ErrorInterface* error)
{
	auto found = Aggregates().find(error);
	return found == Aggregates().end() ? std::vector<ErrorInterface*>{} : found->second;
}

Bool IsAggregate(const ErrorInterface* error)
{
	return error && FindInterfaceBlock(error, aggregatedErrorInterfaceDeclaration);
}

ModelClass::~ModelClass()
{
	// _lookup holds copies of the same pointers, so they are freed through _infos alone.
	for (ComponentInfo& info : _infos)
		if (info._superMTable)
			systemMethodTable.Free(info._superMTable);
}

ObservableFixture::ObservableFixture()
	: _savedClassTable(classInterfaceTable), _savedWeakRefs(weakRefServicesTable), _savedStatic(observableStaticInterfaceTable),
	  _savedSystem(systemMethodTable)
{
	_current = this;
	for (ObjectDeclaration* errorClass : {&outOfMemoryErrorClass, &nullptrErrorClass, &illegalArgumentErrorClass, &illegalStateErrorClass,
			 &functionNotImplementedErrorClass, &unknownErrorClass})
		Bind(*errorClass);
	_aggregateClass = &Bind(aggregatedErrorClass);
	UInt8* block = _aggregateClass->GetBlock(BLOCKOFFSET::AGGREGATED_ERROR);
	*block = 1;
	reinterpret_cast<MethodEntry*>(block + 8)[0] = {reinterpret_cast<MethodSlot>(&AddError), 0};

	BindDeclaration(objectDeclaration, reinterpret_cast<void*>(BLOCKOFFSET::OBJECT));
	BindDeclaration(functionBaseInterfaceDeclaration, reinterpret_cast<void*>(BLOCKOFFSET::FUNCTION_BASE));
	BindDeclaration(combinerInterfaceDeclaration, reinterpret_cast<void*>(BLOCKOFFSET::COMBINER));
	BindDeclaration(observableBaseInterfaceDeclaration, reinterpret_cast<void*>(BLOCKOFFSET::OBSERVABLE));
	BindDeclaration(observerObjectInterfaceDeclaration, reinterpret_cast<void*>(BLOCKOFFSET::OBSERVER_OBJECT));
	BindDeclaration(aggregatedErrorInterfaceDeclaration, reinterpret_cast<void*>(BLOCKOFFSET::AGGREGATED_ERROR));
	BindDeclaration(hierarchyObjectInterfaceDeclaration, reinterpret_cast<void*>(BLOCKOFFSET::HIERARCHY_OBJECT));

	datatypetest::MakeTypedRecord<Bool>(_boolType, "tarvo.Bool");
	datatypetest::MakeTypedRecord<UInt32>(_uint32Type, "tarvo.UInt32");
	datatypetest::MakeBareRecord(_idType, "tarvo.Id", Int(sizeof(Id)));
	for (auto [declaration, type] : {std::pair{&boolDataType, &_boolType}, {&uint32DataType, &_uint32Type}, {&idDataType, &_idType}})
	{
		// The declaration points at a slot that in turn holds the type's address. Each slot is
		// allocated separately, so its address survives growth of _slots.
		_slots.push_back(std::make_unique<const void*>(type));
		BindDeclaration(*declaration, _slots.back().get());
	}

	test::InstallWeakRefServices();

	classInterfaceTable.Alloc = &Alloc;
	classInterfaceTable.Free = &FreeClass;
	classInterfaceTable.AddSuperClass = &AddSuperClass;
	classInterfaceTable.AddComponent = &AddComponent;
	classInterfaceTable.Finalize = &Finalize;
	classInterfaceTable.Create = &CreateInstance;
	classInterfaceTable.CreatePointer = &CreatePointer;
	classInterfaceTable.DestructInstance = &DestructInstance;
	classInterfaceTable.FreeInstance = &FreeInstance;
	classInterfaceTable.CopyInstance = &CopyInstance;
	classInterfaceTable.SetMethodFlag = &SetMethodFlag;
	systemMethodTable.FreeObject = &FreeObject;
	observableStaticInterfaceTable.CreateObservable = &ObservableStaticImpl::CreateObservable;

	EXPECT_EQ(ObservableStaticImpl::ReserveClassCache(), nullptr);
	// Classes come last: MakeClass finalises them at once, with the declarations, data types and
	// tables above already in place.
	_observableClass = MakeClass({&observableComponent});
	_slots.push_back(std::make_unique<const void*>(_observableClass));
	BindDeclaration(observableClass, _slots.back().get());
	BindDeclaration(observableCombinerRunAllComponent, GetCombinerComponent(COMBINER::RUN_ALL));
	_functionClass = MakeClass({&functionBaseComponent});
	_observerClass = MakeClass({&observerObjectComponent});
}

ObservableFixture::~ObservableFixture()
{
	// Goes backwards so that a declaration bound twice ends with its oldest value: bound from A to
	// B to C, it gets B back first, then A.
	for (auto it = _savedValues.rbegin(); it != _savedValues.rend(); ++it)
		it->first->_value = it->second;
	classInterfaceTable = _savedClassTable;
	weakRefServicesTable = _savedWeakRefs;
	observableStaticInterfaceTable = _savedStatic;
	// Only FreeObject was replaced here, so the other entries are left to the base fixture, whose
	// destructor runs after this one.
	systemMethodTable.FreeObject = _savedSystem.FreeObject;
	_current = nullptr;
}

// Runs before the destructor, so the model's functions are still installed while the classes are
// released.
void ObservableFixture::TearDown()
{
	ObservableStaticImpl::ClearClassCache();
	for (ClassImpl* record : _classes)
		ReleaseClassRef(record);
	_classes.clear();
	ErrorFixture::TearDown();
}

void ObservableFixture::BindDeclaration(Declaration& declaration, void* value)
{
	_savedValues.emplace_back(&declaration, declaration._value);
	declaration._value = value;
}

// The reference taken here belongs to _classes and is released in TearDown, so callers must not
// release the record.
ClassImpl* ObservableFixture::MakeClass(std::vector<const ComponentDescriptor*> components)
{
	ClassImpl* record = Alloc(Id("test.Class"), 0);
	AddReference(record);
	AsModel(record)->_components = std::move(components);
	EXPECT_EQ(Finalize(record), nullptr);
	_classes.push_back(record);
	return record;
}

void* ObservableFixture::Create(ClassImpl* classRecord)
{
	Result<void*> created{nullptr, nullptr};
	// Goes through the table, so a test that replaces an entry affects this path too. On an error
	// the test is marked as failed and null is returned.
	classInterfaceTable.Create(created, classRecord);
	EXPECT_EQ(created._error, nullptr);
	return created._value;
}

ObservableObject* ObservableFixture::NewObservable(COMBINER combiner)
{
	ClassImpl* record = ObservableStaticImpl::CreateObservable(Id(OBSERVABLE_CLASS_ID), _observableClass, GetCombinerComponent(combiner));
	return static_cast<ObservableObject*>(Create(record));
}

FunctionBaseObject* ObservableFixture::NewFunction()
{
	return static_cast<FunctionBaseObject*>(Create(_functionClass));
}

ObserverObject* ObservableFixture::NewObserverObject()
{
	return static_cast<ObserverObject*>(Create(_observerClass));
}

} // namespace tarvo::observabletest
