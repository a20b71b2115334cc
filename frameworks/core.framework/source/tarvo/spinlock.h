// Spin locks on a 32-bit word: they spin with a growing number of pause
// instructions and then fall back to short sleeps.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

// While set (the crash handler runs) a contended lock proceeds without the lock.
extern Bool g_inCrashhandler;
// While set, lock waits are reported to the performance monitor.
extern Bool g_excludeSpinlockTime;

// Back-off state of one waiting call: {spin total, pause count}.
class CpuYield
{
public:
	static constexpr Int SPIN_LIMIT = 4096;
	static constexpr Int SLEEP_LIMIT = 16384;

	void Reset()
	{
		_spinTotal = 0;
		_pauseCount = 16;
	}

	// One back-off step: pauses while the spin total is low, then short sleeps.
	void Step();
	void SleepStep();

	Int GetSpinTotal() const { return _spinTotal; }
	Int GetPauseCount() const { return _pauseCount; }

private:
	Int _spinTotal = 0;
	Int _pauseCount = 16;
};

class Spinlock
{
public:
	constexpr Spinlock() = default;
	~Spinlock();
	Spinlock(const Spinlock&) = delete;
	Spinlock& operator=(const Spinlock&) = delete;

	void Lock()
	{
		Int32 expected = 0;
		if (!_word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
			LockContended();
	}

	Bool TryLock()
	{
		Int32 expected = 0;
		return _word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
	}

	void Unlock()
	{
		if (g_excludeSpinlockTime)
			ReportUnlock();
		_word.store(0, std::memory_order_release);
	}

	Bool IsLocked() const { return _word.load(std::memory_order_relaxed) != 0; }
	Int32 GetWord() const { return _word.load(std::memory_order_relaxed); }

	void LockContended();
	void ReportUnlock();

private:
	std::atomic<Int32> _word{0};
};

static_assert(sizeof(Spinlock) == 4);

class RWSpinlock
{
public:
	static constexpr Int32 WRITER = 1;
	static constexpr Int32 WRITER_WAITING = 2;
	static constexpr Int32 READER = 4;

	constexpr RWSpinlock() = default;
	~RWSpinlock();
	RWSpinlock(const RWSpinlock&) = delete;
	RWSpinlock& operator=(const RWSpinlock&) = delete;

	void ReadLock();
	void ReadUnlock();
	void WriteLock();
	void WriteUnlock();

	Int32 GetWord() const { return _word.load(std::memory_order_relaxed); }

private:
	std::atomic<Int32> _word{0};
};

static_assert(sizeof(RWSpinlock) == 4);

// Holds a lock for the lifetime of the scope.
template <typename LOCK>
class ScopedLock
{
public:
	explicit ScopedLock(LOCK& lock) : _lock(lock) { _lock.Lock(); }
	~ScopedLock() { _lock.Unlock(); }
	ScopedLock(const ScopedLock&) = delete;
	ScopedLock& operator=(const ScopedLock&) = delete;

private:
	LOCK& _lock;
};

} // namespace tarvo
