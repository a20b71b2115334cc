/*
 * Spreads additions over several atomics and keeps a rounded total beside them, which moves only
 * when a part crosses a multiple of COARSE_STEP.
 */
#include "thread/spreadcounter.h"

namespace tarvo
{

namespace
{

constinit std::atomic<Int> partsHandedOut{0};
constinit thread_local Int threadPart = -1;

Int ThreadPart()
{
	// Parts are dealt out in turn on first use, so the 17th thread shares part 0.
	if (threadPart < 0)
		threadPart = partsHandedOut.fetch_add(1, std::memory_order_relaxed) % SpreadCounter::PARTS;
	return threadPart;
}

} // namespace

Int SpreadCounter::load() const
{
	Int sum = 0;
	for (const Part& part : _parts)
		sum += part.value.load();
	return sum;
}

void SpreadCounter::store(Int value)
{
	for (Part& part : _parts)
		part.value.store(0);
	_parts[0].value.store(value);
	_coarse.value.store(value >> COARSE_SHIFT);
}

void SpreadCounter::fetch_add(Int amount)
{
	// A part going from 14 to 17 crosses 16 and adds one step.
	const Int before = _parts[ThreadPart()].value.fetch_add(amount);
	// The shift rounds down for negative values too, so the steps stay whole.
	if (const Int steps = ((before + amount) >> COARSE_SHIFT) - (before >> COARSE_SHIFT))
		_coarse.value.fetch_add(steps);
}

} // namespace tarvo
