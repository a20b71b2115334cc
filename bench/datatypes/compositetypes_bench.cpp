// Composite types: lookups of 100 existing tuple types from 1, 4 and 8
// threads against a std::unordered_map under a std::shared_mutex and TBB's
// concurrent_hash_map (when installed); FindDataType of a registered name,
// a tuple and a pointer; CopyFrom of 10^6 (Int32, Int32) tuples in one call
// and IsEqual of each against std::copy and std::equal on plain structs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "heapblocks.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"

#ifdef TARVO_BENCH_HAVE_TBB
#include <tbb/concurrent_hash_map.h>
#endif

namespace
{

using namespace tarvo;

// Times the lookup of composite types that already exist, and the bulk copy and comparison of
// tuples, beside standard containers and algorithms. Code that needs types goes through Get, whose
// function-local static builds one Setup, and threads arriving together wait until its constructor
// is done. Setup keeps the member types, the key pairs and the resulting tuples; the peer maps are
// filled from these, so the lookup benchmarks ask for the same keys.
constexpr Int TUPLES = 100;
constexpr Int VALUES = 1000000;

// CopyFrom and IsEqual receive raw pointers to this struct as values of the tuple from PairType,
// so its two fields must keep the layout of an (Int32, Int32) tuple, eight bytes in all.
struct Pair
{
	Int32 _first;
	Int32 _second;

	friend bool operator==(const Pair& a, const Pair& b) { return a._first == b._first && a._second == b._second; }
};

// The heap, the registry with the built-in types, the caches, 100 member
// types and the tuple of each with itself.
struct Setup
{
	Setup()
	{
		// The order counts: heap blocks, extension point slots, the registry that uses them, the
		// built-in types, the type library, and only then the tuples and the lookup by name.
		bench::InstallHeapBlocks();
		extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
		extensionPointInterfaceTable.AddExtension = &AddExtension;
		extensionPointInterfaceTable.FindExtension = &FindExtension;
		extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
		static_cast<void>(InitExtensionPointRegistry()); // the benchmarks below fail visibly without it
		for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
			if (i != BUILTIN_MEMBER_INDEX)
				static_cast<void>(RegisterDataType(GetBuiltinDataType(i))); // as above
		static_cast<void>(internal::StartDataTypeLib()); // as above
		for (Int i = 0; i < TUPLES; ++i)
		{
			DataType& member = members[i];
			member._size = 4;
			member._alignment = 4;
			member._flags = 0x7ac000000000000;
			member.InstallDefaultOperations();
			// Each key is the same address twice, and the addresses differ from one i to the next,
			// which makes 100 distinct tuples. They point into this object, so a Setup must stay
			// where it was built.
			keys[i][0] = keys[i][1] = &member;
			tuples[i] = GetTupleType(ValueBlock{keys[i], 2});
		}
		int32 = FindDataType(Id("tarvo.Int32"));
		// The pointer sits in its cache word, as after its first use.
		static_cast<void>(GetDerivedTypeBuilder(DERIVEDTYPE::POINTER)(int32, nullptr));
	}

	DataType members[TUPLES];
	const DataType* keys[TUPLES][2] = {};
	const DataType* tuples[TUPLES] = {};
	const DataType* int32 = nullptr;
};

Setup& Get()
{
	static Setup setup;
	return setup;
}

// Mixes each address and then joins the two with the library's own functions. Both peer maps use
// it, so their results differ by container and locking and not by hash.
struct KeyHash
{
	size_t operator()(const std::pair<const DataType*, const DataType*>& key) const
	{
		return size_t(JoinTypeKey(MixTypeKey(key.first), MixTypeKey(key.second)));
	}
};

// One pass makes 100 lookups, hence the factor in the item count. All threads ask for the same
// keys in the same order.
void BM_TupleLookup(benchmark::State& state)
{
	Setup& setup = Get();
	for (auto _ : state)
		for (Int i = 0; i < TUPLES; ++i)
			benchmark::DoNotOptimize(GetTupleTypeFromBlock(ValueBlock{setup.keys[i], 2})._type);
	state.SetItemsProcessed(state.iterations() * TUPLES);
}
BENCHMARK(BM_TupleLookup)->Threads(1)->Threads(4)->Threads(8);

void BM_SharedMutexMapLookup(benchmark::State& state)
{
	Setup& setup = Get();
	static std::unordered_map<std::pair<const DataType*, const DataType*>, const DataType*, KeyHash> map;
	static std::shared_mutex mutex;
	// Only thread 0 fills the map. The library holds all threads at the start of the timed loop
	// until each has arrived, so no reader comes before the data. Later runs overwrite the entries
	// with equal values.
	if (state.thread_index() == 0)
	{
		std::unique_lock lock(mutex);
		for (Int i = 0; i < TUPLES; ++i)
			map[{setup.keys[i][0], setup.keys[i][1]}] = setup.tuples[i];
	}
	for (auto _ : state)
		for (Int i = 0; i < TUPLES; ++i)
		{
			// Taken for each lookup and not once per pass, so the cost of the shared lock is in
			// the figure.
			std::shared_lock lock(mutex);
			// The iterator is used without a test for end, which relies on thread 0 having stored
			// every key.
			benchmark::DoNotOptimize(map.find({setup.keys[i][0], setup.keys[i][1]})->second);
		}
	state.SetItemsProcessed(state.iterations() * TUPLES);
}
BENCHMARK(BM_SharedMutexMapLookup)->Threads(1)->Threads(4)->Threads(8);

#ifdef TARVO_BENCH_HAVE_TBB
struct TbbKeyHash
{
	// TBB expects hashing and equality as static members of one type. Equality compares addresses,
	// as std::pair does.
	static size_t hash(const std::pair<const DataType*, const DataType*>& key) { return KeyHash()(key); }
	static bool equal(const std::pair<const DataType*, const DataType*>& a, const std::pair<const DataType*, const DataType*>& b) { return a == b; }
};

void BM_TbbMapLookup(benchmark::State& state)
{
	Setup& setup = Get();
	using Map = tbb::concurrent_hash_map<std::pair<const DataType*, const DataType*>, const DataType*, TbbKeyHash>;
	static Map map;
	if (state.thread_index() == 0)
		for (Int i = 0; i < TUPLES; ++i)
			map.insert({{setup.keys[i][0], setup.keys[i][1]}, setup.tuples[i]});
	for (auto _ : state)
		for (Int i = 0; i < TUPLES; ++i)
		{
			// The accessor holds a read lock on the entry until it goes out of scope, so declaring
			// it here ends that lock before the next lookup.
			Map::const_accessor found;
			map.find(found, {setup.keys[i][0], setup.keys[i][1]});
			benchmark::DoNotOptimize(found->second);
		}
	state.SetItemsProcessed(state.iterations() * TUPLES);
}
BENCHMARK(BM_TbbMapLookup)->Threads(1)->Threads(4)->Threads(8);
#endif

void BM_FindDataType(benchmark::State& state)
{
	// Called only for its effect: the registry must be filled before a name can be found.
	Get();
	// The benchmark argument is the index: 0 is a registered name, 1 a tuple and 2 a pointer,
	// whose type Setup has already built.
	static const Id ids[] = {Id("tarvo.Int32"), Id("(tarvo.Int32,tarvo.Float64)"), Id("tarvo.Int32*")};
	const Id& id = ids[state.range(0)];
	for (auto _ : state)
		benchmark::DoNotOptimize(FindDataType(id));
}
BENCHMARK(BM_FindDataType)->Arg(0)->Arg(1)->Arg(2);

const DataType* PairType()
{
	const DataType* int32 = Get().int32;
	const DataType* members[2] = {int32, int32};
	return GetTupleType(ValueBlock{members, 2});
}

void BM_TupleCopyFrom(benchmark::State& state)
{
	const DataType* type = PairType();
	std::vector<Pair> from(VALUES, Pair{1, 2}), to(VALUES);
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(type->_operations.CopyFrom(type, to.data(), from.data(), VALUES));
		// Counts as a read of all memory, so the stores into the target stay although nothing else
		// looks at them.
		benchmark::ClobberMemory();
	}
	// Each pass copies 1000000 pairs of 8 bytes, 8000000 bytes.
	state.SetBytesProcessed(state.iterations() * VALUES * Int(sizeof(Pair)));
}
BENCHMARK(BM_TupleCopyFrom);

void BM_StdCopy(benchmark::State& state)
{
	std::vector<Pair> from(VALUES, Pair{1, 2}), to(VALUES);
	for (auto _ : state)
	{
		std::copy(from.begin(), from.end(), to.begin());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * VALUES * Int(sizeof(Pair)));
}
BENCHMARK(BM_StdCopy);

void BM_TupleIsEqual(benchmark::State& state)
{
	const DataType* type = PairType();
	// IsEqual takes one value; the byte comparison of each is what it costs.
	std::vector<Pair> a(VALUES, Pair{1, 2}), b(VALUES, Pair{1, 2});
	for (auto _ : state)
	{
		Bool equal = true;
		// Stops at the first difference. The vectors are equal, so all 1000000 values are
		// compared; unequal data would shorten the work while the byte count stayed the same.
		for (Int i = 0; i < VALUES && equal; ++i)
			equal = type->_operations.IsEqual(type, &a[size_t(i)], &b[size_t(i)], 0);
		benchmark::DoNotOptimize(equal);
	}
	state.SetBytesProcessed(state.iterations() * VALUES * Int(sizeof(Pair)));
}
BENCHMARK(BM_TupleIsEqual);

void BM_StdEqual(benchmark::State& state)
{
	// Equal contents make std::equal run to the end, the same amount of data as in
	// BM_TupleIsEqual.
	std::vector<Pair> a(VALUES, Pair{1, 2}), b(VALUES, Pair{1, 2});
	for (auto _ : state)
		benchmark::DoNotOptimize(std::equal(a.begin(), a.end(), b.begin()));
	state.SetBytesProcessed(state.iterations() * VALUES * Int(sizeof(Pair)));
}
BENCHMARK(BM_StdEqual);

} // namespace
