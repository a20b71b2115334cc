/*
 * Backs off a waiting loop in stages chosen by one running total: pauses first, then short sleeps,
 * then a long sleep that starts over.
 */
#include "tarvo/cpuyield.h"

#include <immintrin.h>
#include <sched.h>

#include <ctime>

#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

void PauseInRoundsOfEight(Int count)
{
	for (Int i = 0; i < count; i += 8)
	{
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
	}
}

void SleepMicroseconds(Int microseconds)
{
	timespec duration{0, long(microseconds) * 1000};
	nanosleep(&duration, nullptr);
}

void YieldProcessor()
{
	sched_yield();
}

} // namespace

namespace internal
{
void (*cpuPause)(Int count) = &PauseInRoundsOfEight;
void (*cpuSleep)(Int microseconds) = &SleepMicroseconds;
void (*cpuGiveAway)() = &YieldProcessor;
} // namespace internal

void CpuYield::SleepStep()
{
	if (_spinTotal > SLEEP_LIMIT)
	{
		internal::cpuSleep(LONG_SLEEP_MICROSECONDS);
		Reset();
		return;
	}
	internal::cpuSleep(SHORT_SLEEP_MICROSECONDS);
	// Spinning ends at a total of 4144, so eight of these credits give 17480, above SLEEP_LIMIT,
	// and the ninth sleep is the long one.
	_spinTotal += SLEEP_CREDIT;
}

void CpuYield::Step()
{
	if (_spinTotal > SPIN_LIMIT)
	{
		SleepStep();
		return;
	}
	_spinTotal += _pauseCount;
	internal::cpuPause(_pauseCount);
	// One round of 16, 32 up to 512 adds 1008 to the total.
	_pauseCount *= 2;
	if (_pauseCount > LAST_PAUSE_COUNT)
		_pauseCount = FIRST_PAUSE_COUNT;
}

} // namespace tarvo
