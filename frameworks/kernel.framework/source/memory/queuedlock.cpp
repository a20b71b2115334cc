#include "memory/queuedlock.h"

#include <immintrin.h>
#include <sched.h>

#include "tarvo/cpuyield.h"

namespace tarvo
{

namespace
{

// The short waits of the lock: a holder for an arrival to link its node, a
// waiter for its request to run, an arrival for the hand-over. Each ends
// within a few requests' time, and a round of the shared back-off (16 to
// 512 pauses) would let it notice many requests late: a waiter late to
// return queues its next request late, and the holder finds the queue empty.
// Beyond the quick looks it yields the processor for a while, so that on a
// busy machine the thread it waits for gets to run, then takes that back-off.
class ShortWait
{
public:
	static constexpr Int QUICK_LOOKS = 64;

	void Step()
	{
		if (_looks < QUICK_LOOKS)
		{
			++_looks;
			_mm_pause();
			return;
		}
		if (_looks < QUICK_LOOKS + YIELDS)
		{
			++_looks;
			sched_yield();
			return;
		}
		_backOff.Step();
	}

private:
	static constexpr Int YIELDS = 256;
	Int _looks = 0;
	CpuYield _backOff;
};

QueuedRequest* AsNode(UInt word)
{
	return reinterpret_cast<QueuedRequest*>(word);
}

UInt AsWord(QueuedRequest* node)
{
	return reinterpret_cast<UInt>(node);
}

Bool IsNode(UInt word)
{
	return word > QueuedRequest::BATCH_END;
}

// Runs queued requests, starting with `x`, until the own request has run and
// the lock is idle or handed on to the next arrival.
void Combine(QueuedLock& lock, QueuedRequest* own, QueuedRequest* x, Int* budget)
{
	Bool ownDone = false;
	for (;;)
	{
		if (*budget == 0)
		{
			// Close the batch: later arrivals wait for a hand-off instead of
			// queuing behind this holder.
			lock.handoff.store(0);
			const UInt last = lock.tail.exchange(QueuedLock::CLOSED);
			AsNode(last)->next.store(QueuedRequest::BATCH_END);
		}
		if (*budget <= 0 && ownDone && lock.tail.load() != QueuedLock::CLOSED)
		{
			lock.handoff.store(AsWord(x));
			return;
		}
		--*budget;
		// Under contention the successor is mostly linked already: its lines
		// travel from its thread while this request runs, and a link once
		// set changes only here.
		UInt link = x->next.load(std::memory_order_acquire);
		if (IsNode(link))
		{
			__builtin_prefetch(&AsNode(link)->next);
			__builtin_prefetch(&AsNode(link)->callback);
		}
		x->callback(x->argument);
		if (x == own)
			ownDone = true;
		ShortWait wait;
		Bool linkComing = false;
		for (;; link = x->next.load(std::memory_order_acquire))
		{
			if (IsNode(link))
			{
				x->next.store(QueuedRequest::EXECUTED, std::memory_order_release);
				x = AsNode(link);
				break;
			}
			if (link == QueuedRequest::QUEUED)
			{
				// Once the tail has moved past x, the arrival that moved it
				// links x: the tail, which every arrival exchanges, is not
				// read again.
				if (!linkComing)
				{
					UInt expected = AsWord(x);
					if (lock.tail.load() == expected && lock.tail.compare_exchange_strong(expected, QueuedLock::IDLE))
					{
						x->next.store(QueuedRequest::EXECUTED, std::memory_order_release);
						return;
					}
					linkComing = true;
				}
				wait.Step();
				continue;
			}
			// The end of a closed batch.
			if (!ownDone)
			{
				x->next.store(QueuedRequest::EXECUTED, std::memory_order_release);
				x = own;
				break;
			}
			UInt expected = QueuedLock::CLOSED;
			if (!lock.tail.compare_exchange_strong(expected, QueuedLock::IDLE))
				lock.handoff.store(QueuedLock::START_WITH_OWN);
			x->next.store(QueuedRequest::EXECUTED, std::memory_order_release);
			return;
		}
	}
}

// Links the request; true when the caller now holds the lock, with the node
// to start from in `start`.
// A node's link words need only release and acquire: the exchange on `tail`
// orders the arrivals, and each link store publishes the node it names.
Bool Arrive(QueuedLock& lock, QueuedRequest* request, QueuedRequest** start)
{
	request->next.store(QueuedRequest::QUEUED, std::memory_order_relaxed);
	const UInt previous = lock.tail.exchange(AsWord(request));
	if (IsNode(previous))
	{
		AsNode(previous)->next.store(AsWord(request), std::memory_order_release);
		return false;
	}
	*start = request;
	if (previous == QueuedLock::CLOSED)
	{
		ShortWait wait;
		UInt handed = lock.handoff.load();
		while (handed == 0)
		{
			wait.Step();
			handed = lock.handoff.load();
		}
		if (handed != QueuedLock::START_WITH_OWN)
			*start = AsNode(handed);
	}
	return true;
}

} // namespace

void QueuedLock::Enter(QueuedRequest* request, Int* budget)
{
	QueuedRequest* start = nullptr;
	if (Arrive(*this, request, &start))
		Combine(*this, request, start, budget);
}

void QueuedLock::EnterAndWait(QueuedRequest* request, Int* budget)
{
	QueuedRequest* start = nullptr;
	if (Arrive(*this, request, &start))
	{
		Combine(*this, request, start, budget);
		return;
	}
	ShortWait wait;
	while (request->next.load() != QueuedRequest::EXECUTED)
		wait.Step();
}

void SubmitQueuedRequest(QueuedLock& lock, QueuedRequest* slot, void (*callback)(void* request), std::initializer_list<UInt> values, Int budget)
{
	QueuedRequest onStack;
	QueuedRequest* request = slot ? slot : &onStack;
	request->callback = callback;
	request->argument = request;
	UInt* value = request->values;
	for (UInt word : values)
		*value++ = word;
	if (slot)
		lock.Enter(request, &budget);
	else
		lock.EnterAndWait(request, &budget);
}

} // namespace tarvo
