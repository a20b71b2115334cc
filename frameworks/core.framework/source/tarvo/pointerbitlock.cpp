/*
 * Takes the lock bit by compare-and-swap, backing off while another holder has it.
 */
#include "tarvo/pointerbitlock.h"

#include "tarvo/cpuyield.h"

namespace tarvo
{

UInt PointerBitLock::LockWord(std::atomic_ref<UInt> word)
{
	CpuYield yield;
	UInt value = word.load(std::memory_order_relaxed);
	for (;;)
	{
		if (!(value & LOCK_BIT))
		{
			if (word.compare_exchange_weak(value, value | LOCK_BIT, std::memory_order_acquire, std::memory_order_relaxed))
				return value;
			// The failed exchange has already refreshed value, so it is retested without waiting.
			continue;
		}
		yield.Step();
		value = word.load(std::memory_order_relaxed);
	}
}

} // namespace tarvo
