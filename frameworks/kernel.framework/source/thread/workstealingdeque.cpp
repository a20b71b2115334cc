/*
 * Keeps elements between two growing indices, head and tail, and masks an index to find its slot,
 * so the size must be a power of two. The owner works at the tail and thieves at the head. Each
 * side moves its own index before it reads the other's, which settles who gets the last element.
 */
#include "thread/workstealingdeque.h"

#include <new>

#include "tarvo/debugoutput.h"
#include "tarvo/system.h"

namespace tarvo
{

WorkStealingDeque::~WorkStealingDeque()
{
	Destroy();
}

Bool WorkStealingDeque::Init(Int size)
{
	auto* buffer = static_cast<std::atomic<void*>*>(systemMethodTable.Alloc(size * Int(sizeof(void*)), TARVO_SOURCE_LOCATION));
	if (!buffer)
		return false;
	for (Int i = 0; i < size; ++i)
		new (&buffer[i]) std::atomic<void*>(nullptr);
	_buffer.store(buffer);
	_size.store(size);
	_capacity = size;
	_mask.store(size - 1);
	_head.store(0);
	_tail.store(0);
	return true;
}

void WorkStealingDeque::Destroy()
{
	std::atomic<void*>* buffer = _buffer.exchange(nullptr);
	if (!buffer)
		return;
	if (_tail.load() > _head.load())
		TARVO_STOP("Stop");
	systemMethodTable.Free(buffer);
	_size.store(0);
	_capacity = 0;
	_mask.store(0);
}

Bool WorkStealingDeque::Push(void* value)
{
	const Int tail = _tail.load();
	// One slot stays spare: 256 slots hold 255 elements here. A thief raises head before it reads
	// its slot, and without the spare one a push could overwrite that slot.
	if (tail < _head.load() + _mask.load())
	{
		_buffer.load()[tail & _mask.load()].store(value, std::memory_order_relaxed);
		_tail.store(tail + 1);
		return true;
	}
	ScopedLock<Spinlock> lock(_lock);
	if (tail - _head.load() >= _mask.load() && !Grow())
		return false;
	_buffer.load()[tail & _mask.load()].store(value, std::memory_order_relaxed);
	_tail.store(tail + 1);
	return true;
}

// Under the lock: doubles the buffer, keeping every element at its index.
Bool WorkStealingDeque::Grow()
{
	const Int size = _size.load() * 2;
	auto* buffer = static_cast<std::atomic<void*>*>(systemMethodTable.Alloc(size * Int(sizeof(void*)), TARVO_SOURCE_LOCATION));
	if (!buffer)
		return false;
	std::atomic<void*>* old = _buffer.load();
	const Int oldMask = _mask.load();
	const Int newMask = size - 1;
	for (Int i = 0; i < size; ++i)
		new (&buffer[i]) std::atomic<void*>(nullptr);
	// Indices stay and only slots change: index 300 moves from slot 44 of 256 to slot 300 of 512.
	for (Int i = _head.load(); i < _tail.load(); ++i)
		buffer[i & newMask].store(old[i & oldMask].load(std::memory_order_relaxed), std::memory_order_relaxed);
	_buffer.store(buffer);
	_mask.store(newMask);
	_size.store(size);
	_capacity = size;
	// Steal reads the buffer only under the lock held here, so no thief still uses the old one.
	systemMethodTable.Free(old);
	return true;
}

void* WorkStealingDeque::PopOwner()
{
	const Int tail = _tail.load();
	if (tail < 1)
		return nullptr;
	_tail.store(tail - 1);
	if (_head.load() < tail)
		return _buffer.load()[(tail - 1) & _mask.load()].load(std::memory_order_relaxed);
	// A thief may have raised head only to put it back; holding the lock waits for it and the
	// second look is final.
	ScopedLock<Spinlock> lock(_lock);
	if (_head.load() < tail)
		return _buffer.load()[(tail - 1) & _mask.load()].load(std::memory_order_relaxed);
	_tail.store(tail);
	return nullptr;
}

void* WorkStealingDeque::Steal()
{
	if (!_lock.TryLock())
		return nullptr;
	void* value = nullptr;
	const Int head = _head.load();
	_head.store(head + 1);
	if (head < _tail.load())
		value = _buffer.load()[head & _mask.load()].load(std::memory_order_relaxed);
	else
		_head.store(head);
	_lock.Unlock();
	return value;
}

} // namespace tarvo
