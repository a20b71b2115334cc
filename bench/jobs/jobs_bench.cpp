// The job system against oneTBB's task_group (when installed) and a plain
// std::thread pool with a mutex-guarded queue, all with the same number of
// workers: 10^5 empty jobs one by one and as one group, recursive fork-join
// fib(30) with a serial cut-off, and a sum over 10^7 floats split into a group
// (and into single jobs);
// single jobs also in rounds that alternate with oneTBB's within one run.
// Wall time and process CPU time are both reported: spinning trades CPU for latency.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifdef TARVO_BENCH_HAVE_TBB
#include <tbb/global_control.h>
#include <tbb/task_group.h>
#endif

#include "alternatingrounds.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/jobs/jobgroup_impl.h"
#include "implementation/jobs/threadservices_impl.h"
#include "memory/memoryglobals.h"
#include "tarvo/countedblock.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corejobqueue.h"
#include "thread/corejobstate.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "thread/threadmemoryservices.h"
#include "thread/threadsystem.h"

namespace
{

using namespace tarvo;

constexpr Int TINY_JOBS = 100000;
constexpr int FIB_N = 30;
constexpr int FIB_CUTOFF = 16;
constexpr Int SUM_COUNT = 10000000;

const int workers = int(std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 2);

Float64 Now()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return Float64(now.tv_sec) + Float64(now.tv_nsec) * 1e-9;
}

[[noreturn]] void Fail(const char* message)
{
	std::fprintf(stderr, "%s\n", message);
	std::exit(1);
}

// The job system started once for the whole run, with `workers` workers, on
// the kernel's own allocators, which serve job objects as the host runs them.
struct JobSystem
{
	JobSystem()
	{
		InstallThreadMemoryServices();
		if (!InitMemoryGlobals(false, false))
			Fail("The kernel's allocators did not start.");
		systemMethodTable.Alloc = &System::Alloc;
		systemMethodTable.AllocClear = &System::AllocClear;
		systemMethodTable.Realloc = &System::Realloc;
		systemMethodTable.Free = &System::Free;
		systemMethodTable.FreeObject = &System::FreeObject;
		systemMethodTable.GetHostTime = &Now;
		if (!InitCoreThreads(workers))
			Fail("The job system did not start.");
	}
	~JobSystem()
	{
		StopCoreThreads();
		FreeCoreThreadGlobals();
		FreeAllocators(nullptr);
	}
};

JobSystem& Jobs()
{
	static JobSystem system;
	return system;
}

// A job object whose run calls a function with its argument.
struct Job
{
	JobInterface base;
	void (*function)(Job* self);
	void* data;
	Int value;

	static const JobOperations operations;

	static Job* Make(void (*function)(Job*), void* data, Int value)
	{
		auto* job = new (systemMethodTable.Alloc(sizeof(Job), nullptr)) Job{{nullptr, &operations, {nullptr}}, function, data, value};
		AddReference(job);
		return job;
	}
	void Construct(void (*f)(Job*), void* d, Int v) { new (this) Job{{nullptr, &operations, {nullptr}}, f, d, v}; }
};

const JobOperations Job::operations{
	[](JobInterface* job) -> void* { return job; },
	[](JobInterface* job, Int) -> ErrorInterface* {
		auto* self = reinterpret_cast<Job*>(job);
		self->function(self);
		return nullptr;
	},
	[](JobInterface*, JOBINFORMATION) -> UInt { return 0; },
};

void Enqueue(Job* job, CoreJobQueue* queue)
{
	EnqueueJob(queue, GetCurrentCoreThread(), GetCoreJob(&job->base));
}

void WaitAndRelease(Job* job)
{
	CoreJob* record = job->base.coreJob.load();
	Wait(record->state, record, 0, NO_TIMEOUT);
	ReleaseJobReference(&job->base);
}

void Nothing(Job*) {}

// A plain pool: one mutex-guarded queue, workers that take tasks one at a time.
class ThreadPool
{
public:
	explicit ThreadPool(int count)
	{
		for (int i = 0; i < count; ++i)
			_threads.emplace_back([this] { Work(); });
	}
	~ThreadPool()
	{
		{
			std::lock_guard<std::mutex> guard(_lock);
			_stop = true;
		}
		_wake.notify_all();
		for (std::thread& thread : _threads)
			thread.join();
	}
	void Submit(std::function<void()> task)
	{
		{
			std::lock_guard<std::mutex> guard(_lock);
			_tasks.push_back(std::move(task));
		}
		_wake.notify_one();
	}
	// Runs queued tasks on the caller until `done` holds (a waiting thread helps).
	template <typename DONE>
	void RunUntil(DONE done)
	{
		while (!done())
		{
			std::function<void()> task;
			{
				std::lock_guard<std::mutex> guard(_lock);
				if (!_tasks.empty())
				{
					task = std::move(_tasks.front());
					_tasks.pop_front();
				}
			}
			if (task)
				task();
			else
				std::this_thread::yield();
		}
	}

private:
	void Work()
	{
		for (;;)
		{
			std::function<void()> task;
			{
				std::unique_lock<std::mutex> guard(_lock);
				_wake.wait(guard, [this] { return _stop || !_tasks.empty(); });
				if (_stop && _tasks.empty())
					return;
				task = std::move(_tasks.front());
				_tasks.pop_front();
			}
			task();
		}
	}

	std::mutex _lock;
	std::condition_variable _wake;
	std::deque<std::function<void()>> _tasks;
	std::vector<std::thread> _threads;
	bool _stop = false;
};

ThreadPool& Pool()
{
	static ThreadPool pool(workers);
	return pool;
}

int SerialFib(int n)
{
	return n < 2 ? n : SerialFib(n - 1) + SerialFib(n - 2);
}

std::vector<float>& Floats()
{
	static std::vector<float> values(SUM_COUNT, 1.0f);
	return values;
}

// Ours --------------------------------------------------------------------

// TINY_JOBS empty jobs enqueued one by one, then each waited for; `jobs` holds TINY_JOBS.
void RunTinyJobsEach(std::vector<Job*>& jobs)
{
	for (Int i = 0; i < TINY_JOBS; ++i)
	{
		jobs[i] = Job::Make(&Nothing, nullptr, 0);
		Enqueue(jobs[i], GetDefaultQueue());
	}
	for (Job* job : jobs)
		WaitAndRelease(job);
}

void TinyJobsEach(benchmark::State& state)
{
	Jobs();
	std::vector<Job*> jobs(TINY_JOBS);
	for (auto _ : state)
		RunTinyJobsEach(jobs);
	state.SetItemsProcessed(state.iterations() * TINY_JOBS);
}

void TinyJobsGroup(benchmark::State& state)
{
	Jobs();
	for (auto _ : state)
	{
		JobGroup* group = CreateCoreJobGroup(TINY_JOBS, sizeof(Job), 0);
		auto* storage = reinterpret_cast<Job*>(group->staticStorage);
		for (Int i = 0; i < TINY_JOBS; ++i)
			storage[i].Construct(&Nothing, nullptr, 0);
		JobGroupImpl::AddJobs(reinterpret_cast<JobGroupObject*>(group), RecordOf(&storage[0].base), storage,
			TINY_JOBS, sizeof(Job));
		EnqueueCoreJobGroup(group, GetDefaultQueue(), GetCurrentCoreThread());
		WaitCoreJobGroup(group, 0, NO_TIMEOUT);
		ReleaseCoreJobGroup(group);
	}
	state.SetItemsProcessed(state.iterations() * TINY_JOBS);
}

void Fib(Job* self)
{
	const int n = int(self->value);
	auto* result = static_cast<Int*>(self->data);
	if (n < FIB_CUTOFF)
	{
		*result = SerialFib(n);
		return;
	}
	Int left = 0;
	Int right = 0;
	Job* a = Job::Make(&Fib, &left, n - 1);
	Job* b = Job::Make(&Fib, &right, n - 2);
	CoreJobQueue* current = GetCurrentCoreThread()->currentQueue;
	Enqueue(a, current);
	Enqueue(b, current);
	WaitAndRelease(a);
	WaitAndRelease(b);
	*result = left + right;
}

void ForkJoin(benchmark::State& state)
{
	Jobs();
	for (auto _ : state)
	{
		Int result = 0;
		Job* root = Job::Make(&Fib, &result, FIB_N);
		Enqueue(root, GetDefaultQueue());
		WaitAndRelease(root);
		benchmark::DoNotOptimize(result);
	}
}

struct SumChunk
{
	const float* first;
	Int count;
	double sum;
};

void Sum(SumChunk& chunk)
{
	double sum = 0;
	for (Int i = 0; i < chunk.count; ++i)
		sum += chunk.first[i];
	chunk.sum = sum;
}

double Total(const std::vector<SumChunk>& chunks)
{
	double total = 0;
	for (const SumChunk& chunk : chunks)
		total += chunk.sum;
	return total;
}

void SumPart(Job* self)
{
	Sum(*static_cast<SumChunk*>(self->data));
}

std::vector<SumChunk> Chunks(Int partsPerWorker = 4)
{
	const Int parts = Int(workers) * partsPerWorker;
	std::vector<SumChunk> chunks(parts);
	const Int each = (SUM_COUNT + parts - 1) / parts;
	for (Int p = 0; p < parts; ++p)
	{
		const Int first = p * each;
		chunks[p] = {Floats().data() + first, first + each > SUM_COUNT ? SUM_COUNT - first : each, 0};
	}
	return chunks;
}

void ParallelSum(benchmark::State& state)
{
	Jobs();
	std::vector<SumChunk> chunks = Chunks();
	for (auto _ : state)
	{
		const Int parts = Int(chunks.size());
		JobGroup* group = CreateCoreJobGroup(parts, sizeof(Job), 0);
		auto* storage = reinterpret_cast<Job*>(group->staticStorage);
		for (Int p = 0; p < parts; ++p)
			storage[p].Construct(&SumPart, &chunks[p], 0);
		JobGroupImpl::AddJobs(reinterpret_cast<JobGroupObject*>(group), RecordOf(&storage[0].base), storage, parts,
			sizeof(Job));
		EnqueueCoreJobGroup(group, GetDefaultQueue(), GetCurrentCoreThread());
		WaitCoreJobGroup(group, 0, NO_TIMEOUT);
		ReleaseCoreJobGroup(group);
		benchmark::DoNotOptimize(Total(chunks));
	}
}

// The sum's parts as single jobs enqueued one by one, one or four a worker:
// jobs from one thread that last long enough to need every worker at once.
void SumInSingleJobs(benchmark::State& state)
{
	Jobs();
	std::vector<SumChunk> chunks = Chunks(state.range(0));
	std::vector<Job*> jobs(chunks.size());
	for (auto _ : state)
	{
		for (size_t p = 0; p < chunks.size(); ++p)
		{
			jobs[p] = Job::Make(&SumPart, &chunks[p], 0);
			Enqueue(jobs[p], GetDefaultQueue());
		}
		for (Job* job : jobs)
			WaitAndRelease(job);
		benchmark::DoNotOptimize(Total(chunks));
	}
}

// std::thread pool ---------------------------------------------------------

void PoolTinyJobs(benchmark::State& state)
{
	ThreadPool& pool = Pool();
	for (auto _ : state)
	{
		std::atomic<Int> left{TINY_JOBS};
		for (Int i = 0; i < TINY_JOBS; ++i)
			pool.Submit([&left] { left.fetch_sub(1); });
		pool.RunUntil([&left] { return left.load() == 0; });
	}
	state.SetItemsProcessed(state.iterations() * TINY_JOBS);
}

Int PoolFib(int n)
{
	if (n < FIB_CUTOFF)
		return SerialFib(n);
	Int left = 0;
	Int right = 0;
	std::atomic<int> pending{2};
	Pool().Submit([&] {
		left = PoolFib(n - 1);
		pending.fetch_sub(1);
	});
	Pool().Submit([&] {
		right = PoolFib(n - 2);
		pending.fetch_sub(1);
	});
	Pool().RunUntil([&pending] { return pending.load() == 0; });
	return left + right;
}

void PoolForkJoin(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(PoolFib(FIB_N));
}

void PoolParallelSum(benchmark::State& state)
{
	std::vector<SumChunk> chunks = Chunks();
	for (auto _ : state)
	{
		std::atomic<Int> left{Int(chunks.size())};
		for (SumChunk& chunk : chunks)
			Pool().Submit([&chunk, &left] {
				Sum(chunk);
				left.fetch_sub(1);
			});
		Pool().RunUntil([&left] { return left.load() == 0; });
		benchmark::DoNotOptimize(Total(chunks));
	}
}

#ifdef TARVO_BENCH_HAVE_TBB
// oneTBB --------------------------------------------------------------------

tbb::global_control& TbbWorkers()
{
	static tbb::global_control control(tbb::global_control::max_allowed_parallelism, size_t(workers));
	return control;
}

void RunTbbTinyJobs()
{
	tbb::task_group group;
	for (Int i = 0; i < TINY_JOBS; ++i)
		group.run([] {});
	group.wait();
}

void TbbTinyJobs(benchmark::State& state)
{
	TbbWorkers();
	for (auto _ : state)
		RunTbbTinyJobs();
	state.SetItemsProcessed(state.iterations() * TINY_JOBS);
}

// Single jobs of both schedulers in alternating rounds within one run: the
// host's load then weighs on both alike, and their ratio holds while it moves.
void TinyJobsEachInTurns(benchmark::State& state)
{
	Jobs();
	TbbWorkers();
	std::vector<Job*> jobs(TINY_JOBS);
	// A round of each untimed first: threads started, records and tasks pooled.
	RunTinyJobsEach(jobs);
	RunTbbTinyJobs();
	const auto [ours, tbb] = bench::TimeInAlternatingRounds(
		state, [&] { RunTinyJobsEach(jobs); }, [] { RunTbbTinyJobs(); }, "ours", "tbb");
	state.counters["ratio"] = ours / tbb;
}

Int TbbFib(int n)
{
	if (n < FIB_CUTOFF)
		return SerialFib(n);
	Int left = 0;
	Int right = 0;
	tbb::task_group group;
	group.run([&] { left = TbbFib(n - 1); });
	group.run([&] { right = TbbFib(n - 2); });
	group.wait();
	return left + right;
}

void TbbForkJoin(benchmark::State& state)
{
	TbbWorkers();
	for (auto _ : state)
		benchmark::DoNotOptimize(TbbFib(FIB_N));
}

void TbbParallelSum(benchmark::State& state)
{
	TbbWorkers();
	std::vector<SumChunk> chunks = Chunks();
	for (auto _ : state)
	{
		tbb::task_group group;
		for (SumChunk& chunk : chunks)
			group.run([&chunk] { Sum(chunk); });
		group.wait();
		benchmark::DoNotOptimize(Total(chunks));
	}
}
#endif

// A warm-up round of every case is run untimed by Google Benchmark's own warm-up.
#define TARVO_JOBS_BENCH(function) BENCHMARK(function)->UseRealTime()->MeasureProcessCPUTime()->MinWarmUpTime(0.2)

TARVO_JOBS_BENCH(TinyJobsEach);
TARVO_JOBS_BENCH(TinyJobsGroup);
TARVO_JOBS_BENCH(ForkJoin);
TARVO_JOBS_BENCH(ParallelSum);
TARVO_JOBS_BENCH(SumInSingleJobs)->Arg(1)->Arg(4);
TARVO_JOBS_BENCH(PoolTinyJobs);
TARVO_JOBS_BENCH(PoolForkJoin);
TARVO_JOBS_BENCH(PoolParallelSum);
#ifdef TARVO_BENCH_HAVE_TBB
TARVO_JOBS_BENCH(TbbTinyJobs);
TARVO_JOBS_BENCH(TbbForkJoin);
TARVO_JOBS_BENCH(TbbParallelSum);
BENCHMARK(TinyJobsEachInTurns)->UseRealTime()->Iterations(40);
#endif

} // namespace
