// The data dictionary through its client table against std::unordered_map
// (and absl::flat_hash_map when present) holding a 16-byte value: SetData by
// copy, GetData hit and miss, iteration, and Clone with its first write, for
// Int32 keys (the fast map) and Id text keys (the general map). The peers use
// the dictionary's own hashes: the word hash for integers, the Id hash for texts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/datadictionaryiterator.h"
#include "tarvo/id.h"
#include "tarvo/streamconversiontest.h"
#include "tarvo/system.h"

#ifdef TARVO_BENCH_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

namespace
{

using namespace tarvo;

// Times filling, looking up, walking and copying a dictionary, then the same four kinds of work on
// ordinary hash maps. The initialiser of g_ready fills the method tables, and g_registered,
// defined lower in the same unit and so initialised later, registers the benchmarks before main
// runs. Each benchmark takes its keys from Keys, so the dictionary and the maps see the same
// sequence for a given size. Setup such as Filled stays outside the timed loops, while the item
// counts come from the size argument.
constexpr Int HEADER = 16;
Int g_allocations = 0;

// Returns the address 16 bytes into the malloc block, so a request for 48 bytes takes 64 and the
// caller sees the last 48. Only the header is zeroed; the caller's bytes hold whatever malloc left
// there.
void* Alloc(Int size, const SourceLocation*)
{
	// Counts the attempt before malloc, so a failed one counts too. The counter is a plain
	// integer, which suits benchmarks registered without extra threads.
	++g_allocations;
	char* block = static_cast<char*>(malloc(size_t(size + HEADER)));
	if (!block)
		return nullptr;
	memset(block, 0, HEADER);
	return block + HEADER;
}

// Steps back over the same HEADER that Alloc added, so it accepts only pointers from Alloc. Null
// must be caught first, since null minus 16 is no address for free.
void Free(void* block)
{
	if (block)
		free(static_cast<char*>(block) - HEADER);
}

// The destructor runs while the memory is still there, and the block goes back afterwards.
Int FreeObject(void* object, void (*destructor)(void*))
{
	destructor(object);
	Free(object);
	return 0;
}

// A linear search by name that gives null when nothing matches. Callers do it once, ahead of their
// loops.
const DataType* BuiltinType(const char* name)
{
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		if (strcmp(GetBuiltinDataType(i)->GetId().GetCString(), name) == 0)
			return GetBuiltinDataType(i);
	return nullptr;
}

// The dictionary slots on the C heap, once for the whole run; misses read
// the shared null-return error, as before the unit's start.
const bool g_ready = [] {
	// The benchmarks call through these tables directly, so the slots must be filled before the
	// first one runs.
	systemMethodTable.Alloc = &Alloc;
	systemMethodTable.Free = &Free;
	systemMethodTable.FreeObject = &FreeObject;
	FillDataDictionaryTable(dataDictionaryInterfaceTable);
	FillDataDictionaryIteratorTable(dataDictionaryIteratorInterfaceTable);
	return true;
}();

// The 16-byte value the peers hold, standing for a Data.
struct Value16
{
	UInt _a;
	UInt _b;
};

struct WordHash
{
	// Going through UInt32 extends the key with zeros: -1 is hashed as 0xFFFFFFFF and not as 64
	// set bits.
	size_t operator()(Int32 k) const { return size_t(MixHashBits(UInt(UInt32(k)))); }
};

struct IdHash
{
	size_t operator()(const Id& id) const { return size_t(id.GetHashCode()); }
};

// The values index the two-element cache in Keys, so a further kind needs a larger array there and
// its own branch in KeySet.
enum class KEYS
{
	INT32,
	TEXT,
};

// Holds 2n keys, of which the first n are stored and the rest are only asked for. With n = 8,
// indices 0 to 7 are hits and 8 to 15 are misses. Integers and Ids are both built whatever the
// kind, because the peers read those vectors directly.
struct KeySet
{
	std::vector<std::string> _texts;
	std::vector<Int32> _ints;
	std::vector<Id> _ids;
	std::vector<Data> _present;
	std::vector<Data> _absent;

	KeySet(KEYS kind, Int n)
	{
		const DataType* int32Type = BuiltinType("tarvo.Int32");
		const DataType* idType = BuiltinType("tarvo.Id");
		_texts.reserve(size_t(2 * n));
		for (Int i = 0; i < 2 * n; ++i)
			_texts.push_back("net.tarvo.bench.key" + std::to_string(i * 7919));
		for (Int i = 0; i < 2 * n; ++i)
		{
			// The largest registered n is 100000, so the last index 199999 gives 1583792081, which
			// still fits an Int32. Sizes above about 135000 would overflow it.
			_ints.push_back(Int32(i * 7919));
			_ids.emplace_back(_texts[size_t(i)].c_str());
		}
		for (Int i = 0; i < 2 * n; ++i)
		{
			Data key;
			const ErrorMarker error = kind == KEYS::INT32 ? key.Set(int32Type, &_ints[size_t(i)]) : key.Set(idType, &_ids[size_t(i)]);
			if (error)
				std::abort();
			(i < n ? _present : _absent).push_back(std::move(key));
		}
	}
};

const KeySet& Keys(KEYS kind, Int n)
{
	// Building a large set is slow and the library may call a benchmark several times, so each set
	// is kept until exit. References to the elements of an unordered_map survive rehashing, which
	// keeps earlier results of Keys valid.
	static std::unordered_map<Int, KeySet> cache[2];
	auto& byCount = cache[Int(kind)];
	auto it = byCount.find(n);
	if (it == byCount.end())
		it = byCount.emplace(n, KeySet(kind, n)).first;
	return it->second;
}

Data MakeValue(UInt n)
{
	Data value;
	static const DataType* type = BuiltinType("tarvo.Int64");
	// Set reads the eight bytes of n as an Int64, so the number stays the same below 2^63. A
	// non-null error ends the run.
	if (value.Set(type, &n))
		std::abort();
	return value;
}

// Builds the n present keys outside any timing. All of them get the same value, and a failed store
// aborts, since a smaller dictionary would falsify the per-item figures.
DataDictionaryReference Filled(const KeySet& keys)
{
	DataDictionaryReference dictionary;
	DataDictionaryRecord* record = MakeDataDictionaryWritable(dictionary.GetSlot(), true);
	const Data value = MakeValue(1);
	for (const Data& key : keys._present)
		if (dataDictionaryInterfaceTable.SetData(record, key, value))
			std::abort();
	return dictionary;
}

// Borrows the type and value address of data without making another Data, so the view must not
// outlive its argument.
ConstDataPtr Pointer(const Data& data)
{
	return {data.GetType(), DataValue(data)};
}

void Dictionary_SetData(benchmark::State& state, KEYS kind)
{
	const KeySet& keys = Keys(kind, state.range(0));
	const Data value = MakeValue(7);
	for (auto _ : state)
	{
		// Made and destroyed inside the loop, so the time covers growth from empty and the release
		// of all entries.
		DataDictionaryReference dictionary;
		DataDictionaryRecord* record = MakeDataDictionaryWritable(dictionary.GetSlot(), true);
		for (const Data& key : keys._present)
			benchmark::DoNotOptimize(dataDictionaryInterfaceTable.SetData(record, key, value));
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Dictionary_GetData(benchmark::State& state, KEYS kind, Bool hit)
{
	const KeySet& keys = Keys(kind, state.range(0));
	DataDictionaryReference dictionary = Filled(keys);
	const std::vector<Data>& asked = hit ? keys._present : keys._absent;
	// Read after Filled, so the allocations of the setup stay out of the allocs/get counter.
	const Int before = g_allocations;
	for (auto _ : state)
		for (const Data& key : asked)
		{
			// A fresh result for each key keeps one lookup from seeing the value of the last; its
			// construction and destruction are timed as well.
			Result<Data> found{nullptr, Data()};
			benchmark::DoNotOptimize(dataDictionaryInterfaceTable.GetData(found, dictionary.Get(), Pointer(key))._error);
		}
	// Both key halves have n entries, so the divisor fits hits and misses alike: 8000 allocations
	// in 1000 passes over 8 keys give 1.0.
	state.counters["allocs/get"] = Float64(g_allocations - before) / Float64(state.iterations() * state.range(0));
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Dictionary_Iterate(benchmark::State& state, KEYS kind)
{
	DataDictionaryReference dictionary = Filled(Keys(kind, state.range(0)));
	for (auto _ : state)
	{
		DataDictionaryIterator iterator;
		dataDictionaryInterfaceTable.InitIterator(dictionary.Get(), &iterator, false);
		// HasValue is asked before each GetKeyAndValue, so an empty dictionary would go straight
		// to Destruct.
		while (dataDictionaryIteratorInterfaceTable.HasValue(&iterator))
		{
			const Data* key = nullptr;
			Data* value = nullptr;
			dataDictionaryIteratorInterfaceTable.GetKeyAndValue(&iterator, &key, &value);
			benchmark::DoNotOptimize(value);
			dataDictionaryIteratorInterfaceTable.MoveToNext(&iterator);
		}
		dataDictionaryIteratorInterfaceTable.Destruct(&iterator);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Dictionary_CloneAndWrite(benchmark::State& state, KEYS kind)
{
	const KeySet& keys = Keys(kind, state.range(0));
	DataDictionaryReference dictionary = Filled(keys);
	const Data value = MakeValue(9);
	for (auto _ : state)
	{
		DataDictionaryReference shared = dictionary;
		DataDictionaryRecord* writable = MakeDataDictionaryWritable(shared.GetSlot(), true);
		// The key is already stored, so this replaces a value and the entry count stays n. It
		// needs at least one present key.
		benchmark::DoNotOptimize(dataDictionaryInterfaceTable.SetData(writable, keys._present[0], value));
	}
	// Counts the n entries held and not the single write, so the rate reads as cost per entry
	// copied. Peer counts its clone the same way.
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The peers on the same keys with a 16-byte value.
template <typename MAP, typename KEY>
void Peer(benchmark::State& state, const std::vector<KEY>& all, const char* operation)
{
	const Int n = state.range(0);
	const Value16 value{1, 2};
	MAP filled;
	for (Int i = 0; i < n; ++i)
		filled[all[size_t(i)]] = value;
	// The name is compared once, before timing, and the loop only tests flags. A name other than
	// these four, such as clone, falls to the last branch.
	const Bool set = strcmp(operation, "set") == 0, hit = strcmp(operation, "hit") == 0, miss = strcmp(operation, "miss") == 0,
			   iterate = strcmp(operation, "iterate") == 0;
	for (auto _ : state)
	{
		if (set)
		{
			// Starts empty without a reserve, so rehashing is part of the measured time.
			MAP map;
			for (Int i = 0; i < n; ++i)
				map[all[size_t(i)]] = value;
			benchmark::DoNotOptimize(map.size());
		}
		else if (hit || miss)
		{
			for (Int i = 0; i < n; ++i)
			{
				// Hits use indices 0 to n - 1 and misses n to 2n - 1, the halves that KeySet sets
				// apart.
				auto it = filled.find(all[size_t(hit ? i : n + i)]);
				Value16 copy = it == filled.end() ? Value16{} : it->second;
				benchmark::DoNotOptimize(copy);
			}
		}
		else if (iterate)
		{
			for (auto& entry : filled)
				benchmark::DoNotOptimize(&entry.second);
		}
		else
		{
			MAP copy = filled;
			copy[all[0]] = Value16{9, 9};
			benchmark::DoNotOptimize(copy.size());
		}
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <template <typename...> class MAP>
void RegisterPeers(const char* name)
{
	// The lambdas run long after this loop, but they capture a pointer to a string literal, which
	// lives for the whole program.
	for (const char* operation : {"set", "hit", "miss", "iterate", "clone"})
	{
		benchmark::RegisterBenchmark((std::string(name) + "/Int32/" + operation).c_str(), [operation](benchmark::State& state) {
			Peer<MAP<Int32, Value16, WordHash>>(state, Keys(KEYS::INT32, state.range(0))._ints, operation);
		})->Arg(8)->Arg(64)->Arg(1000)->Arg(100000);
		benchmark::RegisterBenchmark((std::string(name) + "/Text/" + operation).c_str(), [operation](benchmark::State& state) {
			Peer<MAP<Id, Value16, IdHash>>(state, Keys(KEYS::TEXT, state.range(0))._ids, operation);
		})->Arg(8)->Arg(64)->Arg(1000)->Arg(100000);
	}
}

// Leaves only key, value and hash open; key equality and allocator keep their defaults.
template <typename K, typename V, typename H>
using StdUnorderedMap = std::unordered_map<K, V, H>;
#ifdef TARVO_BENCH_HAVE_ABSL
template <typename K, typename V, typename H>
using AbslFlatHashMap = absl::flat_hash_map<K, V, H>;
#endif

const bool g_registered = [] {
	for (const auto& [name, kind] : {std::pair{"Dictionary/Int32", KEYS::INT32}, std::pair{"Dictionary/Text", KEYS::TEXT}})
	{
		const std::string prefix = name;
		// A plain copy for the lambdas to capture, since structured bindings cannot be captured
		// before C++20.
		const KEYS keys = kind;
		benchmark::RegisterBenchmark((prefix + "/set").c_str(), [keys](benchmark::State& state) { Dictionary_SetData(state, keys); })
			->Arg(8)->Arg(64)->Arg(1000)->Arg(100000);
		benchmark::RegisterBenchmark((prefix + "/hit").c_str(), [keys](benchmark::State& state) { Dictionary_GetData(state, keys, true); })
			->Arg(8)->Arg(64)->Arg(1000)->Arg(100000);
		benchmark::RegisterBenchmark((prefix + "/miss").c_str(), [keys](benchmark::State& state) { Dictionary_GetData(state, keys, false); })
			->Arg(8)->Arg(64)->Arg(1000)->Arg(100000);
		benchmark::RegisterBenchmark((prefix + "/iterate").c_str(), [keys](benchmark::State& state) { Dictionary_Iterate(state, keys); })
			->Arg(8)->Arg(64)->Arg(1000)->Arg(100000);
		benchmark::RegisterBenchmark((prefix + "/clone").c_str(), [keys](benchmark::State& state) { Dictionary_CloneAndWrite(state, keys); })
			->Arg(8)->Arg(64)->Arg(1000)->Arg(100000);
	}
	RegisterPeers<StdUnorderedMap>("std::unordered_map");
#ifdef TARVO_BENCH_HAVE_ABSL
	RegisterPeers<AbslFlatHashMap>("absl::flat_hash_map");
#endif
	return true;
}();

} // namespace
