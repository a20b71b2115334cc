// A thread's own deque of jobs: the owner pushes and pops the newest element
// without a lock, thieves take the oldest one under a try-lock. The owner
// takes the lock only when it may race a thief for the last element.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

class WorkStealingDeque
{
public:
	static constexpr Int INITIAL_SIZE = 256;

	WorkStealingDeque() = default;
	~WorkStealingDeque();
	WorkStealingDeque(const WorkStealingDeque&) = delete;
	WorkStealingDeque& operator=(const WorkStealingDeque&) = delete;

	// Allocates the buffer of `size` (a power of two) slots; false when out of memory.
	Bool Init(Int size = INITIAL_SIZE);
	// Frees the buffer; the deque must be empty ("Stop" otherwise).
	void Destroy();

	// Owner only; false when the buffer cannot grow.
	Bool Push(void* value);
	// Owner only: the newest element, or null.
	void* PopOwner();
	// Any thread: the oldest element, or null when empty or another thief holds the lock.
	void* Steal();

	Int GetCount() const
	{
		const Int count = _tail.load(std::memory_order_relaxed) - _head.load(std::memory_order_relaxed);
		return count > 0 ? count : 0;
	}
	Int GetSize() const { return _size.load(std::memory_order_relaxed); }
	Spinlock& GetLock() { return _lock; }

private:
	Bool Grow();

	std::atomic<std::atomic<void*>*> _buffer{nullptr};
	std::atomic<Int> _size{0};
	Int _capacity = 0;
	std::atomic<Int> _mask{0};
	std::atomic<Int> _head{0};
	std::atomic<Int> _tail{0};
	Spinlock _lock;
};

} // namespace tarvo
