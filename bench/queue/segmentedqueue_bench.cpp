// The segmented queue moving 10 million pointers with 1x1 and 4x4 producer and
// consumer threads, against tbb::concurrent_queue (when installed) and a
// std::mutex + std::deque baseline, on the same machine and thread counts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tarvo/system.h"
#include "thread/segmentedqueue.h"

#ifdef TARVO_BENCH_HAVE_TBB
#include <tbb/concurrent_queue.h>
#endif

namespace
{

constexpr long VALUES = 10'000'000;

// The queue takes its segments through the system table: plain malloc here.
void InstallHeap()
{
	tarvo::systemMethodTable.Alloc = [](tarvo::Int size, const tarvo::SourceLocation*) { return std::malloc(size_t(size)); };
	tarvo::systemMethodTable.Realloc = [](void* block, tarvo::Int size, const tarvo::SourceLocation*) {
		return std::realloc(block, size_t(size));
	};
	tarvo::systemMethodTable.Free = [](void* block) { std::free(block); };
}

struct TarvoQueue
{
	TarvoQueue() { InstallHeap(); }
	// MoveValues joins its threads before the queue leaves scope, so no Push or Pop is running
	// when Destroy is called.
	~TarvoQueue() { queue.Destroy(); }
	void Push(void* value)
	{
		// A refused value is retried until it goes in. Dropping it would keep the taken count
		// below VALUES and leave the consumers looping forever.
		while (!queue.Enqueue(value))
			std::this_thread::yield();
	}
	bool Pop(void*& value)
	{
		// Null stands for an empty queue, so null itself can never be a queued value.
		value = queue.TryDequeue();
		return value != nullptr;
	}
	tarvo::InlineSegmentedQueue<256> queue;
};

struct MutexQueue
{
	void Push(void* value)
	{
		std::lock_guard<std::mutex> lock(mutex);
		queue.push_back(value);
	}
	bool Pop(void*& value)
	{
		// The empty check and the removal share one lock; otherwise another consumer could take
		// the last value between them.
		std::lock_guard<std::mutex> lock(mutex);
		if (queue.empty())
			return false;
		value = queue.front();
		queue.pop_front();
		return true;
	}
	std::mutex mutex;
	std::deque<void*> queue;
};

#ifdef TARVO_BENCH_HAVE_TBB
struct TbbQueue
{
	void Push(void* value) { queue.push(value); }
	bool Pop(void*& value) { return queue.try_pop(value); }
	tbb::concurrent_queue<void*> queue;
};
#endif

// Each of `pairs` producers pushes its share of VALUES; the consumers pop until all arrived.
template <typename QUEUE>
void MoveValues(benchmark::State& state)
{
	const int pairs = int(state.range(0));
	for (auto _ : state)
	{
		QUEUE queue;
		std::atomic<long> taken{0};
		std::atomic<long> checksum{0};
		std::vector<std::thread> threads;
		for (int p = 0; p < pairs; ++p)
			threads.emplace_back([&, p] {
				// Producers stride through disjoint indexes: with 4 pairs, producer 1 takes i = 1,
				// 5, 9 and pushes 16, 48, 80. Adding 1 before multiplying keeps the first value at
				// 8 instead of null.
				for (long i = p; i < VALUES; i += pairs)
					queue.Push(reinterpret_cast<void*>((i + 1) * 8));
			});
		for (int c = 0; c < pairs; ++c)
			threads.emplace_back([&] {
				long sum = 0;
				void* value = nullptr;
				// The shared count ends the loop, not a failed Pop, since an empty queue may only
				// mean that the producers are behind. Relaxed order is enough because the count
				// publishes no other data.
				while (taken.load(std::memory_order_relaxed) < VALUES)
				{
					if (queue.Pop(value))
					{
						sum += reinterpret_cast<long>(value);
						taken.fetch_add(1, std::memory_order_relaxed);
					}
				}
				checksum.fetch_add(sum);
			});
		// Joining makes every consumer's sum visible to the load below: 8 * (1 + ... + 10,000,000)
		// = 400,000,040,000,000, which needs a 64-bit long.
		for (std::thread& thread : threads)
			thread.join();
		benchmark::DoNotOptimize(checksum.load());
	}
	state.SetItemsProcessed(state.iterations() * VALUES);
}

// Wall time is used because the work happens on other threads while the benchmark thread mostly
// waits in join.
BENCHMARK_TEMPLATE(MoveValues, TarvoQueue)->Name("SegmentedQueue")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#ifdef TARVO_BENCH_HAVE_TBB
BENCHMARK_TEMPLATE(MoveValues, TbbQueue)->Name("tbb::concurrent_queue")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif
BENCHMARK_TEMPLATE(MoveValues, MutexQueue)->Name("std::mutex+std::deque")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
