// The state word of a class: 0 open, 1 being finalised by one thread, 2
// finalised. Any number of threads may finalise at once; exactly one builds,
// the others back off until it is done, and after a failed build the next
// of them builds again.
#pragma once

#include <atomic>

#include "tarvo/cpuyield.h"

namespace tarvo
{

enum class CLASSSTATE : Int32
{
	OPEN = 0,
	FINALIZING = 1,
	FINALIZED = 2,
};

// Runs build() (giving ErrorMarker) unless the class is finalised; the
// final store has release order, so a reader of FINALIZED sees the build.
template <typename BUILD>
ErrorMarker FinalizeClassState(std::atomic<CLASSSTATE>& state, BUILD&& build)
{
	CpuYield yield;
	for (;;)
	{
		CLASSSTATE seen = state.load(std::memory_order_acquire);
		if (seen == CLASSSTATE::FINALIZED)
			return nullptr;
		if (seen == CLASSSTATE::OPEN &&
			state.compare_exchange_strong(seen, CLASSSTATE::FINALIZING, std::memory_order_acquire, std::memory_order_acquire))
		{
			ErrorMarker error = build();
			state.store(error ? CLASSSTATE::OPEN : CLASSSTATE::FINALIZED, std::memory_order_release);
			return error;
		}
		yield.Step();
	}
}

} // namespace tarvo
