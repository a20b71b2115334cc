// The host clock against the raw monotonic clock and std::chrono, and the
// CRC-32C instruction against the slicing tables.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <random>
#include <vector>

#include "sys_linux/crc32c.h"
#include "sys_linux/mac_tools.h"

namespace
{

using namespace tarvo;

void HostTime(benchmark::State& state)
{
	// Stands before the loop so that this call stays out of the measured time.
	InitMacTools();
	for (auto _ : state)
		benchmark::DoNotOptimize(GetHostTime());
}
BENCHMARK(HostTime);

void ClockGettimeMonotonic(benchmark::State& state)
{
	for (auto _ : state)
	{
		timespec now{};
		clock_gettime(CLOCK_MONOTONIC, &now);
		benchmark::DoNotOptimize(now);
	}
}
BENCHMARK(ClockGettimeMonotonic);

void SteadyClockNow(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(SteadyClockNow);

std::vector<UInt8> RandomBytes(size_t size)
{
	// The fixed seed yields the same bytes in every run, so both CRC variants work on identical
	// input for a given size.
	std::mt19937 random(7);
	std::vector<UInt8> bytes(size);
	for (UInt8& byte : bytes)
		byte = UInt8(random());
	return bytes;
}

template <UInt32 (*Extend)(UInt32, const void*, Int)>
void Crc32c(benchmark::State& state)
{
	// Only the hardware instantiation asks the processor. Without the check, a processor lacking
	// SSE4.2 would stop the whole program on an illegal instruction.
	if (Extend == &ExtendCrc32cHardware && !__builtin_cpu_supports("sse4.2"))
	{
		state.SkipWithError("no SSE4.2 on this processor");
		return;
	}
	const std::vector<UInt8> bytes = RandomBytes(size_t(state.range(0)));
	for (auto _ : state)
		benchmark::DoNotOptimize(Extend(0, bytes.data(), Int(bytes.size())));
	// The rate needs the total, not the size of one buffer: 1000 iterations over 4096 bytes count
	// as 4,096,000 bytes.
	state.SetBytesProcessed(Int(state.iterations()) * state.range(0));
}
BENCHMARK(Crc32c<ExtendCrc32cHardware>)->Name("Crc32cHardware")->Arg(16)->Arg(64)->Arg(4096);
BENCHMARK(Crc32c<ExtendCrc32cTable>)->Name("Crc32cTable")->Arg(16)->Arg(64)->Arg(4096);

} // namespace
