// Work of a chosen length for the lock benchmarks: dependent additions,
// calibrated once per process.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace tarvo::bench
{

// The given number of dependent additions to the value, each stored to and
// loaded from memory, so that a local value costs what a shared one does.
inline void BusyWork(long units, long& shared)
{
	for (long i = 0; i < units; ++i)
	{
		shared += i;
		asm volatile("" : "+m"(shared));
	}
}

// Additions per nanosecond of BusyWork: the fastest of several short rounds,
// so that a round slowed down by other processes on a shared machine does
// not shorten every section of the run.
inline double UnitsPerNanosecond()
{
	static const double units = [] {
		constexpr int rounds = 10;
		constexpr long count = 2'000'000;
		double best = 0;
		for (int round = 0; round < rounds; ++round)
		{
			long value = 0;
			const auto start = std::chrono::steady_clock::now();
			BusyWork(count, value);
			const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
			benchmark::DoNotOptimize(value);
			best = std::max(best, double(count) / elapsed);
		}
		return best;
	}();
	return units;
}

} // namespace tarvo::bench
