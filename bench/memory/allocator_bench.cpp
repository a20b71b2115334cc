// The slot allocator against glibc malloc, mimalloc, jemalloc and tcmalloc.
// mimalloc and tcmalloc are opened with dlopen(RTLD_LOCAL) and called through
// their own entry points, so neither replaces the process's malloc; a peer
// whose library is not installed is skipped. jemalloc's TLS cannot be placed
// by a dlopen: it runs in an executable of its own, built from this file
// against it, where it serves malloc. Large blocks run through the slot
// allocator with the large-block cache on and off, and through glibc behind
// a cache of the same design under a plain mutex.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "alternatingrounds.h"
#include "memory/allocationentry.h"
#include "memory/largeblockcache.h"
#include "memory/memoryglobals.h"
#include "memory/memoryhooks.h"
#include "memory/queuedlock.h"
#include "memory/threadallocator.h"

namespace
{

using tarvo::Bool;
using tarvo::Int;

struct Peer
{
	const char* name;
	void* (*alloc)(size_t size);
	void (*free)(void* block);
};

// The slot allocator as the front end reaches it: the thread's allocator
// for a request, the global one for a free.
void* SlotAlloc(size_t size)
{
	return tarvo::AllocateBlock(Int(size), false, nullptr);
}

void SlotFree(void* block)
{
	tarvo::FreeBlock(block);
}

Bool IsSlot(const Peer& peer)
{
	return peer.alloc == &SlotAlloc && peer.free == &SlotFree;
}

void* GlibcAlloc(size_t size)
{
	return malloc(size);
}

void GlibcFree(void* block)
{
	free(block);
}

#ifdef TARVO_BENCH_PROCESS_ALLOCATOR
// Built against an allocator that serves malloc itself (jemalloc, whose TLS
// a dlopen cannot place): malloc is the one peer, under that allocator's name.
std::vector<Peer> LoadPeers()
{
	return {{TARVO_BENCH_PROCESS_ALLOCATOR, &GlibcAlloc, &GlibcFree}};
}
#else
void* (*mimallocAlloc)(size_t) = nullptr;
void (*mimallocFree)(void*) = nullptr;
void* (*tcmallocAlloc)(size_t) = nullptr;
void (*tcmallocFree)(void*) = nullptr;

void* Symbol(void* library, const char* name)
{
	return library ? dlsym(library, name) : nullptr;
}

// A peer that cannot be opened (not installed) is named and skipped.
void* Open(const char* file)
{
	void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
	if (!library)
		fprintf(stderr, "Skipped allocator peer: %s\n", dlerror());
	return library;
}

std::vector<Peer> LoadPeers()
{
	std::vector<Peer> peers{{"slot", &SlotAlloc, &SlotFree}, {"glibc", &GlibcAlloc, &GlibcFree}};
	void* mimalloc = Open("libmimalloc.so.2");
	mimallocAlloc = reinterpret_cast<void* (*)(size_t)>(Symbol(mimalloc, "mi_malloc"));
	mimallocFree = reinterpret_cast<void (*)(void*)>(Symbol(mimalloc, "mi_free"));
	if (mimallocAlloc && mimallocFree)
		peers.push_back({"mimalloc", mimallocAlloc, mimallocFree});
	void* tcmalloc = Open("libtcmalloc.so.4");
	tcmallocAlloc = reinterpret_cast<void* (*)(size_t)>(Symbol(tcmalloc, "tc_malloc"));
	tcmallocFree = reinterpret_cast<void (*)(void*)>(Symbol(tcmalloc, "tc_free"));
	if (tcmallocAlloc && tcmallocFree)
		peers.push_back({"tcmalloc", tcmallocAlloc, tcmallocFree});
	return peers;
}
#endif

// About 70 % of 8-128 bytes, 25 % up to 4 KiB, 5 % up to 64 KiB; or only
// requests up to 1 KiB.
std::vector<size_t> MakeSizes(size_t count, bool smallOnly, unsigned seed)
{
	std::mt19937 random(seed);
	std::vector<size_t> sizes(count);
	for (size_t& size : sizes)
	{
		const unsigned roll = random() % 100;
		if (smallOnly)
			size = roll < 70 ? 8 + random() % 121 : 129 + random() % 896;
		else if (roll < 70)
			size = 8 + random() % 121;
		else if (roll < 95)
			size = 129 + random() % 3968;
		else
			size = 4097 + random() % 61440;
	}
	return sizes;
}

// Resident bytes now, from /proc/self/statm.
double ResidentMegabytes()
{
	FILE* file = fopen("/proc/self/statm", "re");
	if (!file)
		return 0;
	long pages = 0;
	long resident = 0;
	const int read = fscanf(file, "%ld %ld", &pages, &resident);
	fclose(file);
	return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

constexpr size_t OPERATIONS = 1 << 16;
constexpr size_t WINDOW = 4096;

void TouchAndKeep(void* block, size_t size)
{
	static_cast<char*>(block)[0] = char(size);
	benchmark::DoNotOptimize(block);
}

// Random replacement inside a window of live blocks: the same sizes and
// victims on every pass, the window kept between passes.
class RandomReplacement
{
public:
	RandomReplacement(const Peer& peer, bool smallOnly) : _peer(peer), _sizes(MakeSizes(OPERATIONS, smallOnly, 7)), _victims(OPERATIONS)
	{
		std::mt19937 random(11);
		for (size_t& victim : _victims)
			victim = random() % WINDOW;
	}
	RandomReplacement(const RandomReplacement&) = delete;
	RandomReplacement& operator=(const RandomReplacement&) = delete;
	~RandomReplacement()
	{
		for (void* block : _live)
			if (block)
				_peer.free(block);
	}

	void Pass()
	{
		for (size_t i = 0; i < OPERATIONS; ++i)
		{
			void*& slot = _live[_victims[i]];
			if (slot)
				_peer.free(slot);
			slot = _peer.alloc(_sizes[i]);
			TouchAndKeep(slot, _sizes[i]);
		}
	}

private:
	const Peer& _peer;
	const std::vector<size_t> _sizes;
	std::vector<size_t> _victims;
	std::vector<void*> _live = std::vector<void*>(WINDOW, nullptr);
};

void RandomChurn(benchmark::State& state, const Peer& peer, bool smallOnly)
{
	RandomReplacement churn(peer, smallOnly);
	const double baseline = ResidentMegabytes();
	double peak = 0;
	for (auto _ : state)
	{
		churn.Pass();
		peak = std::max(peak, ResidentMegabytes() - baseline);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(OPERATIONS));
	state.counters["rss_mb"] = peak;
}

// The slot allocator and a peer in alternating passes within one run: the
// host's load then weighs on both alike, and their ratio holds while it moves.
void RandomChurnInTurns(benchmark::State& state, const Peer& slot, const Peer& peer, bool smallOnly)
{
	RandomReplacement ours(slot, smallOnly);
	RandomReplacement theirs(peer, smallOnly);
	// A pass of each untimed first: the windows filled, the containers made.
	ours.Pass();
	theirs.Pass();
	const auto [slotTime, peerTime] = tarvo::bench::TimeInAlternatingRounds(
		state, [&] { ours.Pass(); }, [&] { theirs.Pass(); }, "slot", peer.name);
	state.counters["ratio"] = slotTime / peerTime;
}

// Batches allocated and freed last first.
void LifoChurn(benchmark::State& state, const Peer& peer, bool smallOnly)
{
	const std::vector<size_t> sizes = MakeSizes(OPERATIONS, smallOnly, 5);
	std::vector<void*> batch(256);
	const double baseline = ResidentMegabytes();
	double peak = 0;
	for (auto _ : state)
	{
		for (size_t i = 0; i < OPERATIONS; i += batch.size())
		{
			for (size_t j = 0; j < batch.size(); ++j)
			{
				batch[j] = peer.alloc(sizes[i + j]);
				TouchAndKeep(batch[j], sizes[i + j]);
			}
			for (size_t j = batch.size(); j-- > 0;)
				peer.free(batch[j]);
		}
		peak = std::max(peak, ResidentMegabytes() - baseline);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(OPERATIONS));
	state.counters["rss_mb"] = peak;
}

// One block taken and given back at a time beside live ones, as a loop's
// temporary is: the size's free list holds a single block each time. The
// live blocks outnumber what earlier cases can have left free in the size,
// so the temporary always comes from a container of its own.
void OneTemporary(benchmark::State& state, const Peer& peer)
{
	std::vector<void*> live(100000);
	for (void*& block : live)
		block = peer.alloc(64);
	for (auto _ : state)
	{
		for (size_t i = 0; i < OPERATIONS; ++i)
		{
			void* temporary = peer.alloc(64);
			TouchAndKeep(temporary, 64);
			peer.free(temporary);
		}
	}
	for (void* block : live)
		peer.free(block);
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(OPERATIONS));
}

// Each thread replaces a random block of its window per step and hands a
// quarter of the old blocks to another thread to free.
struct Handoff
{
	std::mutex mutex;
	std::vector<void*> blocks;
};

Handoff handoffs[8];

void CrossThreadChurn(benchmark::State& state, const Peer& peer)
{
	const int self = state.thread_index();
	const int threads = state.threads();
	const std::vector<size_t> sizes = MakeSizes(OPERATIONS, false, unsigned(self + 1));
	std::mt19937 random(unsigned(self * 17 + 3));
	std::vector<void*> live(1024, nullptr);
	std::vector<void*> incoming;
	const double baseline = ResidentMegabytes();
	double peak = 0;
	for (auto _ : state)
	{
		for (size_t i = 0; i < OPERATIONS; ++i)
		{
			void*& slot = live[random() % live.size()];
			if (slot)
			{
				if (threads > 1 && random() % 4 == 0)
				{
					Handoff& target = handoffs[(self + 1 + random() % (threads - 1)) % threads];
					std::lock_guard<std::mutex> guard(target.mutex);
					target.blocks.push_back(slot);
				}
				else
					peer.free(slot);
			}
			slot = peer.alloc(sizes[i]);
			TouchAndKeep(slot, sizes[i]);
			if (i % 256 == 0)
			{
				{
					std::lock_guard<std::mutex> guard(handoffs[self].mutex);
					incoming.swap(handoffs[self].blocks);
				}
				for (void* block : incoming)
					peer.free(block);
				incoming.clear();
			}
		}
		peak = std::max(peak, ResidentMegabytes() - baseline);
	}
	for (void*& block : live)
		if (block)
			peer.free(block);
	{
		std::lock_guard<std::mutex> guard(handoffs[self].mutex);
		incoming.swap(handoffs[self].blocks);
	}
	for (void* block : incoming)
		peer.free(block);
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(OPERATIONS));
	if (self == 0)
		state.counters["rss_mb"] = peak;
	// A worker that ends hands its containers to the global allocator.
	if (IsSlot(peer))
		tarvo::ReleaseThreadAllocator(tarvo::CurrentThreadAllocator());
}

constexpr size_t PAGE_BYTES = 4096;
constexpr size_t KIB = 1024;
constexpr size_t MIB = 1024 * KIB;
// Reading the resident size costs microseconds: sampled once per so many bytes touched.
constexpr size_t RESIDENT_SAMPLE_BYTES = 1024 * MIB;

struct LargeBlockSize
{
	const char* name;
	size_t bytes;
};

// 64 MiB lies above glibc's largest map threshold (32 MiB).
constexpr LargeBlockSize LARGE_BLOCK_SIZES[] = {
	{"64KiB", 64 * KIB}, {"256KiB", 256 * KIB}, {"1MiB", MIB}, {"8MiB", 8 * MIB}, {"64MiB", 64 * MIB}};

// glibc behind one process-wide cache of freed blocks under a plain mutex,
// with the large-block cache's rules (256 entries, the smallest block of at
// most twice the request, the later one on a tie): the same design with
// another lock, so that its rows show what the one lock itself costs.
struct MutexLargeBlockCache
{
	static constexpr size_t CAPACITY = 256;
	std::mutex mutex;
	size_t count = 0;
	std::pair<void*, size_t> entries[CAPACITY];
};

MutexLargeBlockCache mutexCache;

void* MutexCacheAlloc(size_t size)
{
	{
		std::lock_guard<std::mutex> guard(mutexCache.mutex);
		size_t found = MutexLargeBlockCache::CAPACITY;
		for (size_t i = 0; i < mutexCache.count; ++i)
		{
			const size_t blockSize = mutexCache.entries[i].second;
			if (blockSize >= size && size >= blockSize / 2 &&
				(found == MutexLargeBlockCache::CAPACITY || blockSize <= mutexCache.entries[found].second))
				found = i;
		}
		if (found != MutexLargeBlockCache::CAPACITY)
		{
			void* block = mutexCache.entries[found].first;
			std::copy(mutexCache.entries + found + 1, mutexCache.entries + mutexCache.count, mutexCache.entries + found);
			--mutexCache.count;
			return block;
		}
	}
	return malloc(size);
}

void MutexCacheFree(void* block)
{
	const size_t size = malloc_usable_size(block);
	{
		std::lock_guard<std::mutex> guard(mutexCache.mutex);
		if (mutexCache.count < MutexLargeBlockCache::CAPACITY)
		{
			mutexCache.entries[mutexCache.count++] = {block, size};
			return;
		}
	}
	free(block);
}

void EmptyMutexCache()
{
	std::lock_guard<std::mutex> guard(mutexCache.mutex);
	for (size_t i = 0; i < mutexCache.count; ++i)
		free(mutexCache.entries[i].first);
	mutexCache.count = 0;
}

// As the configuration sets g_memoryLargeBlockCache.
void SetLargeBlockCache(bool on)
{
	std::atomic_ref<tarvo::Bool>(tarvo::g_memoryLargeBlockCache).store(on);
}

// The run that thread 0 last started: {registration, thread count}, and the
// resident size when it started with an empty cache.
std::pair<int, int> lastLargeBlockRun{-1, 0};
double largeBlockBaseline = 0;

// The request slots of the benchmark's threads, as the thread records of the
// workers they stand for would offer them: a free queues without waiting.
constexpr int MAX_THREADS = 8;
constexpr int REQUEST_SLOTS = 12;
tarvo::QueuedRequest requestSlots[MAX_THREADS][REQUEST_SLOTS];
thread_local tarvo::QueuedRequest* ownRequestSlots = nullptr;

tarvo::QueuedRequest* TakeOwnRequestSlot()
{
	if (ownRequestSlots)
		for (int i = 0; i < REQUEST_SLOTS; ++i)
			if (ownRequestSlots[i].IsFree())
				return &ownRequestSlots[i];
	return nullptr;
}

// As a record that ends: waits until the requests queued in its slots have run.
void EndOwnRequestSlots()
{
	for (int i = 0; i < REQUEST_SLOTS; ++i)
		while (!ownRequestSlots[i].IsFree())
			sched_yield();
	ownRequestSlots = nullptr;
}

// A block allocated and written once per page.
char* TakeAndTouch(const Peer& peer, size_t size)
{
	auto* block = static_cast<char*>(peer.alloc(size));
	for (size_t offset = 0; offset < size; offset += PAGE_BYTES)
		block[offset] = char(offset >> 12);
	benchmark::DoNotOptimize(block);
	return block;
}

// One block allocated, written once per page and freed, round after round.
// Warm-up and repetitions of a run keep the blocks the cache holds.
void LargeBlockChurn(benchmark::State& state, int run, const Peer& peer, size_t size, bool cache)
{
	if (IsSlot(peer))
		SetLargeBlockCache(cache);
	ownRequestSlots = requestSlots[state.thread_index()];
	const bool sampling = state.thread_index() == 0;
	if (sampling && lastLargeBlockRun != std::pair<int, int>{run, state.threads()})
	{
		lastLargeBlockRun = {run, state.threads()};
		tarvo::TrimLargeBlockCache(true);
		EmptyMutexCache();
		largeBlockBaseline = ResidentMegabytes();
	}
	const size_t sampleRounds = std::max<size_t>(1, RESIDENT_SAMPLE_BYTES / size);
	double peak = 0;
	size_t round = 0;
	for (auto _ : state)
	{
		char* block = TakeAndTouch(peer, size);
		if (sampling && round++ % sampleRounds == 0)
			peak = std::max(peak, ResidentMegabytes() - largeBlockBaseline);
		peer.free(block);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
	if (sampling)
		state.counters["rss_mb"] = peak;
	EndOwnRequestSlots();
	if (IsSlot(peer))
		tarvo::ReleaseThreadAllocator(tarvo::CurrentThreadAllocator());
}

// The slot allocator with the cache on and a peer, one thread, in passes of
// 64 MiB of blocks alternating within one run.
void LargeBlockChurnInTurns(benchmark::State& state, const Peer& slot, const Peer& peer, size_t size)
{
	SetLargeBlockCache(true);
	ownRequestSlots = requestSlots[0];
	const auto pass = [size](const Peer& allocator) {
		for (size_t bytes = 0; bytes < 64 * MIB; bytes += size)
			allocator.free(TakeAndTouch(allocator, size));
	};
	pass(slot);
	pass(peer);
	const auto [slotTime, peerTime] = tarvo::bench::TimeInAlternatingRounds(
		state, [&] { pass(slot); }, [&] { pass(peer); }, "slot", peer.name);
	state.counters["ratio"] = slotTime / peerTime;
	EndOwnRequestSlots();
	tarvo::ReleaseThreadAllocator(tarvo::CurrentThreadAllocator());
}

void RegisterLargeBlockChurn(const std::vector<Peer>& peers)
{
	for (const LargeBlockSize& size : LARGE_BLOCK_SIZES)
		if (size.bytes <= MIB && peers.size() > 1 && IsSlot(peers[0]) && std::string(peers[1].name) == "glibc")
		{
			const Peer slot = peers[0];
			const Peer glibc = peers[1];
			const size_t bytes = size.bytes;
			benchmark::RegisterBenchmark((std::string("LargeBlockChurnInTurns/") + size.name + "/glibc").c_str(),
				[slot, glibc, bytes](benchmark::State& s) { LargeBlockChurnInTurns(s, slot, glibc, bytes); })
				->Iterations(50)
				->UseRealTime();
		}

	std::vector<Peer> largePeers = peers;
	if (peers.size() > 1 && std::string(peers[1].name) == "glibc")
		largePeers.push_back({"mutexcache", &MutexCacheAlloc, &MutexCacheFree});
	int run = 0;
	for (const LargeBlockSize& size : LARGE_BLOCK_SIZES)
		for (const Peer& peer : largePeers)
			for (bool cache : {true, false})
			{
				if (!cache && !IsSlot(peer))
					continue;
				const char* variant = !IsSlot(peer) ? "" : cache ? "-cache" : "-nocache";
				const std::string name = std::string("LargeBlockChurn/") + size.name + "/" + peer.name + variant;
				const size_t bytes = size.bytes;
				++run;
				auto body = [run, peer, bytes, cache](benchmark::State& s) { LargeBlockChurn(s, run, peer, bytes, cache); };
				benchmark::RegisterBenchmark(name.c_str(), body)
					->Threads(1)
					->Threads(4)
					->MinWarmUpTime(0.2)
					->MinTime(1.0)
					->UseRealTime();
			}
}

// The memory set-up of the model "release", on the thread that runs the
// static initialisers: the main thread. The benchmark's threads stand for
// the thread system's own workers, each with its own bound allocator.
const bool memoryReady = [] {
	tarvo::memoryServiceHooks.IsForeignThread = [] { return false; };
	tarvo::memoryServiceHooks.TakeRequestSlot = &TakeOwnRequestSlot;
	return tarvo::InitMemoryGlobals(false, false);
}();

const int registered = [] {
	if (!memoryReady)
		return 0;
	// About 10^7 operations per single-thread workload.
	constexpr int ITERATIONS = 10000000 / int(OPERATIONS) + 1;
	const std::vector<Peer> peers = LoadPeers();
	for (const Peer& peer : peers)
	{
		const std::string name = peer.name;
		benchmark::RegisterBenchmark(("RandomChurn/mixed/" + name).c_str(), [peer](benchmark::State& s) { RandomChurn(s, peer, false); })
			->Iterations(ITERATIONS);
		benchmark::RegisterBenchmark(("RandomChurn/upTo1KiB/" + name).c_str(), [peer](benchmark::State& s) { RandomChurn(s, peer, true); })
			->Iterations(ITERATIONS);
		benchmark::RegisterBenchmark(("LifoChurn/mixed/" + name).c_str(), [peer](benchmark::State& s) { LifoChurn(s, peer, false); })
			->Iterations(ITERATIONS);
		benchmark::RegisterBenchmark(("LifoChurn/upTo1KiB/" + name).c_str(), [peer](benchmark::State& s) { LifoChurn(s, peer, true); })
			->Iterations(ITERATIONS);
		benchmark::RegisterBenchmark(("OneTemporary/" + name).c_str(), [peer](benchmark::State& s) { OneTemporary(s, peer); })
			->Iterations(ITERATIONS);
		benchmark::RegisterBenchmark(("CrossThreadChurn/" + name).c_str(), [peer](benchmark::State& s) { CrossThreadChurn(s, peer); })
			->Threads(1)
			->Threads(2)
			->Threads(4)
			->Threads(8)
			->UseRealTime();
	}
	for (const Peer& peer : peers)
		if (std::string(peer.name) == "mimalloc" && IsSlot(peers.front()))
		{
			const Peer slot = peers.front();
			benchmark::RegisterBenchmark(
				"RandomChurnInTurns/upTo1KiB/mimalloc", [slot, peer](benchmark::State& s) { RandomChurnInTurns(s, slot, peer, true); })
				->Iterations(ITERATIONS)
				->UseRealTime();
		}
	RegisterLargeBlockChurn(peers);
	return 1;
}();

} // namespace
