// Dictionary objects shared by threads, on a started kernel: the synchronised
// object against a std::mutex-guarded std::unordered_map of Data values and
// the locked object, 90 % GetData of stored keys and 10 % SetData, on 1, 2, 4
// and 8 threads, with 32, 256 and 4096 entries at the start. Each thread
// stores to keys only it uses: new keys until it has added an eighth of the
// start size (at least 4), then those again, since the synchronised map never
// drops an entry and a stream of new keys alone would grow it without bound.
// Then FindOrCreateCached hits with 20, 100 and 1000 keys against a
// std::mutex-guarded std::unordered_map using the same dictionary hash and
// equality.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/factory_impl.h"
#include "startedkernel.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/factory.h"

namespace
{

using namespace tarvo;
using Methods = DataDictionaryObjectMethods;

const DataType* Int32Type()
{
	return GetBuiltinDataType(BUILTIN_INT32_INDEX);
}

Data Int32Data(Int32 value)
{
	Data data;
	static_cast<void>(data.Set(Int32Type(), &value)); // an Int32 needs no memory
	return data;
}

// A small generator per thread: the keys read are spread over the stored ones.
struct KeyPicker
{
	UInt _state;

	Int32 Next(Int32 count)
	{
		_state ^= _state << 13;
		_state ^= _state >> 7;
		_state ^= _state << 17;
		return Int32(_state % UInt(count));
	}
};

// The keys a thread stores to, far from the stored ones and from the other threads'.
struct OwnKeys
{
	Int32 _first;
	Int32 _count;
	Int32 _next = 0;

	Int32 Next() { return _first + (_next++ % _count); }
};

OwnKeys OwnKeysOf(const benchmark::State& state)
{
	return {Int32(1000000 * (state.thread_index() + 1)), std::max(Int32(4), Int32(state.range(0) / 8))};
}

// A dictionary object of the class, or the std::mutex-guarded map, made
// before each run's threads start and released after they end.
void* g_object = nullptr;
std::mutex g_mutex;
std::unordered_map<Int32, Data> g_map;

void* NewObject(const char* classId)
{
	auto* definition = static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(classId)));
	const Result<void*> made = NewObjectOf(definition->_class);
	return made._error ? nullptr : made._value;
}

ErrorMarker SetOnObject(void* object, Int32 key, Int32 value)
{
	return CallObjectFunction<Methods::SetDataMethod, ErrorMarker>(object, dataDictionaryObjectInterfaceDeclaration, Methods::SET_DATA,
		ErrorMarker(nullptr), Int32Data(key), Int32Data(value));
}

template <const char* CLASS_ID>
void MakeObject(const benchmark::State& state)
{
	g_object = NewObject(CLASS_ID);
	for (Int32 key = 0; key < Int32(state.range(0)); ++key)
		static_cast<void>(SetOnObject(g_object, key, key)); // an Int32 entry only fails without memory
}

void ReleaseObject(const benchmark::State&)
{
	ReleaseObjectRef(std::exchange(g_object, nullptr));
}

void MakeMap(const benchmark::State& state)
{
	for (Int32 key = 0; key < Int32(state.range(0)); ++key)
		g_map.emplace(key, Int32Data(key));
}

void ClearMap(const benchmark::State&)
{
	g_map.clear();
}

// Through the object interface, as settings are read and stored.
struct ObjectAccess
{
	static void Store(Int32 key, Int32 value)
	{
		static_cast<void>(SetOnObject(g_object, key, value)); // an Int32 entry needs only its node
	}

	static void Read(Int32 key)
	{
		Result<Data> out{};
		CallObjectMethod<Methods::GetDataMethod>(g_object, dataDictionaryObjectInterfaceDeclaration, Methods::GET_DATA, out,
			ConstDataPtr{Int32Type(), &key});
		benchmark::DoNotOptimize(out);
	}
};

struct MutexMapAccess
{
	static void Store(Int32 key, Int32 value)
	{
		Data stored = Int32Data(value);
		const std::lock_guard<std::mutex> hold(g_mutex);
		g_map[key] = std::move(stored);
	}

	static void Read(Int32 key)
	{
		Data out;
		{
			const std::lock_guard<std::mutex> hold(g_mutex);
			const auto found = g_map.find(key);
			if (found != g_map.end())
				static_cast<void>(CopyDataValue(out, found->second)); // an Int32 copy needs no memory
		}
		benchmark::DoNotOptimize(out);
	}
};

template <typename ACCESS>
void ReadsAndStores(benchmark::State& state)
{
	const Int32 stored = Int32(state.range(0));
	KeyPicker picker{UInt(state.thread_index()) * 7919 + 1};
	OwnKeys own = OwnKeysOf(state);
	Int32 operation = 0;
	for (auto _ : state)
	{
		if (++operation % 10 == 0)
			ACCESS::Store(own.Next(), operation);
		else
			ACCESS::Read(picker.Next(stored));
	}
	state.SetItemsProcessed(state.iterations());
}

constexpr char SYNCED[] = "tarvo.DataDictionaryObjectSyncedClass";
constexpr char LOCKED[] = "tarvo.DataDictionaryObjectLockedClass";

void ReadsAndStoresArguments(benchmark::internal::Benchmark* benchmark)
{
	benchmark->ArgName("entries")->Arg(32)->Arg(256)->Arg(4096)->ThreadRange(1, 8)->UseRealTime();
}

BENCHMARK(ReadsAndStores<ObjectAccess>)->Name("SyncedObject")->Apply(ReadsAndStoresArguments)->Setup(&MakeObject<SYNCED>)->Teardown(&ReleaseObject);
BENCHMARK(ReadsAndStores<MutexMapAccess>)->Name("MutexUnorderedMap")->Apply(ReadsAndStoresArguments)->Setup(&MakeMap)->Teardown(&ClearMap);
BENCHMARK(ReadsAndStores<ObjectAccess>)->Name("LockedObject")->Apply(ReadsAndStoresArguments)->Setup(&MakeObject<LOCKED>)->Teardown(&ReleaseObject);

// The cache: one dictionary of one Int32 entry per key.
std::vector<DataDictionaryRecord*> g_keys;
void* g_factory = nullptr;

Result<CachedFactoryValue>& MakeCachedValue(Result<CachedFactoryValue>& out, void*, DataDictionaryRecord* const* key, const DelegateBase*)
{
	out._value = {nullptr, UInt(reinterpret_cast<uintptr_t>(*key))};
	return out;
}

struct DictionaryHash
{
	size_t operator()(const DataDictionaryRecord* key) const { return size_t(GetDictionaryHashCode(key)); }
};

struct DictionaryEqual
{
	bool operator()(const DataDictionaryRecord* a, const DataDictionaryRecord* b) const { return a == b || AreDictionariesEqual(a, b, 0); }
};

std::unordered_map<const DataDictionaryRecord*, CachedFactoryValue, DictionaryHash, DictionaryEqual> g_cache;

void MakeKeys(const benchmark::State& state)
{
	for (Int32 k = 0; k < Int32(state.range(0)); ++k)
	{
		DataDictionaryRecord* key = dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		AddReference(key);
		static_cast<void>(SetDictionaryData(key, Int32Data(0), Int32Data(k))); // an Int32 entry only fails without memory
		g_keys.push_back(key);
	}
}

void ReleaseKeys()
{
	for (DataDictionaryRecord* key : g_keys)
		ReleaseDataDictionaryRef(key);
	g_keys.clear();
}

// Every key is cached before the run: each lookup is a hit.
void MakeCachedFactory(const benchmark::State& state)
{
	MakeKeys(state);
	Result<void*> made{nullptr, nullptr};
	factoryFactoryTable.CreateCachedFactory(made, DelegateBase(), DelegateBase(), state.range(0), nullptr);
	g_factory = made._value;
	for (const DataDictionaryRecord* key : g_keys)
		static_cast<void>(factoryFactoryTable.FindOrCreateCached(g_factory, key, reinterpret_cast<const void*>(&MakeCachedValue)));
}

void ReleaseCachedFactory(const benchmark::State&)
{
	ReleaseObjectRef(std::exchange(g_factory, nullptr));
	ReleaseKeys();
}

void MakeMutexCache(const benchmark::State& state)
{
	MakeKeys(state);
	for (const DataDictionaryRecord* key : g_keys)
		g_cache.emplace(key, CachedFactoryValue{nullptr, UInt(reinterpret_cast<uintptr_t>(key))});
}

void ClearMutexCache(const benchmark::State&)
{
	g_cache.clear();
	ReleaseKeys();
}

void CachedFactoryHits(benchmark::State& state)
{
	KeyPicker picker{UInt(state.thread_index()) * 7919 + 1};
	for (auto _ : state)
	{
		const DataDictionaryRecord* key = g_keys[size_t(picker.Next(Int32(g_keys.size())))];
		benchmark::DoNotOptimize(factoryFactoryTable.FindOrCreateCached(g_factory, key, reinterpret_cast<const void*>(&MakeCachedValue)));
	}
	state.SetItemsProcessed(state.iterations());
}

void MutexCacheHits(benchmark::State& state)
{
	KeyPicker picker{UInt(state.thread_index()) * 7919 + 1};
	for (auto _ : state)
	{
		const DataDictionaryRecord* key = g_keys[size_t(picker.Next(Int32(g_keys.size())))];
		const std::lock_guard<std::mutex> hold(g_mutex);
		benchmark::DoNotOptimize(g_cache.find(key)->second);
	}
	state.SetItemsProcessed(state.iterations());
}

void CacheArguments(benchmark::internal::Benchmark* benchmark)
{
	benchmark->ArgName("keys")->Arg(20)->Arg(100)->Arg(1000)->ThreadRange(1, 8)->UseRealTime();
}

BENCHMARK(CachedFactoryHits)->Apply(CacheArguments)->Setup(&MakeCachedFactory)->Teardown(&ReleaseCachedFactory);
BENCHMARK(MutexCacheHits)->Apply(CacheArguments)->Setup(&MakeMutexCache)->Teardown(&ClearMutexCache);

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
