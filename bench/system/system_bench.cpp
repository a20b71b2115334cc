// The host's system table against direct calls: allocation pairs through the
// forwarders against the thread's allocator (and glibc), error hand-overs into
// the threads' own error rings against a thread_local std::exception_ptr, and
// the output sink against bare stdio. Run in one process so the figures compare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/host/systemfunctions.h"
#include "memory/allocationentry.h"
#include "memory/memoryglobals.h"
#include "memory/systemallocator.h"
#include "memory/threadallocator.h"
#include "systemhooks.h"
#include "tarvo/countedblock.h"
#include "tarvo/objectbase.h"
#include "thread/corethread.h"

namespace
{

using tarvo::Int;

constexpr Int PAIRS = 10'000'000;
constexpr Int SIZE_COUNT = 8;
constexpr Int SIZES[SIZE_COUNT] = {16, 48, 256, 32, 128, 64, 200, 96};
constexpr tarvo::SourceLocation WHERE{"system_bench", 1, nullptr};

bool SetUp()
{
	tarvo::InstallSystemHooks();
	return tarvo::IsMemoryStarted() || tarvo::InitMemoryGlobals(false, false);
}

const bool ready = SetUp();

void ThroughTheTable(benchmark::State& state)
{
	Int i = 0;
	for (auto _ : state)
	{
		void* block = tarvo::systemMethodTable.Alloc(SIZES[i++ % SIZE_COUNT], &WHERE);
		benchmark::DoNotOptimize(block);
		tarvo::systemMethodTable.Free(block);
	}
}

// The thread's allocator and the global one on the shortest road there is:
// the same direct calls the forwarders make, without the table around them.
void DirectOnTheThreadAllocator(benchmark::State& state)
{
	Int i = 0;
	for (auto _ : state)
	{
		void* block = tarvo::AllocateBlock(SIZES[i++ % SIZE_COUNT], false, &WHERE);
		benchmark::DoNotOptimize(block);
		tarvo::FreeBlock(block);
	}
}

void Glibc(benchmark::State& state)
{
	Int i = 0;
	for (auto _ : state)
	{
		void* block = malloc(size_t(SIZES[i++ % SIZE_COUNT]));
		benchmark::DoNotOptimize(block);
		free(block);
	}
}

BENCHMARK(ThroughTheTable)->Iterations(PAIRS)->Threads(1)->Threads(4);
BENCHMARK(DirectOnTheThreadAllocator)->Iterations(PAIRS)->Threads(1)->Threads(4);
BENCHMARK(Glibc)->Iterations(PAIRS)->Threads(1)->Threads(4);

// An error that implements nothing; the benchmark holds one reference.
struct alignas(16) BenchError
{
	static inline const tarvo::MTable emptyMTable{nullptr, sizeof(tarvo::MTable), nullptr, {}};
	tarvo::CountedBlockHeader _header{0, tarvo::CountedBlockHeader::IMMORTAL_COUNT};
	const tarvo::MTable* _mtable = &emptyMTable;
};

// Forwards to the thread's allocator and counts the requests made through it.
class CountingAllocator final : public tarvo::ThreadAllocator
{
public:
	explicit CountingAllocator(tarvo::ThreadAllocator* inner) : _inner(inner) {}

	void* Alloc(Int size, tarvo::Bool clear, const tarvo::SourceLocation* location) override
	{
		++requests;
		return _inner->Alloc(size, clear, location);
	}
	void* Realloc(void* block, Int size, const tarvo::SourceLocation* location) override
	{
		++requests;
		return _inner->Realloc(block, size, location);
	}
	void Free(void* block) override { _inner->Free(block); }
	Int GetBlockSize(const void* block) override { return _inner->GetBlockSize(block); }
	tarvo::Bool CheckBlock(const void* block) override { return _inner->CheckBlock(block); }
	Int CountDamagedBlocks() override { return _inner->CountDamagedBlocks(); }
	tarvo::Bool ReleaseCaches() override { return _inner->ReleaseCaches(); }
	tarvo::MemoryStatistics GetStatistics(tarvo::Int32 kind) override { return _inner->GetStatistics(kind); }
	void SetOwnerThread(tarvo::Bool bind) override { _inner->SetOwnerThread(bind); }
	void MoveBlocksTo(tarvo::ThreadAllocator* other) override { _inner->MoveBlocksTo(other); }
	tarvo::Bool EnumerateBlocks(tarvo::EnumerateBlockCallback callback, void* userData) override
	{
		return _inner->EnumerateBlocks(callback, userData);
	}

	Int requests = 0;

private:
	tarvo::ThreadAllocator* _inner;
};

// The benchmark thread as a worker of the thread system: a record of its own,
// whose error ring takes the hand-overs, and an allocator that counts.
class WorkerThread
{
public:
	WorkerThread()
		: _record(tarvo::NewCoreThread(nullptr, nullptr, 0, tarvo::THREADPRIORITY_DEFAULT)), _counter(tarvo::CurrentThreadAllocator())
	{
		tarvo::SetCurrentCoreThread(_record);
		_record->allocator.store(&_counter);
		pthread_setspecific(tarvo::memoryGlobals.allocatorKey, &_counter);
	}
	~WorkerThread()
	{
		_record->EmptyErrorRing();
		pthread_setspecific(tarvo::memoryGlobals.allocatorKey, nullptr);
		tarvo::SetCurrentCoreThread(nullptr);
		tarvo::ReleaseCoreThread(_record);
	}
	WorkerThread(const WorkerThread&) = delete;
	WorkerThread& operator=(const WorkerThread&) = delete;

	Int Requests() const { return _counter.requests; }

private:
	tarvo::CoreThread* _record;
	CountingAllocator _counter;
};

const bool threadKeyMade = tarvo::CreateCurrentThreadKey();

// Each thread hands over its own error, as each exception_ptr thread stores its own exception.
void HandOverCopy(benchmark::State& state)
{
	if (!threadKeyMade)
	{
		state.SkipWithError("no thread key");
		return;
	}
	tarvo::SetObjectModelState(2);
	BenchError error;
	WorkerThread worker;
	auto* interface = reinterpret_cast<tarvo::ErrorInterface*>(&error._mtable);
	for (auto _ : state)
	{
		tarvo::ErrorInterface* reference = interface;
		benchmark::DoNotOptimize(tarvo::systemMethodTable.HandOverErrorCopy(&reference));
	}
	state.counters["allocations per hand-over"] = double(worker.Requests()) / double(state.iterations());
}

thread_local std::exception_ptr lastException;

void ThreadLocalExceptionPtr(benchmark::State& state)
{
	const std::exception_ptr error = std::make_exception_ptr(std::runtime_error("bench"));
	for (auto _ : state)
	{
		lastException = error;
		benchmark::DoNotOptimize(&lastException);
	}
}

BENCHMARK(HandOverCopy)->Threads(1)->Threads(8);
BENCHMARK(ThreadLocalExceptionPtr)->Threads(1)->Threads(8);

// 79 characters and a newline.
constexpr char LINE[] = "output sink benchmark line, not critical, written to the null device ..........\n";
static_assert(sizeof(LINE) - 1 == 80);

// Standard output goes to the null device while it lives; the report does not.
class StdoutToNullDevice
{
public:
	StdoutToNullDevice()
	{
		fflush(stdout);
		_saved = dup(STDOUT_FILENO);
		const int nullDevice = open("/dev/null", O_WRONLY | O_CLOEXEC);
		dup2(nullDevice, STDOUT_FILENO);
		close(nullDevice);
	}
	~StdoutToNullDevice()
	{
		fflush(stdout);
		dup2(_saved, STDOUT_FILENO);
		close(_saved);
	}

private:
	int _saved;
};

void WriteOutputToDevNull(benchmark::State& state)
{
	StdoutToNullDevice quiet;
	tarvo::OpenLogFile("/dev/null");
	for (auto _ : state)
		tarvo::systemMethodTable.WriteOutput(LINE);
	tarvo::CloseLogFile();
}

void BareStdio(benchmark::State& state)
{
	StdoutToNullDevice quiet;
	FILE* log = fopen("/dev/null", "we");
	// The sink gets its text at run time; a text the compiler could see would
	// turn these calls into fwrite and puts, which skip the length scan and
	// the format.
	const char* text = LINE;
	benchmark::DoNotOptimize(text);
	for (auto _ : state)
	{
		fputs(text, log);
		fflush(log);
		printf("%s", text);
		fflush(stdout);
	}
	fclose(log);
}

BENCHMARK(WriteOutputToDevNull);
BENCHMARK(BareStdio);

} // namespace
