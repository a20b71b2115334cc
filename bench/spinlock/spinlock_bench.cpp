// Spinlock against std::mutex and pthread_spinlock_t, and RWSpinlock against
// std::shared_mutex, with critical sections of about 10 ns, 100 ns and 1 us
// on 1 thread, as many threads as cores and twice that.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "busywork.h"
#include "tarvo/spinlock.h"

namespace
{

// Turns range(0), a length in ns, into BusyWork units. At 0.5 units per ns, 100 ns gives 50; the
// cast cuts any fraction, so 10 ns at 0.25 gives 2.
long Units(const benchmark::State& state)
{
	return long(double(state.range(0)) * tarvo::bench::UnitsPerNanosecond());
}

// Takes the lower-case names of std::mutex, so that one benchmark template fits all the locks.
struct PthreadSpinlock
{
	PthreadSpinlock() { pthread_spin_init(&_lock, PTHREAD_PROCESS_PRIVATE); }
	~PthreadSpinlock() { pthread_spin_destroy(&_lock); }
	void lock() { pthread_spin_lock(&_lock); }
	void unlock() { pthread_spin_unlock(&_lock); }
	pthread_spinlock_t _lock;
};

struct TarvoSpinlock
{
	void lock() { _lock.Lock(); }
	void unlock() { _lock.Unlock(); }
	tarvo::Spinlock _lock;
};

template <typename LOCK>
void BM_Exclusive(benchmark::State& state)
{
	// Static, so that all threads of a run meet on one lock per LOCK type. shared is written only
	// while that lock is held.
	static LOCK lock;
	static long shared = 0;
	const long units = Units(state);
	for (auto _ : state)
	{
		lock.lock();
		tarvo::bench::BusyWork(units, shared);
		lock.unlock();
	}
	state.SetItemsProcessed(state.iterations());
}

// The lock is a local and the registrations ask for no threads, so this times the bare lock and
// unlock pair.
template <typename LOCK>
void BM_Uncontended(benchmark::State& state)
{
	LOCK lock;
	for (auto _ : state)
	{
		lock.lock();
		benchmark::ClobberMemory();
		lock.unlock();
	}
}

struct TarvoRWSpinlock
{
	void lock() { _lock.WriteLock(); }
	void unlock() { _lock.WriteUnlock(); }
	void lock_shared() { _lock.ReadLock(); }
	void unlock_shared() { _lock.ReadUnlock(); }
	tarvo::RWSpinlock _lock;
};

// range(0): section length in ns; range(1): writes per 100 operations.
template <typename LOCK>
void BM_ReadWrite(benchmark::State& state)
{
	static LOCK lock;
	static long shared = 0;
	const long units = Units(state);
	const long writesPer100 = long(state.range(1));
	long local = 0;
	// Starting at the thread index shifts the threads' write phases against each other. With 5
	// writes per 100, thread 0 writes at steps 1 to 4, reads from 5 to 99, then writes at 100 to
	// 104.
	long step = state.thread_index();
	for (auto _ : state)
	{
		if (++step % 100 < writesPer100)
		{
			lock.lock();
			tarvo::bench::BusyWork(units, shared);
			lock.unlock();
		}
		else
		{
			lock.lock_shared();
			// Readers run side by side, so they work on a local; writing shared here would be a
			// data race.
			tarvo::bench::BusyWork(units, local);
			lock.unlock_shared();
		}
	}
	state.SetItemsProcessed(state.iterations());
}

// Lengths and thread counts multiply: 3 x 3 gives 9 runs per lock. Real time is used because a
// thread asleep in a mutex uses no CPU time.
void ThreadCounts(benchmark::internal::Benchmark* benchmark)
{
	const int cores = int(std::thread::hardware_concurrency());
	benchmark->UseRealTime();
	for (long nanoseconds : {10, 100, 1000})
		benchmark->Arg(nanoseconds);
	for (int threads : {1, cores, 2 * cores})
		benchmark->Threads(threads);
}

void ReadWriteCounts(benchmark::internal::Benchmark* benchmark)
{
	const int cores = int(std::thread::hardware_concurrency());
	benchmark->UseRealTime();
	for (long writes : {5, 50})
		benchmark->Args({100, writes});
	for (int threads : {cores, 2 * cores})
		benchmark->Threads(threads);
}

BENCHMARK_TEMPLATE(BM_Uncontended, TarvoSpinlock);
BENCHMARK_TEMPLATE(BM_Uncontended, PthreadSpinlock);
BENCHMARK_TEMPLATE(BM_Uncontended, std::mutex);
BENCHMARK_TEMPLATE(BM_Exclusive, TarvoSpinlock)->Apply(ThreadCounts);
BENCHMARK_TEMPLATE(BM_Exclusive, PthreadSpinlock)->Apply(ThreadCounts);
BENCHMARK_TEMPLATE(BM_Exclusive, std::mutex)->Apply(ThreadCounts);
BENCHMARK_TEMPLATE(BM_ReadWrite, TarvoRWSpinlock)->Apply(ReadWriteCounts);
BENCHMARK_TEMPLATE(BM_ReadWrite, std::shared_mutex)->Apply(ReadWriteCounts);

} // namespace
