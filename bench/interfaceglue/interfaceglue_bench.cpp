// A call through a bound client table against a direct call: binding leaves
// one load and one indirect call, whatever glue the table held before.
#include <benchmark/benchmark.h>

#include "tarvo/registrationunit.h"

namespace
{

using namespace tarvo;

[[gnu::noinline]] Int CountEntries(const DataDescriptionObject* description)
{
	benchmark::DoNotOptimize(description);
	return 7;
}

// The kernel's fill: every empty slot gets its stand-by entry.
Bool Fill(InterfaceBinding*, MethodSlot* first, const UInt8*, Int count, const MethodSlot* entries)
{
	for (Int k = 0; k < count; ++k)
		if (!first[k])
			first[k] = entries[k];
	return true;
}

void DirectCall(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(CountEntries(nullptr));
}
BENCHMARK(DirectCall);

void BoundSlotCall(benchmark::State& state)
{
	const DataDescriptionInterfaceTable saved = dataDescriptionInterfaceTable;
	dataDescriptionInterfaceBinding._tableInitializer(&Fill, &dataDescriptionInterfaceTable);
	// What binding by hash code leaves in the slot.
	dataDescriptionInterfaceTable.GetEntryCount = &CountEntries;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(dataDescriptionInterfaceTable.GetEntryCount(nullptr));
		benchmark::ClobberMemory();
	}
	dataDescriptionInterfaceTable = saved;
}
BENCHMARK(BoundSlotCall);

// The performance monitor fills itself with its default implementation on the
// first call; the spin locks pay this for every report.
void DefaultImplementationCall(benchmark::State& state)
{
	const PerformanceMonitorTable saved = performanceMonitorTable;
	performanceMonitorBinding._tableInitializer(&Fill, &performanceMonitorTable);
	for (auto _ : state)
	{
		performanceMonitorTable.LockAcquired(&state);
		benchmark::ClobberMemory();
	}
	performanceMonitorTable = saved;
}
BENCHMARK(DefaultImplementationCall);

} // namespace
