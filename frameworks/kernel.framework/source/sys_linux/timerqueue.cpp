/*
 * Keeps timers in a binary min-heap ordered by due time and hands them out one at a time. Add and
 * Remove change the heap from other threads and Wait takes firings from its root, all under one
 * mutex that the condition wait releases while it sleeps. Add and the shut-down signal the
 * condition, after which Wait looks at the whole state again. The queue stores pointers only, so a
 * node must outlive its stay in the heap.
 */
#include "sys_linux/timerqueue.h"

#include <errno.h>

#include <cmath>
#include <cstdlib>

namespace tarvo
{

namespace internal
{

namespace
{

int WaitOnCondition(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline)
{
	return deadline ? pthread_cond_timedwait(condition, mutex, deadline) : pthread_cond_wait(condition, mutex);
}

} // namespace

constinit std::atomic<TimerConditionWait> timerConditionWait{&WaitOnCondition};

} // namespace internal

namespace
{

constexpr Int INITIAL_CAPACITY = 256;
constexpr Float64 NANOSECONDS = 1e9;

Bool IsTime(Float64 seconds)
{
	return std::isfinite(seconds) && seconds >= 0;
}

// Rounded up, so that the wait never ends before the due time.
struct timespec ToTimespec(Float64 seconds)
{
	Float64 whole = std::floor(seconds);
	Float64 nanoseconds = std::ceil((seconds - whole) * NANOSECONDS);
	// Rounding up can reach a full second, which tv_nsec must not hold: 2.9999999999 gives 1e9
	// nanoseconds and is carried to 3 s and 0 ns.
	if (nanoseconds >= NANOSECONDS)
	{
		whole += 1;
		nanoseconds -= NANOSECONDS;
	}
	struct timespec time{};
	time.tv_sec = time_t(whole);
	time.tv_nsec = long(nanoseconds);
	return time;
}

class MutexGuard
{
public:
	explicit MutexGuard(pthread_mutex_t& mutex) : _mutex(mutex) { pthread_mutex_lock(&_mutex); }
	~MutexGuard() { pthread_mutex_unlock(&_mutex); }
	MutexGuard(const MutexGuard&) = delete;
	MutexGuard& operator=(const MutexGuard&) = delete;

private:
	pthread_mutex_t& _mutex;
};

} // namespace

Float64 MonotonicSeconds()
{
	struct timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return Float64(now.tv_sec) + Float64(now.tv_nsec) / NANOSECONDS;
}

TimerQueue::~TimerQueue()
{
	free(_heap);
	if (_conditionMade)
		pthread_cond_destroy(&_condition);
	pthread_mutex_destroy(&_mutex);
}

// Makes the condition on first use, under the mutex. It needs the monotonic clock because the
// deadlines come from MonotonicSeconds; a default condition would measure them against the
// realtime clock. After a failure the next call tries again.
Bool TimerQueue::EnsureCondition(int* failure)
{
	if (_conditionMade)
		return true;
	pthread_condattr_t attributes;
	int result = pthread_condattr_init(&attributes);
	if (result == 0)
	{
		result = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
		if (result == 0)
			result = pthread_cond_init(&_condition, &attributes);
		pthread_condattr_destroy(&attributes);
	}
	*failure = result;
	_conditionMade = result == 0;
	return _conditionMade;
}

Bool TimerQueue::Grow()
{
	const Int capacity = _capacity ? _capacity * 2 : INITIAL_CAPACITY;
	auto* heap = static_cast<TimerNode**>(realloc(_heap, size_t(capacity) * sizeof(TimerNode*)));
	// A failed realloc leaves the old array valid, so the heap stays usable.
	if (!heap)
		return false;
	_heap = heap;
	_capacity = capacity;
	return true;
}

// Writes to heap slots go through here so that each queued node's heapIndex matches its slot;
// Remove and Add rely on it to find a node without a search.
void TimerQueue::Place(Int index, TimerNode* node)
{
	_heap[index] = node;
	node->heapIndex = index;
}

void TimerQueue::SiftUp(Int index)
{
	TimerNode* node = _heap[index];
	while (index > 0)
	{
		const Int parent = (index - 1) / 2;
		if (!(node->due < _heap[parent]->due))
			break;
		Place(index, _heap[parent]);
		index = parent;
	}
	Place(index, node);
}

void TimerQueue::SiftDown(Int index)
{
	TimerNode* node = _heap[index];
	for (;;)
	{
		Int child = 2 * index + 1;
		if (child >= _count)
			break;
		if (child + 1 < _count && _heap[child + 1]->due < _heap[child]->due)
			++child;
		if (!(_heap[child]->due < node->due))
			break;
		Place(index, _heap[child]);
		index = child;
	}
	Place(index, node);
}

void TimerQueue::RemoveAt(Int index)
{
	TimerNode* removed = _heap[index];
	removed->heapIndex = -1;
	TimerNode* last = _heap[--_count];
	if (index == _count)
		return;
	Place(index, last);
	// The last node may come from another subtree, so it can be due later than the children here
	// or earlier than the parent. At most one of the two sifts moves it.
	SiftDown(index);
	SiftUp(last->heapIndex);
}

int TimerQueue::Add(TimerNode* node, Int id, Float64 delay, Float64 period, Float64 leeway)
{
	if (!IsTime(delay) || !IsTime(period) || !IsTime(leeway))
		return EINVAL;
	MutexGuard guard(_mutex);
	int failure = 0;
	if (!EnsureCondition(&failure))
		return failure;
	// Only a node that is not yet queued needs a new slot. Growing comes before any field is
	// written, so ENOMEM leaves the node as it was.
	if (node->heapIndex < 0 && _count == _capacity && !Grow())
		return ENOMEM;
	node->due = MonotonicSeconds() + delay;
	node->period = period;
	node->leeway = leeway;
	node->id = id;
	if (node->heapIndex < 0)
		Place(_count++, node);
	// A queued node may have moved to an earlier or a later time, so both directions are tried; a
	// new node is in the last slot and can only rise.
	SiftDown(node->heapIndex);
	SiftUp(node->heapIndex);
	pthread_cond_signal(&_condition);
	return 0;
}

void TimerQueue::Remove(TimerNode* node)
{
	MutexGuard guard(_mutex);
	if (node->heapIndex >= 0)
		RemoveAt(node->heapIndex);
}

void TimerQueue::TriggerShutDown()
{
	MutexGuard guard(_mutex);
	_shutDown = true;
	// Without a condition nobody can be waiting, since Wait makes it first; the flag alone stops
	// the next Wait.
	if (_conditionMade)
		pthread_cond_signal(&_condition);
}

void TimerQueue::ClearShutDown()
{
	MutexGuard guard(_mutex);
	_shutDown = false;
}

Int TimerQueue::GetQueuedCount()
{
	MutexGuard guard(_mutex);
	return _count;
}

// Subtrees whose root is due after `end` cannot lower it.
Float64 TimerQueue::EarliestWindowEnd(Int index, Float64 end) const
{
	if (index >= _count || _heap[index]->due > end)
		return end;
	// end only shrinks on the way, which lets later subtrees be skipped sooner.
	end = std::fmin(end, _heap[index]->due + _heap[index]->leeway);
	end = EarliestWindowEnd(2 * index + 1, end);
	return EarliestWindowEnd(2 * index + 2, end);
}

Float64 TimerQueue::LatestDueBefore(Int index, Float64 end, Float64 latest) const
{
	if (index >= _count || _heap[index]->due > end)
		return latest;
	latest = std::fmax(latest, _heap[index]->due);
	latest = LatestDueBefore(2 * index + 1, end, latest);
	return LatestDueBefore(2 * index + 2, end, latest);
}

// Needs a non-empty heap. With timers due at 1.0, 1.2 and 1.4 and leeways of 0.5, 0.1 and 1.0, the
// earliest window ends at 1.3; the latest due time up to then is 1.2, so one wake-up at 1.2 serves
// the first two timers.
Float64 TimerQueue::WakeTime() const
{
	const Float64 first = _heap[0]->due;
	const Float64 end = EarliestWindowEnd(0, first + _heap[0]->leeway);
	return LatestDueBefore(0, end, first);
}

TIMERWAIT TimerQueue::Wait(TimerFiring* firing, int* failure)
{
	MutexGuard guard(_mutex);
	if (!EnsureCondition(failure))
		return TIMERWAIT::FAILED;
	for (;;)
	{
		// Tested before the heap, so a shut-down wins over timers that are already due.
		if (_shutDown)
			return TIMERWAIT::SHUT_DOWN;
		const Float64 now = MonotonicSeconds();
		if (_count > 0 && _heap[0]->due <= now)
		{
			TimerNode* node = _heap[0];
			*firing = {node->id, node};
			if (node->period > 0)
			{
				// The next due time on the schedule that lies ahead; missed ones are one firing.
				const Float64 missed = std::floor((now - node->due) / node->period) + 1;
				// With due 10, period 2 and now 15, missed is 3 and the next due time is 16.
				node->due += missed * node->period;
				// Rounding can leave the sum at or before now, for instance with a tiny period;
				// the schedule then restarts from now, so the timer does not fire for the same
				// moment again.
				if (node->due <= now)
					node->due = now + node->period;
				SiftDown(0);
			}
			else
				RemoveAt(0);
			return TIMERWAIT::FIRED;
		}
		int result = 0;
		if (_count == 0)
			result = internal::timerConditionWait.load()(&_condition, &_mutex, nullptr);
		else
		{
			const struct timespec deadline = ToTimespec(WakeTime());
			result = internal::timerConditionWait.load()(&_condition, &_mutex, &deadline);
		}
		// A timeout, a signal and a spurious wake-up all lead back to the top, where the clock,
		// the heap and the flag are read afresh.
		if (result != 0 && result != ETIMEDOUT)
		{
			*failure = result;
			return TIMERWAIT::FAILED;
		}
	}
}

} // namespace tarvo
