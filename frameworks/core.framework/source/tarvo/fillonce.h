// Program-wide tables that several units' static initialisers fill: the
// first caller writes the table, later ones wait until it is complete.
#pragma once

#include <atomic>

#include "tarvo/cpuyield.h"

namespace tarvo
{

// Runs fill when the flag is clear (0) and marks it filled (2); true for that
// caller. Another caller waits while a fill is under way (1) and returns false.
template <typename FILL>
Bool FillOnce(std::atomic<UInt8>& flag, FILL&& fill)
{
	constexpr UInt8 CLEAR = 0;
	constexpr UInt8 FILLING = 1;
	constexpr UInt8 FILLED = 2;
	UInt8 state = CLEAR;
	if (!flag.compare_exchange_strong(state, FILLING, std::memory_order_acquire))
	{
		CpuYield backOff;
		while (flag.load(std::memory_order_acquire) != FILLED)
			backOff.Step();
		return false;
	}
	fill();
	flag.store(FILLED, std::memory_order_release);
	return true;
}

} // namespace tarvo
