// The per-thread reader/writer lock against std::shared_mutex,
// pthread_rwlock_t and tbb::spin_rw_mutex (when installed), reading a 64-byte
// structure at 99.9 %, 99 % and 90 % reads on 1, 2, 4 and 8 threads; the
// queued lock's ExecuteLocked against std::mutex and tbb::queuing_mutex on 8
// threads with sections of about 100 ns; and the cost of one DeferCall.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#ifdef TARVO_BENCH_HAVE_TBB
#include <tbb/queuing_mutex.h>
#include <tbb/spin_rw_mutex.h>
#endif

#include "busywork.h"
#include "heapblocks.h"
#include "implementation/jobs/lockservices_impl.h"
#include "implementation/jobs/rcu_impl.h"
#include "memory/queuedlock.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"

namespace
{

using namespace tarvo;

// Every benchmark thread runs as a core thread of its own.
struct CoreThreads
{
	static constexpr int COUNT = 8;

	CoreThreads()
	{
		bench::InstallHeapBlocks();
		CreateCurrentThreadKey();
		// Listed and numbered as the thread system does it.
		for (CoreThread*& record : records)
			record = AcquireIdleThread(nullptr, nullptr, -1, THREADPRIORITY_DEFAULT);
	}

	CoreThread* records[COUNT];
};

CoreThreads& Threads()
{
	static CoreThreads threads;
	return threads;
}

struct alignas(64) Shared
{
	long words[8] = {};
};

long ReadAll(const Shared& shared)
{
	long sum = 0;
	for (long word : shared.words)
		sum += word;
	return sum;
}

void WriteAll(Shared& shared)
{
	for (long& word : shared.words)
		++word;
}

// Runs `call` once per iteration. The report divides the mean of the
// threads' timed spans, so under an unfair lock the threads that finish first
// would make a row look faster than its run was: each thread's last
// iteration ends only when every thread of the run has done its own.
template <typename CALL>
void TimeTogether(benchmark::State& state, CALL call)
{
	static std::atomic<int> finished{0};
	// The loop's start barrier orders this before every thread's arrival.
	if (state.thread_index() == 0)
		finished.store(0);
	benchmark::IterationCount done = 0;
	for (auto _ : state)
	{
		call();
		if (++done == state.max_iterations)
		{
			finished.fetch_add(1);
			while (finished.load() < state.threads())
				std::this_thread::yield();
		}
	}
}

// One write in `period` sections: 1000, 100 or 10.
template <typename LOCK>
void ReadMostly(benchmark::State& state, LOCK& lock, Shared& shared)
{
	const long period = state.range(0);
	long i = state.thread_index();
	TimeTogether(state, [&] {
		if (++i % period == 0)
		{
			lock.WriteLock();
			WriteAll(shared);
			lock.WriteUnlock();
		}
		else
		{
			lock.ReadLock();
			benchmark::DoNotOptimize(ReadAll(shared));
			lock.ReadUnlock();
		}
	});
}

struct TarvoRWLock
{
	TarvoRWLock() { LockServicesImpl::InitARWLock(&lock); }
	void ReadLock() { LockServicesImpl::ReadLock(&lock); }
	void ReadUnlock() { LockServicesImpl::ReadUnlock(&lock); }
	void WriteLock() { LockServicesImpl::WriteLock(&lock); }
	void WriteUnlock() { LockServicesImpl::WriteUnlock(&lock); }
	ARWLock lock{};
};

struct SharedMutex
{
	void ReadLock() { mutex.lock_shared(); }
	void ReadUnlock() { mutex.unlock_shared(); }
	void WriteLock() { mutex.lock(); }
	void WriteUnlock() { mutex.unlock(); }
	std::shared_mutex mutex;
};

struct PthreadRWLock
{
	void ReadLock() { pthread_rwlock_rdlock(&lock); }
	void ReadUnlock() { pthread_rwlock_unlock(&lock); }
	void WriteLock() { pthread_rwlock_wrlock(&lock); }
	void WriteUnlock() { pthread_rwlock_unlock(&lock); }
	pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
};

#ifdef TARVO_BENCH_HAVE_TBB
struct TbbSpinRWMutex
{
	void ReadLock() { mutex.lock_shared(); }
	void ReadUnlock() { mutex.unlock_shared(); }
	void WriteLock() { mutex.lock(); }
	void WriteUnlock() { mutex.unlock(); }
	tbb::spin_rw_mutex mutex;
};
#endif

template <typename LOCK>
void BM_ReadMostly(benchmark::State& state)
{
	// The records first: our lock's block covers their numbers.
	CoreThreads& threads = Threads();
	static LOCK lock;
	static Shared shared;
	SetCurrentCoreThread(threads.records[state.thread_index()]);
	ReadMostly(state, lock, shared);
	SetCurrentCoreThread(nullptr);
}

void ReadArguments(benchmark::internal::Benchmark* benchmark)
{
	benchmark->ArgName("writeEvery")->Arg(1000)->Arg(100)->Arg(10)->ThreadRange(1, 8)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_ReadMostly, TarvoRWLock)->Apply(ReadArguments);
BENCHMARK_TEMPLATE(BM_ReadMostly, SharedMutex)->Apply(ReadArguments);
BENCHMARK_TEMPLATE(BM_ReadMostly, PthreadRWLock)->Apply(ReadArguments);
#ifdef TARVO_BENCH_HAVE_TBB
BENCHMARK_TEMPLATE(BM_ReadMostly, TbbSpinRWMutex)->Apply(ReadArguments);
#endif

// Uncontended read lock and unlock, the thread-number lookup included.
template <typename LOCK>
void BM_UncontendedRead(benchmark::State& state)
{
	CoreThreads& threads = Threads();
	static LOCK lock;
	SetCurrentCoreThread(threads.records[0]);
	for (auto _ : state)
	{
		lock.ReadLock();
		lock.ReadUnlock();
	}
	SetCurrentCoreThread(nullptr);
}

BENCHMARK_TEMPLATE(BM_UncontendedRead, TarvoRWLock);
BENCHMARK_TEMPLATE(BM_UncontendedRead, SharedMutex);

// About 100 ns of dependent additions.
long SectionUnits()
{
	static const long units = long(100.0 * bench::UnitsPerNanosecond());
	return units;
}

long counter = 0;

void Section(void*)
{
	bench::BusyWork(SectionUnits(), counter);
}

void BM_ExecuteLocked(benchmark::State& state)
{
	static QueuedLock lock;
	SectionUnits();
	TimeTogether(state, [] { LockServicesImpl::ExecuteLocked(&lock, &Section, nullptr); });
}

void BM_StdMutex(benchmark::State& state)
{
	static std::mutex mutex;
	SectionUnits();
	TimeTogether(state, [] {
		std::lock_guard<std::mutex> guard(mutex);
		Section(nullptr);
	});
}

// The section alone on one thread: the floor of every contended row, whose
// time is per call of all threads together.
void BM_SectionAlone(benchmark::State& state)
{
	SectionUnits();
	for (auto _ : state)
		Section(nullptr);
}

BENCHMARK(BM_SectionAlone);
BENCHMARK(BM_ExecuteLocked)->Threads(8)->UseRealTime();
BENCHMARK(BM_StdMutex)->Threads(8)->UseRealTime();

#ifdef TARVO_BENCH_HAVE_TBB
void BM_TbbQueuingMutex(benchmark::State& state)
{
	static tbb::queuing_mutex mutex;
	SectionUnits();
	TimeTogether(state, [] {
		tbb::queuing_mutex::scoped_lock guard(mutex);
		Section(nullptr);
	});
}

BENCHMARK(BM_TbbQueuingMutex)->Threads(8)->UseRealTime();
#endif

// 100 DeferCalls within the list's inline room, then the run of all of them:
// the items' rate is the cost of one call deferred and run.
void BM_DeferCall(benchmark::State& state)
{
	constexpr Int BATCH = 100;
	SetCurrentCoreThread(Threads().records[0]);
	for (auto _ : state)
	{
		for (Int i = 0; i < BATCH; ++i)
			RCUImpl::DeferCall([](void*) {}, nullptr);
		RunAllDeferredCallbacks();
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
	SetCurrentCoreThread(nullptr);
}

BENCHMARK(BM_DeferCall);

} // namespace
