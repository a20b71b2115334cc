// BurstTrieMap as the cache stream's set of missing byte ranges, against
// std::map<uint64_t, uint64_t> used as an interval set (and
// boost::icl::interval_set when present): one range [0, L - 1], then every
// 1024-byte chunk removed in sequential, random or reverse order; and floor
// queries on a set with every other chunk removed. Every peer replays the same
// steps, and the results are checked against each other before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "tarvo/bursttriemap.h"
#include "tarvo/system.h"

#ifdef TARVO_BENCH_HAVE_BOOST_ICL
#include <boost/icl/interval_set.hpp>
#endif

namespace
{

using tarvo::Int;
using tarvo::UInt;

constexpr UInt CHUNK = 1024;
constexpr Int CHUNK_COUNT = 1000000;
constexpr Int QUERY_COUNT = 1000000;

void* MallocAlloc(Int size, const tarvo::SourceLocation*)
{
	return malloc(size_t(size));
}

void MallocFree(void* block)
{
	free(block);
}

// std::map, on which every peer runs, takes its nodes from malloc too.
const bool g_tableFilled = [] {
	tarvo::systemMethodTable.Alloc = &MallocAlloc;
	tarvo::systemMethodTable.Free = &MallocFree;
	return true;
}();

// A digest of a range set: number of ranges and a mix of their bounds.
struct Digest
{
	UInt _count = 0;
	UInt _mix = 0;

	void Add(UInt first, UInt last)
	{
		++_count;
		_mix = (_mix ^ first) * 0x100000001b3 + last;
	}
	bool operator==(const Digest&) const = default;
};

class TrieSet
{
public:
	void Add(UInt first, UInt last) { Check(tarvo::AddRange(_map, first, last)); }
	void Remove(UInt first, UInt last) { Check(tarvo::RemoveRange(_map, first, last)); }
	UInt Floor(UInt key)
	{
		const tarvo::BurstTrieMap::Iterator it = _map.FindFloor(key);
		return it.IsEnd() ? ~UInt(0) : it.GetKey();
	}
	Digest GetDigest()
	{
		Digest digest;
		for (auto it = _map.Begin(); !it.IsEnd(); it = _map.Next(it))
			digest.Add(it.GetKey(), it.GetValue());
		return digest;
	}

private:
	static void Check(bool done)
	{
		if (!done)
			abort();
	}

	tarvo::BurstTrieMap _map;
};

// first -> last, disjoint and non-touching, as a plain ordered map keeps them.
class StdMapSet
{
public:
	void Add(UInt first, UInt last)
	{
		auto it = _map.upper_bound(first);
		if (it != _map.begin() && (first == 0 || std::prev(it)->second >= first - 1))
			--it;
		else
			it = _map.emplace_hint(it, first, last);
		it->second = std::max(it->second, last);
		auto next = std::next(it);
		while (next != _map.end() && next->first <= it->second + 1)
		{
			it->second = std::max(it->second, next->second);
			next = _map.erase(next);
		}
	}

	void Remove(UInt first, UInt last)
	{
		auto it = _map.upper_bound(first);
		if (it != _map.begin())
		{
			auto floor = std::prev(it);
			if (floor->first < first && floor->second >= first)
			{
				const UInt floorLast = floor->second;
				floor->second = first - 1;
				if (floorLast > last)
				{
					_map.emplace_hint(it, last + 1, floorLast);
					return;
				}
			}
			else if (floor->first == first)
				it = floor;
		}
		while (it != _map.end() && it->first <= last)
		{
			if (it->second > last)
			{
				auto node = _map.extract(it++);
				node.key() = last + 1;
				_map.insert(it, std::move(node));
				return;
			}
			it = _map.erase(it);
		}
	}

	UInt Floor(UInt key)
	{
		auto it = _map.upper_bound(key);
		return it == _map.begin() ? ~UInt(0) : std::prev(it)->first;
	}

	Digest GetDigest()
	{
		Digest digest;
		for (const auto& [first, last] : _map)
			digest.Add(first, last);
		return digest;
	}

private:
	std::map<UInt, UInt> _map;
};

#ifdef TARVO_BENCH_HAVE_BOOST_ICL
class IclSet
{
public:
	using Interval = boost::icl::closed_interval<UInt>;

	void Add(UInt first, UInt last) { _set += Interval(first, last); }
	void Remove(UInt first, UInt last) { _set -= Interval(first, last); }
	UInt Floor(UInt key)
	{
		auto it = _set.upper_bound(Interval(key, key));
		return it == _set.begin() ? ~UInt(0) : std::prev(it)->lower();
	}
	Digest GetDigest()
	{
		Digest digest;
		for (const auto& interval : _set)
			digest.Add(interval.lower(), interval.upper());
		return digest;
	}

private:
	boost::icl::interval_set<UInt, std::less, Interval> _set;
};
#endif

enum ORDER : Int
{
	SEQUENTIAL,
	RANDOM,
	REVERSE,
};

const std::vector<UInt>& ChunkOrder(Int order)
{
	static const std::vector<std::vector<UInt>> orders = [] {
		std::vector<UInt> sequential(CHUNK_COUNT);
		for (Int i = 0; i < CHUNK_COUNT; ++i)
			sequential[size_t(i)] = UInt(i);
		std::vector<UInt> shuffled = sequential;
		std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(52));
		return std::vector<std::vector<UInt>>{sequential, shuffled, std::vector<UInt>(sequential.rbegin(), sequential.rend())};
	}();
	return orders[size_t(order)];
}

const std::vector<UInt>& QueryKeys()
{
	static const std::vector<UInt> keys = [] {
		std::vector<UInt> result(QUERY_COUNT);
		std::mt19937_64 random(0x121);
		for (UInt& key : result)
			key = random() % (UInt(CHUNK_COUNT) * CHUNK);
		return result;
	}();
	return keys;
}

// The replay, stopping after `steps` chunks; the digest of the set and of
// the floors met on the way.
template <typename SET>
Digest Replay(SET& set, Int order, Int steps)
{
	set.Add(0, UInt(CHUNK_COUNT) * CHUNK - 1);
	const std::vector<UInt>& chunks = ChunkOrder(order);
	for (Int i = 0; i < steps; ++i)
		set.Remove(chunks[size_t(i)] * CHUNK, chunks[size_t(i)] * CHUNK + CHUNK - 1);
	return set.GetDigest();
}

// Every other chunk missing, as a half-read file leaves it.
template <typename SET>
void FillAlternate(SET& set)
{
	set.Add(0, UInt(CHUNK_COUNT) * CHUNK - 1);
	for (Int chunk = 0; chunk < CHUNK_COUNT; chunk += 2)
		set.Remove(UInt(chunk) * CHUNK, UInt(chunk) * CHUNK + CHUNK - 1);
}

template <typename SET>
UInt SumOfFloors(SET& set)
{
	UInt sum = 0;
	for (UInt key : QueryKeys())
		sum += set.Floor(key);
	return sum;
}

template <typename SET>
std::vector<Digest> Results()
{
	std::vector<Digest> results;
	for (Int order : {SEQUENTIAL, RANDOM, REVERSE})
	{
		SET half;
		results.push_back(Replay(half, order, CHUNK_COUNT / 2));
		SET whole;
		results.push_back(Replay(whole, order, CHUNK_COUNT));
	}
	SET alternate;
	FillAlternate(alternate);
	results.push_back(alternate.GetDigest());
	results.push_back(Digest{SumOfFloors(alternate), 0});
	return results;
}

// The peers must agree before any time is taken.
const bool g_resultsAgree = [] {
	const std::vector<Digest> expected = Results<StdMapSet>();
	bool agree = Results<TrieSet>() == expected;
#ifdef TARVO_BENCH_HAVE_BOOST_ICL
	agree = agree && Results<IclSet>() == expected;
#endif
	std::printf("BurstTrieMap range replays: %s\n", agree ? "the peers agree" : "RESULTS DIFFER");
	if (!agree)
		abort();
	return agree;
}();

template <typename SET>
void BM_Replay(benchmark::State& state)
{
	const Int order = Int(state.range(0));
	for (auto _ : state)
	{
		SET set;
		benchmark::DoNotOptimize(Replay(set, order, CHUNK_COUNT));
	}
	state.SetItemsProcessed(state.iterations() * CHUNK_COUNT);
}

template <typename SET>
void BM_Floor(benchmark::State& state)
{
	SET set;
	FillAlternate(set);
	for (auto _ : state)
		benchmark::DoNotOptimize(SumOfFloors(set));
	state.SetItemsProcessed(state.iterations() * QUERY_COUNT);
}

#define TARVO_RANGE_SET_BENCHMARKS(SET)                                                                         \
	BENCHMARK(BM_Replay<SET>)->ArgName("order")->Arg(SEQUENTIAL)->Arg(RANDOM)->Arg(REVERSE)->Unit(benchmark::kMillisecond); \
	BENCHMARK(BM_Floor<SET>)->Unit(benchmark::kMillisecond)

TARVO_RANGE_SET_BENCHMARKS(TrieSet);
TARVO_RANGE_SET_BENCHMARKS(StdMapSet);
#ifdef TARVO_BENCH_HAVE_BOOST_ICL
TARVO_RANGE_SET_BENCHMARKS(IclSet);
#endif

} // namespace
