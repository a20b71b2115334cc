// The word with which a debug allocator's allocations and frees share its
// blocks, while a report or the text preservation takes them all at rest.
#pragma once

#include <atomic>

#include "tarvo/cpuyield.h"

namespace tarvo
{

class BlockLock
{
public:
	static constexpr Int32 EXCLUSIVE = -32768;

	constexpr BlockLock() = default;
	BlockLock(const BlockLock&) = delete;
	BlockLock& operator=(const BlockLock&) = delete;

	// Counts the caller in; while the exclusive holder is in, waits for it.
	void EnterShared()
	{
		if (_word.fetch_add(1, std::memory_order_acquire) >= 0)
			return;
		CpuYield backOff;
		while (_word.load(std::memory_order_acquire) < 0)
			backOff.Step();
	}
	void LeaveShared() { _word.fetch_sub(1, std::memory_order_release); }

	// Waits until no one is in, then holds every shared caller out.
	void EnterExclusive()
	{
		CpuYield backOff;
		Int32 expected = 0;
		while (!_word.compare_exchange_weak(expected, EXCLUSIVE, std::memory_order_acquire))
		{
			expected = 0;
			backOff.Step();
		}
	}
	// Adds back rather than storing 0: callers that came in meanwhile stay counted.
	void LeaveExclusive() { _word.fetch_add(-EXCLUSIVE, std::memory_order_release); }

	Int32 GetWord() const { return _word.load(std::memory_order_relaxed); }

private:
	std::atomic<Int32> _word{0};
};

// Holds a block lock shared for the lifetime of the scope.
class SharedBlockScope
{
public:
	explicit SharedBlockScope(BlockLock& lock) : _lock(lock) { _lock.EnterShared(); }
	~SharedBlockScope() { _lock.LeaveShared(); }
	SharedBlockScope(const SharedBlockScope&) = delete;
	SharedBlockScope& operator=(const SharedBlockScope&) = delete;

private:
	BlockLock& _lock;
};

} // namespace tarvo
