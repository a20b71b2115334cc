// Class records against the language's own means: an object-interface call
// against a virtual call (one class, and four classes in turn), finding a
// component against dynamic_cast (2, 8 and 32 components), and creating and
// releasing a 3-component object against std::allocate_shared with its
// release. Blocks of both come from the C heap through the system method
// table, with the counted header in front.
#include <benchmark/benchmark.h>

#include "heapblocks.h"

#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/classinterface_impl.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/objectmodel/entityregistry.h"
#include "tarvo/baseref.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/system.h"

namespace
{

using namespace tarvo;

// The object interface "bench.I#1" with one method, based on "tarvo.Object#1".
constexpr char INTERFACE_TEXT[] = "bench.I#1\0Get";
// Filled in by classesReady during static initialisation; until then its offset and definition are
// not set.
ObjectInterfaceDeclaration benchInterface{};
// Deques rather than vectors: emplace_back leaves existing elements where they are, so the
// pointers kept to definitions, components and id characters stay valid as more are added.
std::deque<VirtualInterfaceDefinition> definitions;
std::deque<ComponentDefinition> components;
std::deque<std::string> ids;

// The declaration must already carry its id, which is copied into the new definition before the
// offset is assigned. The value is copied back only after that call, and the declaration keeps a
// pointer into the deque.
void LayOut(ObjectInterfaceDeclaration& declaration, Int blockSize)
{
	VirtualInterfaceDefinition& definition = definitions.emplace_back();
	definition._id = declaration._id;
	definition._blockSize = blockSize;
	AssignInterfaceMTableOffset(&definition);
	declaration._definition = &definition;
	declaration._value = definition._value;
}

// Hashes the component's id, so it must run after the id is set; the flag is added without
// clearing others.
void Ready(ComponentDescriptor& component)
{
	component._flags |= ENTITYSTATE::INITIALIZED;
	component._interfaceTableIndex = ComputeInterfaceTableHash(component._id);
}

// self is the component's address, not the object's: CallGet has already added the component
// offset. Word 0 is the self word and word 1 the value, which the construct callback sets to 1, so
// GetValue<3> returns 4.
template <Int VALUE>
Int GetValue(void* self)
{
	return static_cast<Int*>(self)[1] + VALUE;
}

// One table for each VALUE, so classes built from different values lead to different functions.
// CallGet casts the slot back to the same signature before calling.
template <Int VALUE>
const MethodSlot getMethods[] = {reinterpret_cast<MethodSlot>(&GetValue<VALUE>)};

template <Int VALUE>
const ComponentMethods getBlock[] = {{&benchInterface, getMethods<VALUE>, 1}};

const ObjectInterfaceDeclaration* const benchInterfaces[] = {&benchInterface};

// A component of 16 bytes (self word, value), implementing bench.I#1 when asked.
ComponentDefinition& MakeComponent(const std::string& id, const ComponentMethods* methods)
{
	ComponentDefinition& component = components.emplace_back();
	// The unary plus turns the captureless lambda into a plain function pointer, which
	// reinterpret_cast needs. Only the second word is written.
	component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = reinterpret_cast<MethodSlot>(+[](void* data) { static_cast<Int*>(data)[1] = 1; });
	component._size = 16;
	component._alignment = 8;
	// With null methods the component implements no interface and only takes up its place in the
	// class.
	if (methods)
	{
		component._interfaces = benchInterfaces;
		component._interfaceCount = 1;
		component._methods = methods;
		component._methodBlockCount = 1;
	}
	// The id's characters must outlive this call's argument, so a copy is kept in ids and its
	// pointer is passed on.
	DefineComponent(component, ids.emplace_back(id).c_str(), nullptr, 0);
	Ready(component);
	return component;
}

// The caller gets a class with one added reference and gives it back with ReleaseClassRef.
// Components are added in list order, and Finalize follows the last of them and precedes the first
// Create.
ClassImpl* MakeClass(const char* id, const std::initializer_list<const ComponentDescriptor*>& parts)
{
	ClassImpl* cls = ClassImpl::Alloc(Id(id), CLASSKIND::CLASS);
	AddReference(cls);
	for (const ComponentDescriptor* part : parts)
		// The bench's components are valid and memory is plentiful.
		static_cast<void>(ClassImpl::AddComponent(cls, part));
	ClassImpl::Finalize(cls);
	return cls;
}

void* MakeObject(ClassImpl* cls)
{
	Result<void*> object{};
	ClassImpl::Create(object, cls);
	return object._value;
}

// Runs before main, and before threeParts below, because variables of one source file are
// initialised in the order they are defined. The heap blocks are installed first, ahead of the
// first class or object.
const bool classesReady = [] {
	bench::InstallHeapBlocks();
	std::memcpy(&classInterfaceTable, GetClassInterfaceImplementation()._functions, sizeof(classInterfaceTable));
	// A leading word of 8 bytes and six entries of 16 make 104 bytes. The base is laid out before
	// the interface that builds on it.
	LayOut(objectDeclaration, 8 + 6 * 16);
	benchInterface._id = Id(INTERFACE_TEXT);
	benchInterface._blockSize = 24;
	benchInterface._flags = EntityBase::FLAGS::INLINE_BASE;
	benchInterface._base = &objectDeclaration;
	// 8 + 1 * 16 = 24 bytes for the single method, the same size as set in the declaration above.
	// The id has to be assigned before this call, which copies it.
	LayOut(benchInterface, 24);
	Ready(objectImplDescriptor);
	return true;
}();

// The call as the client glue makes it: the block's entry at its fixed
// offset, then the function with the added component offset.
inline Int CallGet(void* object, Int blockOffset)
{
	const auto* entry = reinterpret_cast<const MethodEntry*>(reinterpret_cast<const char*>(GetMTable(object)) + blockOffset + sizeof(UInt));
	// With an entry offset of 16, for example, the function gets object + 16 and GetValue reads
	// the eight bytes at object + 24.
	return reinterpret_cast<Int (*)(void*)>(entry->_function)(static_cast<char*>(object) + entry->_offset);
}

struct VirtualBase
{
	virtual ~VirtualBase() = default;
	virtual Int Get() = 0;
};

// Returns the same sums as GetValue, 1 + VALUE, so both sides do equal work behind the call.
template <Int VALUE>
struct VirtualObject final : VirtualBase
{
	Int _value = 1;
	Int Get() override { return _value + VALUE; }
};

void ObjectInterfaceCallOneClass(benchmark::State& state)
{
	ClassImpl* cls = MakeClass("bench.One", {&MakeComponent("bench.OneImpl", getBlock<0>)});
	void* object = MakeObject(cls);
	// Read once outside the loop, so the timed part is the entry lookup and the call.
	const Int offset = benchInterface.GetMTableOffset();
	for (auto _ : state)
	{
		// Makes the compiler assume the pointer may have changed, so the method table and entry
		// are loaded again in each iteration.
		benchmark::DoNotOptimize(object);
		benchmark::DoNotOptimize(CallGet(object, offset));
	}
	ReleaseObjectRef(object);
	ReleaseClassRef(cls);
}
BENCHMARK(ObjectInterfaceCallOneClass);

void VirtualCallOneClass(benchmark::State& state)
{
	std::unique_ptr<VirtualBase> object = std::make_unique<VirtualObject<0>>();
	VirtualBase* pointer = object.get();
	for (auto _ : state)
	{
		// Hides the object's real type, which the compiler could otherwise use to call Get
		// directly.
		benchmark::DoNotOptimize(pointer);
		benchmark::DoNotOptimize(pointer->Get());
	}
}
BENCHMARK(VirtualCallOneClass);

void ObjectInterfaceCallFourClasses(benchmark::State& state)
{
	ClassImpl* classes[] = {MakeClass("bench.Four0", {&MakeComponent("bench.Four0Impl", getBlock<0>)}),
		MakeClass("bench.Four1", {&MakeComponent("bench.Four1Impl", getBlock<1>)}),
		MakeClass("bench.Four2", {&MakeComponent("bench.Four2Impl", getBlock<2>)}),
		MakeClass("bench.Four3", {&MakeComponent("bench.Four3Impl", getBlock<3>)})};
	void* objects[4];
	for (int i = 0; i < 4; ++i)
		objects[i] = MakeObject(classes[i]);
	const Int offset = benchInterface.GetMTableOffset();
	unsigned i = 0;
	for (auto _ : state)
	{
		// The index runs 0, 1, 2, 3, 0 and so on, so one call site meets a new target each time.
		// Unsigned wrap-around keeps the sequence, as 2^32 is a multiple of 4.
		void* object = objects[i++ & 3];
		benchmark::DoNotOptimize(object);
		benchmark::DoNotOptimize(CallGet(object, offset));
	}
	for (int k = 0; k < 4; ++k)
	{
		ReleaseObjectRef(objects[k]);
		ReleaseClassRef(classes[k]);
	}
}
BENCHMARK(ObjectInterfaceCallFourClasses);

void VirtualCallFourClasses(benchmark::State& state)
{
	std::unique_ptr<VirtualBase> owned[] = {std::make_unique<VirtualObject<0>>(), std::make_unique<VirtualObject<1>>(),
		std::make_unique<VirtualObject<2>>(), std::make_unique<VirtualObject<3>>()};
	VirtualBase* objects[4];
	for (int i = 0; i < 4; ++i)
		objects[i] = owned[i].get();
	unsigned i = 0;
	for (auto _ : state)
	{
		VirtualBase* object = objects[i++ & 3];
		benchmark::DoNotOptimize(object);
		benchmark::DoNotOptimize(object->Get());
	}
}
BENCHMARK(VirtualCallFourClasses);

// Finding the last added of N components.
void FindInterfaceEntryOfN(benchmark::State& state)
{
	const Int count = state.range(0);
	ClassImpl* cls = ClassImpl::Alloc(Id(ids.emplace_back("bench.Parts" + std::to_string(count)).c_str()), CLASSKIND::CLASS);
	AddReference(cls);
	const ComponentDescriptor* last = nullptr;
	for (Int i = 0; i < count; ++i)
	{
		// The count is part of the id, as in "bench.Part8.3", which keeps the parts of different
		// sizes apart. After the loop last points to the final part; it is not null, since the
		// registered counts start at 2.
		last = &MakeComponent("bench.Part" + std::to_string(count) + "." + std::to_string(i), nullptr);
		// The bench's components are valid and memory is plentiful.
		static_cast<void>(ClassImpl::AddComponent(cls, last));
	}
	ClassImpl::Finalize(cls);
	void* object = MakeObject(cls);
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(object);
		const ComponentInfo* entry = FindInterfaceEntry(GetMTable(object), last);
		// Adding the offset gives the component's address, the counterpart of the pointer
		// dynamic_cast returns.
		benchmark::DoNotOptimize(static_cast<char*>(object) + entry->_offset);
	}
	ReleaseObjectRef(object);
	ReleaseClassRef(cls);
}
BENCHMARK(FindInterfaceEntryOfN)->Arg(2)->Arg(8)->Arg(32);

// The virtual destructor makes the type polymorphic, without which dynamic_cast from it would not
// compile.
template <int I>
struct Part
{
	virtual ~Part() = default;
	Int _value = I;
};

template <typename SEQUENCE>
struct Parts;

// Unpacks the sequence into bases: for N = 2 the object derives from Part<0> and Part<1>.
template <int... I>
struct Parts<std::integer_sequence<int, I...>> : Part<I>...
{
};

// A cross cast from the first part to the last one.
template <int N>
void DynamicCastOfN(benchmark::State& state)
{
	using Object = Parts<std::make_integer_sequence<int, N>>;
	auto object = std::make_unique<Object>();
	Part<0>* first = object.get();
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(first);
		// The two parts are unrelated types, so the cast has to search the whole object's type
		// information at run time.
		benchmark::DoNotOptimize(dynamic_cast<Part<N - 1>*>(first));
	}
}
BENCHMARK_TEMPLATE(DynamicCastOfN, 2);
BENCHMARK_TEMPLATE(DynamicCastOfN, 8);
BENCHMARK_TEMPLATE(DynamicCastOfN, 32);

// Built once before main because the benchmark also runs on eight threads, which share this class;
// MakeComponent appends to the global deques without a lock.
ClassImpl* threeParts = [] {
	return MakeClass("bench.Three", {&MakeComponent("bench.ThreeA", nullptr), &MakeComponent("bench.ThreeB", nullptr),
										&MakeComponent("bench.ThreeC", getBlock<0>)});
}();

void CreateAndReleaseThreeComponents(benchmark::State& state)
{
	for (auto _ : state)
	{
		Result<void*> object{};
		ClassImpl::Create(object, threeParts);
		benchmark::DoNotOptimize(object._value);
		// Released inside the loop, so the timing covers both creation and release.
		ReleaseObjectRef(object._value);
	}
}
BENCHMARK(CreateAndReleaseThreeComponents)->Threads(1)->Threads(8);

// Three pairs of words holding 0 and 1, 48 bytes, to match three 16-byte components whose value is
// 1.
struct ThreeMembers
{
	Int _a[2] = {0, 1};
	Int _b[2] = {0, 1};
	Int _c[2] = {0, 1};
};

// The peer's blocks take the objects' way through the system method table.
template <typename T>
struct SystemAllocator
{
	using value_type = T;

	SystemAllocator() = default;
	// allocate_shared rebinds the allocator to its own control block type, which needs this
	// conversion.
	template <typename U>
	SystemAllocator(const SystemAllocator<U>&)
	{
	}

	T* allocate(size_t count)
	{
		// A null block becomes std::bad_alloc, since the standard library expects allocate to
		// throw rather than return null.
		if (void* block = systemMethodTable.Alloc(Int(count * sizeof(T)), nullptr))
			return static_cast<T*>(block);
		throw std::bad_alloc();
	}
	void deallocate(T* block, size_t) { systemMethodTable.Free(block); }

	// The allocator has no state, so a block from one instance can be freed through another.
	template <typename U>
	bool operator==(const SystemAllocator<U>&) const
	{
		return true;
	}
};

void MakeSharedAndRelease(benchmark::State& state)
{
	for (auto _ : state)
	{
		// The pointer goes out of scope at the end of each iteration, so its release is timed too.
		std::shared_ptr<ThreeMembers> object = std::allocate_shared<ThreeMembers>(SystemAllocator<ThreeMembers>());
		benchmark::DoNotOptimize(object.get());
	}
}
BENCHMARK(MakeSharedAndRelease)->Threads(1)->Threads(8);

} // namespace
