// Two cases timed in rounds that alternate within one run: the host's load
// then weighs on both alike, and their ratio holds while it moves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::bench
{

// Runs first then second in each round and sets the counters "<firstName>_ms"
// and "<secondName>_ms", wall milliseconds per round, and "median_ratio", the
// median of the rounds' first / second, which a burst of load in a few rounds
// does not move; returns the milliseconds in order.
template <typename FIRST, typename SECOND>
std::pair<double, double> TimeInAlternatingRounds(benchmark::State& state, FIRST first, SECOND second, const std::string& firstName,
	const std::string& secondName)
{
	std::chrono::steady_clock::duration firstTime{};
	std::chrono::steady_clock::duration secondTime{};
	std::vector<double> ratios;
	ratios.reserve(size_t(state.max_iterations));
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		first();
		const auto between = std::chrono::steady_clock::now();
		second();
		const auto end = std::chrono::steady_clock::now();
		firstTime += between - start;
		secondTime += end - between;
		ratios.push_back(std::chrono::duration<double>(between - start) / std::chrono::duration<double>(end - between));
	}
	std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
	state.counters["median_ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
	const double rounds = double(state.iterations());
	const auto milliseconds = [rounds](std::chrono::steady_clock::duration time) {
		return double(std::chrono::duration_cast<std::chrono::microseconds>(time).count()) / 1000.0 / rounds;
	};
	const std::pair<double, double> result{milliseconds(firstTime), milliseconds(secondTime)};
	state.counters[firstName + "_ms"] = result.first;
	state.counters[secondName + "_ms"] = result.second;
	return result;
}

} // namespace tarvo::bench
