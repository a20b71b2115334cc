// Spin locks on a 32-bit word: they spin with a growing number of pause
// instructions and then fall back to short sleeps (tarvo/cpuyield.h). While
// g_excludeSpinlockTime is set, waits are reported to the performance monitor.
#pragma once

#include <atomic>

#include "tarvo/cpuyield.h"
#include "tarvo/crashhandlerglobals.h"

namespace tarvo
{

// While set, lock waits are reported to the performance monitor.
extern Bool g_excludeSpinlockTime;

// The switch as every lock reads it: the kernel's end clears it while other
// threads may still unlock.
inline Bool IsSpinlockTimeExcluded()
{
	return std::atomic_ref<Bool>(g_excludeSpinlockTime).load(std::memory_order_relaxed);
}

// 0 free; 1 held (taken on the fast path); -1 held (taken while contended).
class Spinlock
{
public:
	constexpr Spinlock() = default;
	// A lock that is still set is reported (and the destruction goes on).
	~Spinlock();
	Spinlock(const Spinlock&) = delete;
	Spinlock& operator=(const Spinlock&) = delete;

	void Lock()
	{
		Int32 expected = 0;
		if (!_word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
			LockContended();
	}

	// The fast path alone: true when the lock was free and is now held.
	[[nodiscard]] Bool TryLock()
	{
		Int32 expected = 0;
		return _word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
	}

	void Unlock()
	{
		if (IsSpinlockTimeExcluded())
			ReportUnlock();
		_word.store(0, std::memory_order_release);
	}

	Bool IsLocked() const { return _word.load(std::memory_order_relaxed) != 0; }
	// Ordered after the caller's own earlier stores, for locks whose readers
	// announce themselves in memory of their own before they look.
	Bool IsHeld() const { return _word.load() != 0; }
	Int32 GetWord() const { return _word.load(std::memory_order_relaxed); }

	void LockContended();
	void ReportUnlock();

private:
	std::atomic<Int32> _word{0};
};

static_assert(sizeof(Spinlock) == 4);

// Bit 0: a writer holds the lock; bit 1: a writer waits (new readers stay
// out); bits 2-31: the readers, 4 each.
class RWSpinlock
{
public:
	static constexpr Int32 WRITER = 1;
	static constexpr Int32 WRITER_WAITING = 2;
	static constexpr Int32 READER = 4;

	constexpr RWSpinlock() = default;
	// A lock that is still set is reported (and the destruction goes on).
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
