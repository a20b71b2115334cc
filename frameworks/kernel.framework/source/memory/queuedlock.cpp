#include "memory/queuedlock.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "tarvo/cpuyield.h"

namespace tarvo
{

namespace
{

// Looks of a holder before it yields. A round of the shared back-off (16 to
// 512 pauses) would let it notice a link many requests late.
constexpr Int QUICK_LOOKS = 64;

// Looks of a waiter before it sleeps. Under contention its request runs
// within a few requests' time; beyond that a waiter that stays on its
// processor takes it from the holder on a busy machine, and one that sleeps
// costs the thread that wakes it a system call.
constexpr Int LOOKS_BEFORE_SLEEP = 32;

// The holder's wait for an arrival to link its node, and a woken waiter's for
// its waker to finish: both end within a few instructions unless the other
// thread lost its processor. Beyond the quick looks it yields the processor
// for a while, so that on a busy machine that thread gets to run, then takes
// the shared back-off.
class ShortWait
{
public:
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

// True once `done` holds within the looks before a sleep.
template <typename DONE>
Bool LookBriefly(DONE done)
{
	for (Int look = 0; look < LOOKS_BEFORE_SLEEP; ++look)
	{
		if (done())
			return true;
		_mm_pause();
	}
	return done();
}

static_assert(sizeof(std::atomic<UInt32>) == sizeof(UInt32) && std::atomic<UInt32>::is_always_lock_free);

// Sleeps until the thread that ends the wait has taken the wake-up of the
// request. The exchanges on the parking word order the two sides: either the
// waker sees PARKED and wakes the sleeper, or the sleeper sees WOKEN and
// does not sleep. Each sleep lasts at most the back-off's long sleep, so a
// waiter blocks no longer at a time than a backing-off thread; the wake-up
// only ends it early.
void Park(QueuedRequest* request)
{
	UInt32 expected = QueuedRequest::AWAKE;
	if (!request->parking.compare_exchange_strong(expected, QueuedRequest::PARKED))
		return;
	constexpr timespec LONGEST_SLEEP{0, CpuYield::LONG_SLEEP_MICROSECONDS * 1000};
	while (request->parking.load() == QueuedRequest::PARKED)
		syscall(SYS_futex, &request->parking, FUTEX_WAIT_PRIVATE, QueuedRequest::PARKED, &LONGEST_SLEEP, nullptr, 0);
}

// Taken before the wait's end is published: once it is, the request may be
// gone. True when its thread sleeps and must be woken.
Bool TakeWakeUp(QueuedRequest* request)
{
	return request->parking.exchange(QueuedRequest::WOKEN) == QueuedRequest::PARKED;
}

// Only the kernel reads the address, which may no longer hold the request; a
// thread that sleeps on the same address again at worst wakes early and
// looks at its word.
void WakeUp(QueuedRequest* request)
{
	syscall(SYS_futex, &request->parking, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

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

// The threads whose requests a holder has run while they slept. A wake-up
// costs a system call; made while holding the lock it would hold up every
// request behind, so the holder makes them once it has left the lock.
class Sleepers
{
public:
	~Sleepers() { WakeAll(); }

	void Add(QueuedRequest* node)
	{
		if (_count == CAPACITY)
			WakeAll();
		_nodes[_count++] = node;
	}

private:
	static constexpr Int CAPACITY = 8;

	void WakeAll()
	{
		for (Int i = 0; i < _count; ++i)
			WakeUp(_nodes[i]);
		_count = 0;
	}

	QueuedRequest* _nodes[CAPACITY];
	Int _count = 0;
};

// Frees the node after its callback ran; its thread, if it sleeps, is woken
// later. The holder's own node needs no wake-up: its thread is the one
// running, and no other thread touches its parking word any more once the
// hand-over that woke it was taken. Skipping the exchange saves a locked
// instruction per request of an uncontended holder.
void Release(QueuedRequest* node, const QueuedRequest* own, Sleepers& sleepers)
{
	if (node == own)
	{
		node->next.store(QueuedRequest::EXECUTED, std::memory_order_release);
		return;
	}
	const Bool sleeps = TakeWakeUp(node);
	node->next.store(QueuedRequest::EXECUTED, std::memory_order_release);
	if (sleeps)
		sleepers.Add(node);
}

// Hands the lock to the arrival that found the batch closed, waking it if it
// sleeps.
void HandOver(QueuedLock& lock, UInt handed)
{
	const UInt sleeper = lock.handoff.exchange(handed);
	if (sleeper != 0 && TakeWakeUp(AsNode(sleeper)))
		WakeUp(AsNode(sleeper));
}

// Before each request the holder runs once its budget is spent: the batch
// closes at zero, so that later arrivals wait for a hand-off instead of
// queuing behind this holder; once its own request has run as well, the lock
// goes to the arrival behind the closed batch. True when it was handed on.
Bool HandOnWhenSpent(QueuedLock& lock, QueuedRequest* x, Bool ownDone, Int budget)
{
	if (budget == 0)
	{
		lock.handoff.store(0);
		const UInt last = lock.tail.exchange(QueuedLock::CLOSED);
		AsNode(last)->next.store(QueuedRequest::BATCH_END);
	}
	if (ownDone && lock.tail.load() != QueuedLock::CLOSED)
	{
		HandOver(lock, AsWord(x));
		return true;
	}
	return false;
}

// Runs `x` against the budget; returns its link as read before the call.
UInt RunRequest(QueuedRequest* x, Int* budget)
{
	--*budget;
	// Under contention the successor is mostly linked already: its lines
	// travel from its thread while this request runs, and a link once set
	// changes only here.
	const UInt link = x->next.load(std::memory_order_acquire);
	if (IsNode(link))
	{
		__builtin_prefetch(&AsNode(link)->next);
		__builtin_prefetch(&AsNode(link)->callback);
	}
	x->callback(x->argument);
	return link;
}

// After `x` ran (`link`: its link as read before): true once the holder has
// left the lock, idle or handed on; otherwise `x` is the request to run next.
Bool LeaveOrAdvance(QueuedLock& lock, QueuedRequest* own, QueuedRequest*& x, UInt link, Bool ownDone, Sleepers& sleepers)
{
	ShortWait wait;
	Bool linkComing = false;
	for (;; link = x->next.load(std::memory_order_acquire))
	{
		if (IsNode(link))
		{
			Release(x, own, sleepers);
			x = AsNode(link);
			return false;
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
					Release(x, own, sleepers);
					return true;
				}
				linkComing = true;
			}
			wait.Step();
			continue;
		}
		// The end of a closed batch.
		if (!ownDone)
		{
			Release(x, own, sleepers);
			x = own;
			return false;
		}
		UInt expected = QueuedLock::CLOSED;
		if (!lock.tail.compare_exchange_strong(expected, QueuedLock::IDLE))
			HandOver(lock, QueuedLock::START_WITH_OWN);
		Release(x, own, sleepers);
		return true;
	}
}

// The holder after `x` ran (`link`: its link as read before): runs the
// queued requests that follow until the own request has run and the lock is
// idle or handed on to the next arrival.
void CarryOn(QueuedLock& lock, QueuedRequest* own, QueuedRequest* x, UInt link, Bool ownDone, Int* budget)
{
	Sleepers sleepers;
	while (!LeaveOrAdvance(lock, own, x, link, ownDone, sleepers))
	{
		if (*budget <= 0 && HandOnWhenSpent(lock, x, ownDone, *budget))
			return;
		link = RunRequest(x, budget);
		ownDone = ownDone || x == own;
	}
}

// The holder from `x` on, the first request it runs.
void Combine(QueuedLock& lock, QueuedRequest* own, QueuedRequest* x, Int* budget)
{
	// Before the own request ran, a spent budget only closes the batch.
	if (*budget <= 0)
		static_cast<void>(HandOnWhenSpent(lock, x, false, *budget));
	const UInt link = RunRequest(x, budget);
	// The common case of a lock held briefly: nobody arrived while the own
	// request ran, and the lock is left idle without more ado.
	UInt expected = AsWord(own);
	if (x == own && link == QueuedRequest::QUEUED && lock.tail.load() == expected &&
		lock.tail.compare_exchange_strong(expected, QueuedLock::IDLE))
	{
		own->next.store(QueuedRequest::EXECUTED, std::memory_order_release);
		return;
	}
	CarryOn(lock, own, x, link, x == own, budget);
}

// Links the request; true when the caller now holds the lock, with the node
// to start from in `start`.
// A node's link words need only release and acquire: the exchange on `tail`
// orders the arrivals, and each link store publishes the node it names.
Bool Arrive(QueuedLock& lock, QueuedRequest* request, QueuedRequest** start)
{
	request->next.store(QueuedRequest::QUEUED, std::memory_order_relaxed);
	request->parking.store(QueuedRequest::AWAKE, std::memory_order_relaxed);
	const UInt previous = lock.tail.exchange(AsWord(request));
	if (IsNode(previous))
	{
		AsNode(previous)->next.store(AsWord(request), std::memory_order_release);
		return false;
	}
	*start = request;
	if (previous == QueuedLock::CLOSED)
	{
		if (!LookBriefly([&] { return lock.handoff.load() != 0; }))
		{
			// Asleep, it is named in the hand-over word for the holder to wake.
			UInt expected = 0;
			if (lock.handoff.compare_exchange_strong(expected, AsWord(request)))
				Park(request);
		}
		const UInt handed = lock.handoff.load();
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
	auto executed = [request] { return request->next.load() == QueuedRequest::EXECUTED; };
	if (!LookBriefly(executed))
		Park(request);
	ShortWait wait;
	while (!executed())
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
