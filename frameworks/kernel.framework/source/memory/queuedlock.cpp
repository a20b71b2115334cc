#include "memory/queuedlock.h"

#include "tarvo/cpuyield.h"

namespace tarvo
{

namespace
{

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
	CpuYield backOff;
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
		x->callback(x->argument);
		if (x == own)
			ownDone = true;
		backOff.Reset();
		for (;;)
		{
			const UInt link = x->next.load();
			if (IsNode(link))
			{
				x->next.store(QueuedRequest::EXECUTED);
				x = AsNode(link);
				break;
			}
			if (link == QueuedRequest::QUEUED)
			{
				UInt expected = AsWord(x);
				if (lock.tail.load() == expected && lock.tail.compare_exchange_strong(expected, QueuedLock::IDLE))
				{
					x->next.store(QueuedRequest::EXECUTED);
					return;
				}
				backOff.Step();
				continue;
			}
			// The end of a closed batch.
			if (!ownDone)
			{
				x->next.store(QueuedRequest::EXECUTED);
				x = own;
				break;
			}
			UInt expected = QueuedLock::CLOSED;
			if (!lock.tail.compare_exchange_strong(expected, QueuedLock::IDLE))
				lock.handoff.store(QueuedLock::START_WITH_OWN);
			x->next.store(QueuedRequest::EXECUTED);
			return;
		}
	}
}

// Links the request; true when the caller now holds the lock, with the node
// to start from in `start`.
Bool Arrive(QueuedLock& lock, QueuedRequest* request, QueuedRequest** start)
{
	request->next.store(QueuedRequest::QUEUED);
	const UInt previous = lock.tail.exchange(AsWord(request));
	if (IsNode(previous))
	{
		AsNode(previous)->next.store(AsWord(request));
		return false;
	}
	*start = request;
	if (previous == QueuedLock::CLOSED)
	{
		CpuYield backOff;
		UInt handed = lock.handoff.load();
		while (handed == 0)
		{
			backOff.Step();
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
	CpuYield backOff;
	while (request->next.load() != QueuedRequest::EXECUTED)
		backOff.Step();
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
