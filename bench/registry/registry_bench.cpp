// The kernel's Id intern table against a std::unordered_set under a mutex and
// TBB's concurrent set (when installed): 4000 distinct ids looked up twice
// each in a shuffled order, from 1 and 8 threads on one fresh table per
// iteration. Then an extension point of 1000 entries: lookups by short and
// by qualified id and a full walk, against std::map and absl::flat_hash_map
// (when installed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "implementation/extensionpoint.h"
#include "implementation/idinterntable.h"
#include "tarvo/system.h"

#ifdef TARVO_BENCH_HAVE_TBB
#include <tbb/concurrent_unordered_set.h>
#endif
#ifdef TARVO_BENCH_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

namespace
{

using tarvo::Id;
using tarvo::Int;

constexpr Int DISTINCT = 4000;
constexpr Int POINT_ENTRIES = 1000;

struct IdHash
{
	size_t operator()(const Id& id) const { return size_t(id.GetHashCode()); }
};

std::vector<std::string> MakeTexts(const char* prefix, Int count)
{
	std::vector<std::string> texts;
	for (Int i = 0; i < count; ++i)
		texts.push_back(prefix + std::to_string(i * 7919 % 100003));
	return texts;
}

// Every id twice, shuffled: half of the lookups find an id already stored.
const std::vector<Id>& LookupSequence()
{
	static const std::vector<std::string> texts = MakeTexts("net.tarvo.bench.Entity", DISTINCT);
	static const std::vector<Id> sequence = [] {
		std::vector<Id> ids;
		for (int round = 0; round < 2; ++round)
			for (const std::string& text : texts)
				ids.emplace_back(text.c_str());
		std::shuffle(ids.begin(), ids.end(), std::mt19937(42));
		return ids;
	}();
	return sequence;
}

template <typename LOOKUP>
void RunThreads(benchmark::State& state, LOOKUP&& lookup)
{
	const int threads = int(state.range(0));
	const std::vector<Id>& sequence = LookupSequence();
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
		workers.emplace_back([&, t] {
			// Each thread starts at another place, so that threads meet on equal ids.
			const size_t offset = size_t(t) * sequence.size() / size_t(threads);
			for (size_t i = 0; i < sequence.size(); ++i)
				benchmark::DoNotOptimize(lookup(sequence[(i + offset) % sequence.size()]));
		});
	for (std::thread& worker : workers)
		worker.join();
}

void BM_InternTable(benchmark::State& state)
{
	for (auto _ : state)
	{
		tarvo::IdInternTable* table = tarvo::IdInternTable::Create(tarvo::IdInternTable::START_BUCKETS);
		RunThreads(state, [&](const Id& id) { return table->FindOrInsert(id); });
		tarvo::IdInternTable::Destroy(table);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0) * Int(LookupSequence().size()));
}

void BM_MutexUnorderedSet(benchmark::State& state)
{
	for (auto _ : state)
	{
		std::unordered_set<Id, IdHash> set(tarvo::IdInternTable::START_BUCKETS);
		std::mutex lock;
		RunThreads(state, [&](const Id& id) {
			std::lock_guard guard(lock);
			return &*set.insert(id).first;
		});
	}
	state.SetItemsProcessed(state.iterations() * state.range(0) * Int(LookupSequence().size()));
}

BENCHMARK(BM_InternTable)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_MutexUnorderedSet)->Arg(1)->Arg(8)->UseRealTime();

#ifdef TARVO_BENCH_HAVE_TBB
void BM_TbbConcurrentSet(benchmark::State& state)
{
	for (auto _ : state)
	{
		tbb::concurrent_unordered_set<Id, IdHash> set(tarvo::IdInternTable::START_BUCKETS);
		RunThreads(state, [&](const Id& id) { return &*set.insert(id).first; });
	}
	state.SetItemsProcessed(state.iterations() * state.range(0) * Int(LookupSequence().size()));
}
BENCHMARK(BM_TbbConcurrentSet)->Arg(1)->Arg(8)->UseRealTime();
#endif

// The extension registry takes its memory through the system table.
void InstallMalloc()
{
	tarvo::systemMethodTable.Alloc = [](Int size, const tarvo::SourceLocation*) { return malloc(size_t(size)); };
	tarvo::systemMethodTable.Realloc = [](void* block, Int size, const tarvo::SourceLocation*) { return realloc(block, size_t(size)); };
	tarvo::systemMethodTable.Free = [](void* block) { free(block); };
	tarvo::systemMethodTable.FreeObject = [](void* object, void (*destructor)(void*)) -> Int {
		destructor(object);
		free(object);
		return 0;
	};
}

struct PointFixture
{
	PointFixture()
	{
		InstallMalloc();
		tarvo::InitExtensionPointRegistry();
		_point = tarvo::FindExtensionPoint(Id("tarvo.IoHandlers"));
		for (const std::string& text : _texts)
		{
			tarvo::AddExtension(_point, Id(text.c_str()), tarvo::Data());
			_short.emplace_back(text.c_str());
			_qualified.push_back("tarvo.IoHandlers:" + text);
		}
		for (const std::string& text : _qualified)
			_qualifiedIds.emplace_back(text.c_str());
	}

	std::vector<std::string> _texts = MakeTexts("scheme", POINT_ENTRIES);
	std::vector<std::string> _qualified;
	std::vector<Id> _short;
	std::vector<Id> _qualifiedIds;
	tarvo::ExtensionPoint* _point = nullptr;
};

PointFixture& Point()
{
	static PointFixture fixture;
	return fixture;
}

void BM_FindExtensionShort(benchmark::State& state)
{
	PointFixture& f = Point();
	for (auto _ : state)
		for (const Id& id : f._short)
			benchmark::DoNotOptimize(tarvo::FindExtension(f._point, id));
	state.SetItemsProcessed(state.iterations() * POINT_ENTRIES);
}

void BM_FindExtensionQualified(benchmark::State& state)
{
	PointFixture& f = Point();
	for (auto _ : state)
		for (const Id& id : f._qualifiedIds)
			benchmark::DoNotOptimize(tarvo::FindExtension(f._point, id));
	state.SetItemsProcessed(state.iterations() * POINT_ENTRIES);
}

void BM_ExtensionWalk(benchmark::State& state)
{
	PointFixture& f = Point();
	for (auto _ : state)
	{
		tarvo::ExtensionIterator* iterator = tarvo::CreateIterator(f._point);
		for (; tarvo::HasValue(iterator); tarvo::MoveToNext(iterator))
			benchmark::DoNotOptimize(tarvo::GetCurrent(iterator));
		tarvo::FreeIterator(iterator);
	}
	state.SetItemsProcessed(state.iterations() * POINT_ENTRIES);
}

void BM_StdMapFind(benchmark::State& state)
{
	PointFixture& f = Point();
	std::map<std::string, int> map;
	for (const std::string& text : f._texts)
		map.emplace(text, 1);
	for (auto _ : state)
		for (const std::string& text : f._texts)
			benchmark::DoNotOptimize(map.find(text));
	state.SetItemsProcessed(state.iterations() * POINT_ENTRIES);
}

void BM_StdMapWalk(benchmark::State& state)
{
	PointFixture& f = Point();
	std::map<std::string, int> map;
	for (const std::string& text : f._texts)
		map.emplace(text, 1);
	for (auto _ : state)
		for (const auto& entry : map)
			benchmark::DoNotOptimize(&entry.second);
	state.SetItemsProcessed(state.iterations() * POINT_ENTRIES);
}

BENCHMARK(BM_FindExtensionShort);
BENCHMARK(BM_FindExtensionQualified);
BENCHMARK(BM_ExtensionWalk);
BENCHMARK(BM_StdMapFind);
BENCHMARK(BM_StdMapWalk);

#ifdef TARVO_BENCH_HAVE_ABSL
void BM_AbslFind(benchmark::State& state)
{
	PointFixture& f = Point();
	absl::flat_hash_map<std::string, int> map;
	for (const std::string& text : f._texts)
		map.emplace(text, 1);
	for (auto _ : state)
		for (const std::string& text : f._texts)
			benchmark::DoNotOptimize(map.find(text));
	state.SetItemsProcessed(state.iterations() * POINT_ENTRIES);
}
BENCHMARK(BM_AbslFind);
#endif

} // namespace
