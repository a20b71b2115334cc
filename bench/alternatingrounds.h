// Two cases timed in rounds that alternate within one run: the host's load
// then weighs on both alike, and their ratio holds while it moves.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>

namespace tarvo::bench
{

// Runs first then second in each round and sets the counters "<firstName>_ms"
// and "<secondName>_ms", wall milliseconds per round; returns them in order.
template <typename FIRST, typename SECOND>
std::pair<double, double> TimeInAlternatingRounds(benchmark::State& state, FIRST first, SECOND second, const std::string& firstName,
	const std::string& secondName)
{
	std::chrono::steady_clock::duration firstTime{};
	std::chrono::steady_clock::duration secondTime{};
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		first();
		const auto between = std::chrono::steady_clock::now();
		second();
		firstTime += between - start;
		secondTime += std::chrono::steady_clock::now() - between;
	}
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
