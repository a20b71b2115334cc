// The back-off of every spin loop: a growing number of pause instructions,
// then short sleeps, so that short waits stay cheap and long ones do not burn
// a processor.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Back-off state of one waiting call: {spin total, pause count}.
class CpuYield
{
public:
	static constexpr Int SPIN_LIMIT = 4096;
	static constexpr Int SLEEP_LIMIT = 16384;
	static constexpr Int FIRST_PAUSE_COUNT = 16;
	static constexpr Int LAST_PAUSE_COUNT = 512;
	static constexpr Int SLEEP_CREDIT = 1667;
	static constexpr Int SHORT_SLEEP_MICROSECONDS = 5;
	static constexpr Int LONG_SLEEP_MICROSECONDS = 20;

	void Reset()
	{
		_spinTotal = 0;
		_pauseCount = FIRST_PAUSE_COUNT;
	}

	// One back-off step: pauses while the spin total is low, then short sleeps.
	void Step();
	void SleepStep();

	Int GetSpinTotal() const { return _spinTotal; }
	Int GetPauseCount() const { return _pauseCount; }

private:
	Int _spinTotal = 0;
	Int _pauseCount = FIRST_PAUSE_COUNT;
};

namespace internal
{
// How a step pauses (count pause instructions, in rounds of 8), sleeps and
// gives the processor to another runnable thread; tests replace them to
// observe the back-off without timing it.
extern void (*cpuPause)(Int count);
extern void (*cpuSleep)(Int microseconds);
extern void (*cpuGiveAway)();
} // namespace internal

} // namespace tarvo
