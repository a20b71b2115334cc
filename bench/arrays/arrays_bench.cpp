// Block arrays and base arrays against std::deque and std::vector of the same
// element, for Int32 and a 96-byte element: single appends, appends in
// batches of 1024, a sequential read by blocks, random reads in the uniform
// state and after one middle insertion, 10^4 insertions at random positions
// into 10^6 elements, and base-array appends against push_back. Each run
// reports the peak bytes its container took.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <random>
#include <vector>

#include "heapblocks.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "implementation/factories/blockarrayfactory_impl.h"
#include "tarvo/datatype.h"
#include "tarvo/system.h"

namespace
{

using tarvo::ArrayBlock;
using tarvo::ArrayInstance;
using tarvo::Int;
using UInt64 = tarvo::UInt;

// Resets the peak resident set of the process; its new peak in MB.
void ResetPeakResident()
{
	// On Linux, writing 5 to clear_refs lowers the recorded peak to the current resident set, not
	// to zero. Memory the process already holds therefore still counts in the next reading. If the
	// file cannot be opened, the old peak simply stays.
	if (FILE* file = std::fopen("/proc/self/clear_refs", "w"))
	{
		std::fputs("5", file);
		std::fclose(file);
	}
}

// Scans the process status for the VmHWM line, which Linux gives in kB. The prefix is 6 characters
// long, and atof skips the blanks after it and stops at the unit: "VmHWM: 204800 kB" yields 204800
// / 1024 = 200. Returns 0 when the file cannot be opened or has no such line.
double PeakResidentMegabytes()
{
	double peak = 0;
	if (FILE* file = std::fopen("/proc/self/status", "r"))
	{
		char line[256];
		while (std::fgets(line, sizeof(line), file))
			if (std::strncmp(line, "VmHWM:", 6) == 0)
				peak = std::atof(line + 6) / 1024.0;
		std::fclose(file);
	}
	return peak;
}

// Twelve 8-byte words. The assertion below ties the struct to the 96 written into g_bigType, which
// the array code uses in place of sizeof.
struct Big
{
	Int _words[12];
};
static_assert(sizeof(Big) == 96);

// Run-time descriptions of the two element types. They must stay defined above g_tableFilled,
// whose initializer fills them: globals of one source file are initialized in the order of their
// definition.
tarvo::DataType g_int32Type;
tarvo::DataType g_bigType;

// Runs during static initialization, so the memory slots and both type descriptions are ready
// before main starts the first benchmark. The bool exists only to trigger that work.
const bool g_tableFilled = [] {
	tarvo::systemMethodTable.Alloc = &tarvo::bench::HeapAlloc;
	tarvo::systemMethodTable.Realloc = &tarvo::bench::HeapRealloc;
	tarvo::systemMethodTable.Free = &tarvo::bench::HeapFree;
	// Plain values: made as zeros, moved and copied as bytes.
	for (tarvo::DataType* type : {&g_int32Type, &g_bigType})
	{
		// Sizes are computed from the type passed in at the call, so the same lambdas serve both
		// types: 10 elements of the 96-byte type clear 960 bytes.
		type->_operations.Construct = [](const tarvo::DataType* t, void* values, Int count) { memset(values, 0, size_t(count * t->_size)); };
		type->_operations.Destruct = [](const tarvo::DataType*, void*, Int) {};
		type->_operations.MoveConstruct = [](const tarvo::DataType* t, void* dst, void* src, Int count) {
			memcpy(dst, src, size_t(count * t->_size));
		};
		// memmove, unlike the memcpy above, allows source and destination to overlap, as they do
		// when elements shift within one buffer.
		type->_operations.MoveFrom = [](const tarvo::DataType* t, void* dst, void* src, Int count) {
			memmove(dst, src, size_t(count * t->_size));
		};
		// Copying bytes cannot fail, so the returned marker is always null.
		type->_operations.CopyFrom = [](const tarvo::DataType* t, void* dst, const void* src, Int count) -> tarvo::ErrorMarker {
			memmove(dst, src, size_t(count * t->_size));
			return nullptr;
		};
	}
	g_int32Type._id = tarvo::Id("bench.Int32");
	g_int32Type._size = 4;
	g_int32Type._alignment = 4;
	g_bigType._id = tarvo::Id("bench.Big");
	g_bigType._size = 96;
	g_bigType._alignment = 8;
	g_int32Type.InstallDefaultOperations();
	g_bigType.InstallDefaultOperations();
	std::printf("Array peers: std::deque and std::vector of the same element, with the element type known at compile time\n");
	return true;
}();

constexpr Int MILLION = 1000000;

// Chooses by size alone: 4 bytes means the Int32 description, and anything else gets the 96-byte
// one. A further element type needs its own branch here and in NewBlock, or it would be handled
// with the wrong size.
template <typename T>
const tarvo::DataType* TypeOf()
{
	return sizeof(T) == 4 ? &g_int32Type : &g_bigType;
}

template <typename T>
ArrayInstance* NewBlock()
{
	return static_cast<ArrayInstance*>(tarvo::NewBlockArrayOfImplementation(sizeof(T) == 4 ? 3 : 11, TypeOf<T>())._value);
}

template <typename T>
ArrayInstance* NewBase()
{
	return static_cast<ArrayInstance*>(tarvo::NewBaseArray(TypeOf<T>(), nullptr, 0)._value);
}

// Gives up the reference obtained from NewBlock or NewBase; each case calls it once per array it
// made.
void Release(ArrayInstance* array)
{
	tarvo::ReleaseArrayRef(array);
}

// Meaningful only if the case called ResetPeakResident first, since the peak belongs to the whole
// process and would otherwise include earlier cases.
void ReportPeak(benchmark::State& state)
{
	state.counters["peak_rss_mb"] = PeakResidentMegabytes();
}

template <typename T>
using Deque = std::deque<T>;
template <typename T>
using Vector = std::vector<T>;

// Inserts at the current end in batches of up to 1024. For n = 1000000 the last batch starts at
// 999424 and holds the remaining 576 elements, so the count comes out as exactly n.
template <typename T>
ArrayInstance* FilledBlockArray(Int n)
{
	ArrayInstance* array = NewBlock<T>();
	std::vector<T> batch(1024, T{});
	for (Int i = 0; i < n; i += 1024)
		array->_table->InsertBlock(array, i, {batch.data(), n - i < 1024 ? n - i : 1024});
	return array;
}

// Single appends ------------------------------------------------------------

template <typename T, ArrayInstance* (*NEW)()>
void ArrayAppend(benchmark::State& state)
{
	ResetPeakResident();
	for (auto _ : state)
	{
		// Creation and release both lie inside the timed loop, matching StdPushBack, where the
		// container is built and destroyed in each iteration.
		ArrayInstance* array = NEW();
		for (Int i = 0; i < MILLION; ++i)
			benchmark::DoNotOptimize(array->_table->Append(array));
		Release(array);
	}
	ReportPeak(state);
	state.SetItemsProcessed(state.iterations() * MILLION);
}

// The std counterpart of ArrayAppend. A growing vector holds its old and new buffers together
// while it moves elements, so its reported peak can exceed what the final contents need.
template <typename CONTAINER>
void StdPushBack(benchmark::State& state)
{
	ResetPeakResident();
	for (auto _ : state)
	{
		CONTAINER container;
		for (Int i = 0; i < MILLION; ++i)
			container.push_back(typename CONTAINER::value_type{});
		benchmark::DoNotOptimize(container.back());
	}
	ReportPeak(state);
	state.SetItemsProcessed(state.iterations() * MILLION);
}

// Appends in batches of 1024 ------------------------------------------------------

template <typename T>
void BlockArrayBatchAppend(benchmark::State& state)
{
	ResetPeakResident();
	std::vector<T> batch(1024, T{});
	for (auto _ : state)
	{
		ArrayInstance* array = NewBlock<T>();
		// The current count is the insertion position, which makes each insertion an append.
		for (Int i = 0; i < MILLION; i += 1024)
			array->_table->InsertBlock(array, array->_table->GetCount(array), {batch.data(), 1024});
		Release(array);
	}
	ReportPeak(state);
	state.SetItemsProcessed(state.iterations() * MILLION);
}

// Same batch size and loop bounds as BlockArrayBatchAppend, so both containers receive the same
// number of elements.
template <typename T>
void DequeBatchAppend(benchmark::State& state)
{
	ResetPeakResident();
	std::vector<T> batch(1024, T{});
	for (auto _ : state)
	{
		Deque<T> container;
		for (Int i = 0; i < MILLION; i += 1024)
			container.insert(container.end(), batch.begin(), batch.end());
		benchmark::DoNotOptimize(container.back());
	}
	ReportPeak(state);
	state.SetItemsProcessed(state.iterations() * MILLION);
}

// Sequential read ---------------------------------------------------------------

template <typename T>
void BlockArrayReadByBlocks(benchmark::State& state)
{
	// Filled once, outside the timed loop: only the reading is measured.
	ArrayInstance* array = FilledBlockArray<T>(MILLION);
	for (auto _ : state)
	{
		Int sum = 0;
		for (Int next = 0; next < MILLION;)
		{
			ArrayBlock block{};
			// GetBlock describes the block that holds element next and returns the index of that
			// block's first element. Continuing at first + count lands on the start of the
			// following block: a block with first 2048 and count 1024 leads to 3072. The loop ends
			// only because each block found contains next and so moves it forward.
			const Int first = array->_table->GetBlock(array, next, block);
			const T* elements = static_cast<const T*>(block._data);
			for (Int i = 0; i < block._count; ++i)
				sum += reinterpret_cast<const Int*>(&elements[i])[0] & 0xff;
			next = first + block._count;
		}
		benchmark::DoNotOptimize(sum);
	}
	Release(array);
	state.SetItemsProcessed(state.iterations() * MILLION);
}

// Reads through the deque's own iterator, which must check for the end of a chunk at each step,
// whereas the block-array case has a plain inner loop over contiguous elements.
template <typename T>
void DequeIterate(benchmark::State& state)
{
	Deque<T> container(MILLION, T{});
	for (auto _ : state)
	{
		Int sum = 0;
		for (const T& element : container)
			sum += reinterpret_cast<const Int*>(&element)[0] & 0xff;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * MILLION);
}

// Random reads ---------------------------------------------------------------------

template <typename T, bool MIDDLE_INSERTION>
void BlockArrayRandomGet(benchmark::State& state)
{
	ArrayInstance* array = FilledBlockArray<T>(MILLION);
	// One insertion at index 500000 takes the array out of its uniform state before timing starts.
	// The count becomes 1000001, so the indexes drawn below 1000000 stay valid either way.
	if (MIDDLE_INSERTION)
		array->_table->Insert(array, MILLION / 2);
	// The fixed seed gives DequeRandomGet the same 4096 indexes. They are drawn beforehand, so the
	// generator's cost stays out of the timing.
	std::mt19937_64 random(1);
	std::vector<Int> indexes(4096);
	for (Int& index : indexes)
		index = Int(random() % MILLION);
	for (auto _ : state)
		for (Int index : indexes)
			benchmark::DoNotOptimize(array->_table->GetElement(array, index));
	Release(array);
	state.SetItemsProcessed(state.iterations() * Int(indexes.size()));
}

template <typename T>
void DequeRandomGet(benchmark::State& state)
{
	Deque<T> container(MILLION, T{});
	std::mt19937_64 random(1);
	std::vector<Int> indexes(4096);
	for (Int& index : indexes)
		index = Int(random() % MILLION);
	for (auto _ : state)
		for (Int index : indexes)
			benchmark::DoNotOptimize(&container[size_t(index)]);
	state.SetItemsProcessed(state.iterations() * Int(indexes.size()));
}

// Insertions at random positions -----------------------------------------------------

constexpr Int INSERTIONS = 10000;

template <typename T>
void BlockArrayRandomInsert(benchmark::State& state)
{
	ResetPeakResident();
	for (auto _ : state)
	{
		// Filling and releasing are kept out of the timing, and each iteration starts again from a
		// fresh array of 1000000 elements; otherwise later iterations would work on ever larger
		// ones.
		state.PauseTiming();
		ArrayInstance* array = FilledBlockArray<T>(MILLION);
		std::mt19937_64 random(2);
		state.ResumeTiming();
		// Before insertion i the array holds MILLION + i elements, so the remainder is always an
		// existing index: at i = 0 it is at most 999999, and the end is never chosen.
		for (Int i = 0; i < INSERTIONS; ++i)
			benchmark::DoNotOptimize(array->_table->Insert(array, Int(random() % UInt64(MILLION + i))));
		state.PauseTiming();
		Release(array);
		state.ResumeTiming();
	}
	ReportPeak(state);
	state.SetItemsProcessed(state.iterations() * INSERTIONS);
}

// Seed and position formula match BlockArrayRandomInsert, so each container sees the same sequence
// of insertion points.
template <typename CONTAINER>
void StdRandomInsert(benchmark::State& state)
{
	ResetPeakResident();
	for (auto _ : state)
	{
		state.PauseTiming();
		CONTAINER container(MILLION, typename CONTAINER::value_type{});
		std::mt19937_64 random(2);
		state.ResumeTiming();
		for (Int i = 0; i < INSERTIONS; ++i)
			container.insert(container.begin() + Int(random() % UInt64(MILLION + i)), typename CONTAINER::value_type{});
		benchmark::DoNotOptimize(container.back());
	}
	ReportPeak(state);
	state.SetItemsProcessed(state.iterations() * INSERTIONS);
}

} // namespace

// For each element size, the block array is followed by deque and vector, then by the base array,
// whose natural peer is the vector.
BENCHMARK(ArrayAppend<tarvo::Int32, &NewBlock<tarvo::Int32>>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdPushBack<Deque<tarvo::Int32>>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdPushBack<Vector<tarvo::Int32>>)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayAppend<tarvo::Int32, &NewBase<tarvo::Int32>>)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayAppend<Big, &NewBlock<Big>>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdPushBack<Deque<Big>>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdPushBack<Vector<Big>>)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayAppend<Big, &NewBase<Big>>)->Unit(benchmark::kMillisecond);

BENCHMARK(BlockArrayBatchAppend<tarvo::Int32>)->Unit(benchmark::kMillisecond);
BENCHMARK(DequeBatchAppend<tarvo::Int32>)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockArrayBatchAppend<Big>)->Unit(benchmark::kMillisecond);
BENCHMARK(DequeBatchAppend<Big>)->Unit(benchmark::kMillisecond);

BENCHMARK(BlockArrayReadByBlocks<tarvo::Int32>)->Unit(benchmark::kMillisecond);
BENCHMARK(DequeIterate<tarvo::Int32>)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockArrayReadByBlocks<Big>)->Unit(benchmark::kMillisecond);
BENCHMARK(DequeIterate<Big>)->Unit(benchmark::kMillisecond);

// No unit is set here, so times appear in the library's default, nanoseconds; one iteration covers
// 4096 reads, not one.
BENCHMARK(BlockArrayRandomGet<tarvo::Int32, false>);
BENCHMARK(BlockArrayRandomGet<tarvo::Int32, true>);
BENCHMARK(DequeRandomGet<tarvo::Int32>);
BENCHMARK(BlockArrayRandomGet<Big, false>);
BENCHMARK(BlockArrayRandomGet<Big, true>);
BENCHMARK(DequeRandomGet<Big>);

BENCHMARK(BlockArrayRandomInsert<tarvo::Int32>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdRandomInsert<Deque<tarvo::Int32>>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdRandomInsert<Vector<tarvo::Int32>>)->Unit(benchmark::kMillisecond);
BENCHMARK(BlockArrayRandomInsert<Big>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdRandomInsert<Deque<Big>>)->Unit(benchmark::kMillisecond);
BENCHMARK(StdRandomInsert<Vector<Big>>)->Unit(benchmark::kMillisecond);
