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
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/idinterntable.h"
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

// Gives the standard and TBB sets the hash code the Id itself supplies, so they do not hash the
// text by a method of their own.
struct IdHash
{
	size_t operator()(const Id& id) const { return size_t(id.GetHashCode()); }
};

std::vector<std::string> MakeTexts(const char* prefix, Int count)
{
	std::vector<std::string> texts;
	// 100003 is prime and does not divide 7919, so the numbers are distinct for any count up to
	// 100003, yet not in rising order: i = 1 gives 7919, 12 gives 95028 and 13 wraps to 2944.
	for (Int i = 0; i < count; ++i)
		texts.push_back(prefix + std::to_string(i * 7919 % 100003));
	return texts;
}

// Every id twice, shuffled: half of the lookups find an id already stored.
const std::vector<Id>& LookupSequence()
{
	// Constructed before sequence and therefore destroyed after it, so the texts outlive the ids
	// made from them.
	static const std::vector<std::string> texts = MakeTexts("net.tarvo.bench.Entity", DISTINCT);
	static const std::vector<Id> sequence = [] {
		std::vector<Id> ids;
		for (int round = 0; round < 2; ++round)
			for (const std::string& text : texts)
				ids.emplace_back(text.c_str());
		// The fixed seed gives every table and every run the same order of 8000 lookups.
		std::shuffle(ids.begin(), ids.end(), std::mt19937(42));
		return ids;
	}();
	return sequence;
}

// Benchmark threads start and end the loop together; each iteration works
// on a fresh table of its own, made by thread 0 before the loop.
constexpr Int ROUNDS = 100;

// Each thread uses one table per iteration, so the iteration count must not exceed ROUNDS, or the
// index runs past the vector; the registrations pass Iterations(ROUNDS) for this reason. Threads
// do not wait for each other between rounds, only at the start and end of the loop.
template <typename TABLE, typename MAKE, typename LOOKUP, typename DESTROY>
void RunRounds(benchmark::State& state, std::vector<TABLE>& tables, MAKE&& make, LOOKUP&& lookup, DESTROY&& destroy)
{
	const std::vector<Id>& sequence = LookupSequence();
	if (state.thread_index() == 0)
		for (Int i = 0; i < ROUNDS; ++i)
			tables.push_back(make());
	// Each thread starts at another place, so that threads meet on equal ids.
	const size_t offset = size_t(state.thread_index()) * sequence.size() / size_t(state.threads());
	Int round = 0;
	for (auto _ : state)
	{
		TABLE& table = tables[size_t(round++)];
		// The index wraps, so each thread still visits the whole sequence once. With 8 threads,
		// thread 3 begins at 3 * 8000 / 8 = 3000, runs to 7999 and goes on from 0 to 2999.
		for (size_t i = 0; i < sequence.size(); ++i)
			benchmark::DoNotOptimize(lookup(table, sequence[(i + offset) % sequence.size()]));
	}
	// Each thread reports its own lookups and the library adds them up: 8 threads with 100
	// iterations of 8000 make 6,400,000.
	state.SetItemsProcessed(state.iterations() * Int(sequence.size()));
	if (state.thread_index() == 0)
	{
		for (TABLE& table : tables)
			destroy(table);
		// The vector is static in the caller and survives into the next run. Without clearing,
		// that run would index the destroyed tables at the front.
		tables.clear();
	}
}

void BM_InternTable(benchmark::State& state)
{
	// Static, because every benchmark thread calls this function and all must see the vector that
	// thread 0 fills.
	static std::vector<tarvo::IdInternTable*> tables;
	RunRounds(
		state, tables, [] { return tarvo::IdInternTable::Create(tarvo::IdInternTable::START_BUCKETS); },
		[](tarvo::IdInternTable* table, const Id& id) { return table->FindOrInsert(id); },
		[](tarvo::IdInternTable* table) { tarvo::IdInternTable::Destroy(table); });
}

struct LockedSet
{
	std::unordered_set<Id, IdHash> _set{size_t(tarvo::IdInternTable::START_BUCKETS)};
	std::mutex _lock;
};

void BM_MutexUnorderedSet(benchmark::State& state)
{
	// Held by pointer because a std::mutex cannot be moved, while a growing vector has to move its
	// elements.
	static std::vector<std::unique_ptr<LockedSet>> tables;
	RunRounds(
		state, tables, [] { return std::make_unique<LockedSet>(); },
		[](std::unique_ptr<LockedSet>& table, const Id& id) {
			std::lock_guard guard(table->_lock);
			// insert leaves an equal id in place and returns it, which makes this a
			// find-or-insert. The address stays valid after the lock is released, since a rehash
			// does not move the elements of an unordered_set.
			return &*table->_set.insert(id).first;
		},
		[](std::unique_ptr<LockedSet>& table) { table.reset(); });
}

BENCHMARK(BM_InternTable)->Threads(1)->Threads(8)->Iterations(ROUNDS)->UseRealTime();
BENCHMARK(BM_MutexUnorderedSet)->Threads(1)->Threads(8)->Iterations(ROUNDS)->UseRealTime();

#ifdef TARVO_BENCH_HAVE_TBB
void BM_TbbConcurrentSet(benchmark::State& state)
{
	using Set = tbb::concurrent_unordered_set<Id, IdHash>;
	static std::vector<std::unique_ptr<Set>> tables;
	RunRounds(
		state, tables, [] { return std::make_unique<Set>(size_t(tarvo::IdInternTable::START_BUCKETS)); },
		[](std::unique_ptr<Set>& table, const Id& id) { return &*table->insert(id).first; },
		[](std::unique_ptr<Set>& table) { table.reset(); });
}
BENCHMARK(BM_TbbConcurrentSet)->Threads(1)->Threads(8)->Iterations(ROUNDS)->UseRealTime();
#endif

// The extension registry takes its memory through the system table.
void InstallMalloc()
{
	tarvo::systemMethodTable.Alloc = [](Int size, const tarvo::SourceLocation*) { return malloc(size_t(size)); };
	tarvo::systemMethodTable.Realloc = [](void* block, Int size, const tarvo::SourceLocation*) { return realloc(block, size_t(size)); };
	tarvo::systemMethodTable.Free = [](void* block) { free(block); };
	// The return type is spelled out because a bare 0 would make the lambda return int, and
	// conversion to a function pointer needs the exact type.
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
		// The memory functions go in before the registry is initialized, and the point is looked
		// up only after that, since the loop adds the extensions to it.
		InstallMalloc();
		tarvo::InitExtensionPointRegistry();
		_point = tarvo::FindExtensionPoint(Id("tarvo.IoHandlers"));
		for (const std::string& text : _texts)
		{
			tarvo::AddExtension(_point, Id(text.c_str()), tarvo::Data());
			_short.emplace_back(text.c_str());
			_qualified.push_back("tarvo.IoHandlers:" + text);
		}
		// A second pass, made once _qualified has stopped growing and its strings no longer move.
		// An entry reads like tarvo.IoHandlers:scheme7919.
		for (const std::string& text : _qualified)
			_qualifiedIds.emplace_back(text.c_str());
	}

	// Filled by its initializer before the constructor body runs, which loops over it.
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
	// The first call builds the fixture, so it has to stay ahead of the timed loop.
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
		// Creating and freeing the iterator is part of each measured walk.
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
	// Filled before timing from the same texts as the extension point, so every find is a hit and
	// costs about ten string comparisons among 1000 keys.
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
	// Visits the entries in sorted key order and takes only the address of each value, so the cost
	// is that of stepping from node to node.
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
	// Keyed by the same strings as the std::map, so the two differ in the container and not in the
	// lookups.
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
