// A count that many threads raise at once, such as a queue's enqueue counter:
// each thread adds to a part of its own, on a line of its own, and a read
// sums the parts.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

class SpreadCounter
{
public:
	static constexpr Int PARTS = 16;
	static constexpr Int CACHE_LINE = 64;
	static constexpr Int COARSE_SHIFT = 4;
	static constexpr Int COARSE_STEP = Int(1) << COARSE_SHIFT;

	SpreadCounter() = default;
	SpreadCounter(const SpreadCounter&) = delete;
	SpreadCounter& operator=(const SpreadCounter&) = delete;

	// Exact while nothing is added; during adds, between the sums before and
	// after the adds that overlap the read.
	Int load() const;
	// Not while other threads add.
	void store(Int value);
	// Only more threads than parts share one.
	void fetch_add(Int amount);
	// The count in steps of COARSE_STEP, for a poller that only needs to see
	// it move: one line, written once a step by each part, instead of every
	// part's line. At rest it is the sum of each part's whole steps, so it
	// lags load() / COARSE_STEP by less than one step a part.
	Int LoadCoarse() const { return _coarse.value.load(); }

private:
	// The gap keeps any two values on different lines at any 8-byte alignment
	// of the record.
	struct Part
	{
		std::atomic<Int> value{0};
		char _gap[CACHE_LINE - sizeof(std::atomic<Int>)];
	};

	Part _parts[PARTS];
	Part _coarse;
};

} // namespace tarvo
