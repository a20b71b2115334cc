#include "tarvo/spinlock.h"

#include <immintrin.h>

#include <ctime>

#include "tarvo/debugoutput.h"

namespace tarvo
{

Bool g_inCrashhandler = false;
Bool g_excludeSpinlockTime = false;

namespace
{

void SleepMicroseconds(long microseconds)
{
	timespec duration{0, microseconds * 1000};
	nanosleep(&duration, nullptr);
}

} // namespace

void CpuYield::SleepStep()
{
	if (_spinTotal > SLEEP_LIMIT)
	{
		SleepMicroseconds(20);
		Reset();
		return;
	}
	SleepMicroseconds(5);
	_spinTotal += 1667;
}

void CpuYield::Step()
{
	if (_spinTotal > SPIN_LIMIT)
	{
		SleepStep();
		return;
	}
	_spinTotal += _pauseCount;
	for (Int i = 0; i < _pauseCount; i += 8)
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
	_pauseCount *= 2;
	if (_pauseCount > 512)
		_pauseCount = 16;
}

Spinlock::~Spinlock()
{
	TARVO_ASSERT_MESSAGE(!IsLocked(), "The Spinlock is still set while being destructed.");
}

void Spinlock::LockContended()
{
	if (g_inCrashhandler)
		return;
	CpuYield yield;
	for (;;)
	{
		Int32 word = _word.load(std::memory_order_relaxed);
		if (word == 0)
		{
			if (_word.compare_exchange_weak(word, -1, std::memory_order_acquire))
				break;
			continue;
		}
		yield.Step();
	}
}

void Spinlock::ReportUnlock()
{
}

RWSpinlock::~RWSpinlock()
{
	TARVO_ASSERT_MESSAGE(GetWord() == 0, "The RWSpinlock is still set while being destructed.");
}

void RWSpinlock::ReadLock()
{
	CpuYield yield;
	for (;;)
	{
		Int32 word = _word.load(std::memory_order_relaxed);
		if (word & (WRITER | WRITER_WAITING))
		{
			yield.Step();
			continue;
		}
		if (_word.compare_exchange_weak(word, word + READER, std::memory_order_acquire))
			return;
		yield.Reset();
		yield.Step();
	}
}

void RWSpinlock::ReadUnlock()
{
	_word.fetch_sub(READER, std::memory_order_release);
}

void RWSpinlock::WriteLock()
{
	CpuYield yield;
	for (;;)
	{
		Int32 word = _word.load(std::memory_order_relaxed);
		if (word == 0 || word == WRITER_WAITING)
		{
			if (_word.compare_exchange_weak(word, WRITER, std::memory_order_acquire))
				return;
			yield.Reset();
			yield.Step();
			continue;
		}
		while (!(word & WRITER_WAITING) && !_word.compare_exchange_weak(word, word | WRITER_WAITING, std::memory_order_relaxed))
		{
		}
		yield.Step();
	}
}

void RWSpinlock::WriteUnlock()
{
	_word.store(0, std::memory_order_release);
}

} // namespace tarvo
