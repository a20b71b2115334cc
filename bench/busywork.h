// Work of a chosen length for the lock benchmarks: dependent additions,
// calibrated once per process.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace tarvo::bench
{

// Dependent additions per nanosecond, measured once.
inline double UnitsPerNanosecond()
{
	static const double units = [] {
		constexpr long count = 50'000'000;
		long value = 0;
		const auto start = std::chrono::steady_clock::now();
		for (long i = 0; i < count; ++i)
		{
			value += i;
			benchmark::DoNotOptimize(value);
		}
		const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
		return double(count) / elapsed;
	}();
	return units;
}

// The given number of dependent additions to the shared value.
inline void BusyWork(long units, long& shared)
{
	for (long i = 0; i < units; ++i)
	{
		shared += i;
		benchmark::DoNotOptimize(shared);
	}
}

} // namespace tarvo::bench
