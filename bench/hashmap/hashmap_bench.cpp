// HashMap against std::unordered_map (and absl::flat_hash_map and
// absl::node_hash_map when present) on insert, successful and unsuccessful
// lookup and erase, for Id and 64-bit integer keys. node_hash_map keeps each
// entry in a node of its own, as HashMap must so that nodes never move. Every map uses the same hash, so that table mechanics are compared.
// The kernel runs as the host starts it, so HashMap takes its tables and nodes
// from the kernel's allocator, as in every program built on it; the peers use
// the C heap, as they would there.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "startedkernel.h"
#include "tarvo/containerallocator.h"
#include "tarvo/hashmap.h"
#include "tarvo/id.h"
#include "tarvo/system.h"

#ifdef TARVO_BENCH_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>
#endif

namespace
{

using tarvo::Id;
using tarvo::Int;
using tarvo::UInt;

struct IdHash
{
	static UInt Hash(const Id& id) { return id.GetHashCode(); }
	size_t operator()(const Id& id) const { return size_t(Hash(id)); }
};

struct IntHash
{
	static UInt Hash(UInt k) { return tarvo::MixHashBits(k); }
	size_t operator()(UInt k) const { return size_t(Hash(k)); }
};

// Bytes requested through the system method table while a counted fill runs:
// the kernel's allocator behind a size header, which only that fill pays.
Int g_liveBytes = 0;
Int g_peakBytes = 0;
tarvo::SystemMethodTable g_kernelMethods;

void* CountingAlloc(Int size, const tarvo::SourceLocation* location)
{
	auto* block = static_cast<Int*>(g_kernelMethods.Alloc(size + 16, location));
	if (!block)
		return nullptr;
	block[0] = size;
	block[1] = 0;
	g_liveBytes += size;
	if (g_liveBytes > g_peakBytes)
		g_peakBytes = g_liveBytes;
	return block + 2;
}

void CountingFree(void* block)
{
	if (!block)
		return;
	Int* header = static_cast<Int*>(block) - 2;
	g_liveBytes -= header[0];
	g_kernelMethods.Free(header);
}

struct IdKeys
{
	std::vector<std::string> _texts;
	std::vector<Id> _present;
	std::vector<Id> _absent;

	explicit IdKeys(Int n)
	{
		for (Int i = 0; i < 2 * n; ++i)
			_texts.push_back("net.tarvo.bench.key" + std::to_string(i * 7919));
		for (Int i = 0; i < n; ++i)
		{
			_present.emplace_back(_texts[size_t(i)].c_str());
			_absent.emplace_back(_texts[size_t(n + i)].c_str());
		}
	}
};

struct IntKeys
{
	std::vector<UInt> _present;
	std::vector<UInt> _absent;

	explicit IntKeys(Int n)
	{
		UInt x = 0x9e3779b97f4a7c15ULL;
		for (Int i = 0; i < 2 * n; ++i)
		{
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			(i < n ? _present : _absent).push_back(x);
		}
	}
};

template <typename K>
const auto& Keys(Int n)
{
	using Set = std::conditional_t<std::is_same_v<K, Id>, IdKeys, IntKeys>;
	static std::unordered_map<Int, Set> cache;
	auto it = cache.find(n);
	if (it == cache.end())
		it = cache.emplace(n, Set(n)).first;
	return it->second;
}

// Adapters: one interface over the maps.
template <typename K, typename HASH>
struct TarvoMap
{
	tarvo::HashMap<K, Int, HASH> _map;
	void Insert(const K& k, Int v)
	{
		bool created = false;
		_map.FindOrInsert(k, created)._node->_value = v;
	}
	bool Contains(const K& k) const { return _map.Find(k) != nullptr; }
	void Erase(const K& k) { _map.Erase(k); }
};

// The peers, which share the standard library's interface.
template <template <typename...> class TABLE, typename K, typename HASH>
struct PeerMap
{
	TABLE<K, Int, HASH> _map;
	void Insert(const K& k, Int v) { _map.emplace(k, v); }
	bool Contains(const K& k) const { return _map.find(k) != _map.end(); }
	void Erase(const K& k) { _map.erase(k); }
};

template <typename MAP, typename K>
void Fill(MAP& map, Int n)
{
	const auto& keys = Keys<K>(n);
	for (Int i = 0; i < n; ++i)
		map.Insert(keys._present[size_t(i)], i);
}

// The peak of the bytes a fill takes through the system method table (the
// peers take none from it).
template <typename MAP, typename K>
Int CountedFillPeak(Int n)
{
	const tarvo::SystemMethodTable kernelMethods = tarvo::systemMethodTable;
	g_kernelMethods = kernelMethods;
	tarvo::systemMethodTable.Alloc = &CountingAlloc;
	tarvo::systemMethodTable.Free = &CountingFree;
	g_liveBytes = 0;
	g_peakBytes = 0;
	{
		MAP map;
		Fill<MAP, K>(map, n);
	}
	tarvo::systemMethodTable = kernelMethods;
	return g_peakBytes;
}

template <typename MAP, typename K>
void BM_Insert(benchmark::State& state)
{
	const Int n = state.range(0);
	Keys<K>(n);
	for (auto _ : state)
	{
		MAP map;
		Fill<MAP, K>(map, n);
		benchmark::DoNotOptimize(map);
	}
	state.SetItemsProcessed(state.iterations() * n);
	state.counters["peak_bytes"] = double(CountedFillPeak<MAP, K>(n));
}

template <typename MAP, typename K, bool PRESENT>
void BM_Lookup(benchmark::State& state)
{
	const Int n = state.range(0);
	MAP map;
	Fill<MAP, K>(map, n);
	const auto& keys = Keys<K>(n);
	const auto& probe = PRESENT ? keys._present : keys._absent;
	for (auto _ : state)
	{
		Int found = 0;
		for (const K& k : probe)
			found += map.Contains(k);
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <typename MAP, typename K>
void BM_Erase(benchmark::State& state)
{
	const Int n = state.range(0);
	const auto& keys = Keys<K>(n);
	for (auto _ : state)
	{
		state.PauseTiming();
		MAP map;
		Fill<MAP, K>(map, n);
		state.ResumeTiming();
		for (const K& k : keys._present)
			map.Erase(k);
		benchmark::DoNotOptimize(map);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

#define TARVO_MAP_BENCHMARKS(MAP, K)                                                                 \
	BENCHMARK(BM_Insert<MAP, K>)->RangeMultiplier(100)->Range(100, 1000000);                           \
	BENCHMARK(BM_Lookup<MAP, K, true>)->RangeMultiplier(100)->Range(100, 1000000);                     \
	BENCHMARK(BM_Lookup<MAP, K, false>)->RangeMultiplier(100)->Range(100, 1000000);                    \
	BENCHMARK(BM_Erase<MAP, K>)->RangeMultiplier(100)->Range(100, 1000000)

using TarvoIdMap = TarvoMap<Id, IdHash>;
using TarvoIntMap = TarvoMap<UInt, IntHash>;
using StdIdMap = PeerMap<std::unordered_map, Id, IdHash>;
using StdIntMap = PeerMap<std::unordered_map, UInt, IntHash>;
TARVO_MAP_BENCHMARKS(TarvoIdMap, Id);
TARVO_MAP_BENCHMARKS(StdIdMap, Id);
TARVO_MAP_BENCHMARKS(TarvoIntMap, UInt);
TARVO_MAP_BENCHMARKS(StdIntMap, UInt);
#ifdef TARVO_BENCH_HAVE_ABSL
using AbslIdMap = PeerMap<absl::flat_hash_map, Id, IdHash>;
using AbslIntMap = PeerMap<absl::flat_hash_map, UInt, IntHash>;
TARVO_MAP_BENCHMARKS(AbslIdMap, Id);
TARVO_MAP_BENCHMARKS(AbslIntMap, UInt);
using AbslNodeIdMap = PeerMap<absl::node_hash_map, Id, IdHash>;
using AbslNodeIntMap = PeerMap<absl::node_hash_map, UInt, IntHash>;
TARVO_MAP_BENCHMARKS(AbslNodeIdMap, Id);
TARVO_MAP_BENCHMARKS(AbslNodeIntMap, UInt);
#endif

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
