// Notify with 1, 5, 6 and 100 direct observers that return nothing, on the
// run-all combiner, against a std::vector<std::function> snapshot taken
// under a std::mutex and, when its headers are installed, Boost.Signals2.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#if __has_include(<boost/signals2.hpp>)
#include <boost/signals2.hpp>
#define TARVO_BENCH_HAVE_SIGNALS2 1
#endif

#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/classinterface_impl.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/kernelcomponents.h"
#include "implementation/observables/observable_impl.h"
#include "implementation/objectmodel/weakrefservices_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/observerobject.h"
#include "tarvo/system.h"

namespace
{

using namespace tarvo;

// Returns the address just past a CountedBlockHeader, so CountedBlockHeader::Of can step back from
// a block to its header. calloc zeroes header and body alike, which lets one function serve both
// Alloc and AllocClear.
void* HeapAlloc(Int size, const SourceLocation*)
{
	auto* header = static_cast<CountedBlockHeader*>(calloc(1, size_t(size) + sizeof(CountedBlockHeader)));
	return header ? header + 1 : nullptr;
}

void HeapFree(void* block)
{
	if (block)
		free(CountedBlockHeader::Of(block));
}

void* HeapRealloc(void* block, Int size, const SourceLocation*)
{
	// realloc only accepts the address the C heap gave out, so the step back to the header comes
	// first; a null block stays null and makes realloc allocate. Bytes gained by growing are not
	// zeroed.
	auto* header = static_cast<CountedBlockHeader*>(
		realloc(block ? CountedBlockHeader::Of(block) : nullptr, size_t(size) + sizeof(CountedBlockHeader)));
	return header ? header + 1 : nullptr;
}

Int FreeObject(void* object, void (*destructor)(void* object))
{
	// Bit 0 of the allocator word selects the weak reference step. If ClearWeakReferences then
	// returns false, the object is neither destroyed nor freed; the return value is 0 on both
	// paths and does not tell them apart.
	if ((CountedBlockHeader::Of(object)->AllocatorWord().load() & 1) && !WeakRefServicesImpl::ClearWeakReferences(object))
		return 0;
	destructor(object);
	HeapFree(object);
	return 0;
}

// The object interfaces laid out and the components readied as the object
// model's start does, with the class interface bound to ClassImpl.
struct ObservableWorld
{
	// The interface declarations keep pointers to these elements, so the array must outlive their
	// use; it does as part of the static object in World().
	VirtualInterfaceDefinition _definitions[5]{};

	ObservableWorld()
	{
		systemMethodTable.Alloc = &HeapAlloc;
		systemMethodTable.AllocClear = &HeapAlloc;
		systemMethodTable.Realloc = &HeapRealloc;
		systemMethodTable.Free = &HeapFree;
		systemMethodTable.FreeObject = &FreeObject;
		weakRefServicesTable.Set = &WeakRefServicesImpl::Set;
		weakRefServicesTable.Reset = &WeakRefServicesImpl::Reset;
		weakRefServicesTable.ClearWeakReferences = &WeakRefServicesImpl::ClearWeakReferences;
		weakRefServicesTable.AddDestructionCallback = &WeakRefServicesImpl::AddDestructionCallback;
		// Copies the function pointers as raw bytes, so _functions must hold at least
		// sizeof(classInterfaceTable) bytes in the order of the table.
		std::memcpy(&classInterfaceTable, GetClassInterfaceImplementation()._functions, sizeof(classInterfaceTable));
		ResetMethodTableExtent();
		const std::pair<ObjectInterfaceDeclaration*, Int> interfaces[] = {{&objectDeclaration, 6}, {&functionBaseInterfaceDeclaration, 7},
			{&combinerInterfaceDeclaration, 2}, {&observableBaseInterfaceDeclaration, 9}, {&observerObjectInterfaceDeclaration, 7}};
		for (Int i = 0; i < 5; ++i)
		{
			VirtualInterfaceDefinition& definition = _definitions[i];
			definition._id = interfaces[i].first->_id;
			// The size follows from the count paired with the interface: 6 gives 8 + 16 * 6 = 104,
			// 2 gives 40 and 9 gives 152.
			definition._blockSize = 8 + 16 * interfaces[i].second;
			// Runs after _id and _blockSize are filled in and before _value is copied to the
			// declaration, because nothing else in this loop sets _value.
			AssignInterfaceMTableOffset(&definition);
			interfaces[i].first->_definition = &definition;
			interfaces[i].first->_value = definition._value;
		}
		for (ComponentDescriptor* component : {static_cast<ComponentDescriptor*>(&objectImplDescriptor),
				 static_cast<ComponentDescriptor*>(&functionBaseComponent), static_cast<ComponentDescriptor*>(&observableComponent),
				 static_cast<ComponentDescriptor*>(&combinerComponents[Int(COMBINER::RUN_ALL)])})
		{
			component->_flags |= ENTITYSTATE::INITIALIZED;
			component->_interfaceTableIndex = ComputeInterfaceTableHash(component->_id);
			// Sizing the saved blocks cannot fail.
			static_cast<void>(SizeSavedBlocks(component));
		}
		_functionClass = NewClass("tarvo.FunctionBaseClass", {&functionBaseComponent});
		_observableClass = NewClass(OBSERVABLE_CLASS_ID, {&observableComponent, &combinerComponents[Int(COMBINER::RUN_ALL)]});
		// An owner without observables of its own: AddObserver's connect
		// notification then fails, after the connection is complete.
		_owner = static_cast<ObserverObject*>(HeapAlloc(16, nullptr));
	}

	// Keeps a fixed order: allocate, take a reference, add the components, then finalize once the
	// list is complete. Nothing in this struct drops the reference again.
	static ClassImpl* NewClass(const char* id, std::initializer_list<ComponentDescriptor*> components)
	{
		ClassImpl* cls = ClassImpl::Alloc(Id(id), 0);
		AddReference(cls);
		for (ComponentDescriptor* component : components)
			// The bench's components are valid and memory is plentiful.
			static_cast<void>(ClassImpl::AddComponent(cls, component));
		ClassImpl::Finalize(cls);
		return cls;
	}

	template <typename T>
	T* Create(ClassImpl* cls)
	{
		Result<void*> created{nullptr, nullptr};
		ClassImpl::Create(created, cls);
		return static_cast<T*>(created._value);
	}

	static void Nothing(DataResult&, DelegateBase&, const NotifyArguments&) {}

	// Appends to the component's list directly instead of calling AddObserver, so filling the list
	// does not go through the connect path. A count of 0 leaves the list as Create made it.
	ObservableObject* MakeObservable(Int observers)
	{
		auto* observable = Create<ObservableObject>(_observableClass);
		// The component sits inside the object at an offset found through the object's method
		// table. That offset is in bytes, hence the char pointer for the addition.
		auto* component = reinterpret_cast<ObservableComponent*>(FindInterfaceEntry(GetMTable(observable), &observableComponent)->_offset +
			reinterpret_cast<char*>(observable));
		component->_owner = _owner;
		for (Int i = 0; i < observers; ++i)
		{
			auto* function = Create<FunctionBaseObject>(_functionClass);
			DelegateBase callable;
			// Memory is plentiful in the bench.
			static_cast<void>(function->Init(&Nothing, callable));
			component->_observers.Append(ObserverEntry{function, false});
		}
		return observable;
	}

	ClassImpl* _functionClass;
	ClassImpl* _observableClass;
	ObserverObject* _owner;
};

ObservableWorld& World()
{
	// Built once, on the first call; later benchmarks reuse it, so the global tables are not
	// filled a second time.
	static ObservableWorld world;
	return world;
}

void BM_ObservableNotify(benchmark::State& state)
{
	ObservableObject* observable = World().MakeObservable(state.range(0));
	for (auto _ : state)
	{
		DataResult result;
		observable->Notify(result, {});
		benchmark::DoNotOptimize(result._error);
	}
}
BENCHMARK(BM_ObservableNotify)->Arg(1)->Arg(5)->Arg(6)->Arg(100);

void BM_VectorSnapshotUnderMutex(benchmark::State& state)
{
	std::mutex lock;
	std::vector<std::function<void()>> observers;
	Int calls = 0;
	for (Int i = 0; i < state.range(0); ++i)
		observers.emplace_back([&calls] { benchmark::DoNotOptimize(++calls); });
	for (auto _ : state)
	{
		// A new vector in each iteration puts its allocation, the copies of the std::function
		// objects and their destruction into the measured time.
		std::vector<std::function<void()>> snapshot;
		{
			// The inner scope releases the mutex before the observers run, so an observer taking
			// the same mutex would not deadlock. A single thread uses it, so the lock is
			// uncontended.
			std::lock_guard<std::mutex> guard(lock);
			snapshot = observers;
		}
		for (auto& observer : snapshot)
			observer();
	}
}
BENCHMARK(BM_VectorSnapshotUnderMutex)->Arg(1)->Arg(5)->Arg(6)->Arg(100);

#ifdef TARVO_BENCH_HAVE_SIGNALS2
void BM_Signals2(benchmark::State& state)
{
	boost::signals2::signal<void()> signal;
	Int calls = 0;
	// Dropping the connection object that connect returns leaves the slot connected.
	for (Int i = 0; i < state.range(0); ++i)
		signal.connect([&calls] { benchmark::DoNotOptimize(++calls); });
	for (auto _ : state)
		signal();
}
BENCHMARK(BM_Signals2)->Arg(1)->Arg(5)->Arg(6)->Arg(100);
#endif

} // namespace
