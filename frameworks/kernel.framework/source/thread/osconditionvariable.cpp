/*
 * Puts a thread to sleep until one counter reaches another, its job state is cancelled or the time
 * is up. The counters belong to the caller and must be changed before Notify, which passes through
 * the mutex under which Wait tests them. For the length of a wait the object is entered in the
 * state's waiter word and the published epoch is 0; both are undone before Wait returns, the epoch
 * first.
 */
#include "thread/osconditionvariable.h"

#include <cerrno>
#include <ctime>
#include <limits>

#include "tarvo/cpuyield.h"
#include "tarvo/system.h"
#include "thread/corejobstate.h"
#include "thread/epoch.h"

namespace tarvo
{

namespace
{

// The deadline is absolute and on the monotonic clock, which must be the clock Create gives the
// condition.
int TimedWaitMonotonic(pthread_cond_t* condition, pthread_mutex_t* mutex, Int seconds, Int nanoseconds)
{
	timespec deadline{};
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += seconds;
	deadline.tv_nsec += long(nanoseconds);
	// Both parts are below one second, so one carry is enough: 0.7 s and 0.6 s make one second
	// more and 0.3 s.
	if (deadline.tv_nsec >= 1'000'000'000)
	{
		deadline.tv_sec += 1;
		deadline.tv_nsec -= 1'000'000'000;
	}
	return pthread_cond_timedwait(condition, mutex, &deadline);
}

Bool IsCancelled(const JobState* state)
{
	return state && state->cancelled.load() != 0;
}

} // namespace

namespace internal
{
int (*osTimedWait)(pthread_cond_t* condition, pthread_mutex_t* mutex, Int seconds, Int nanoseconds) = &TimedWaitMonotonic;
} // namespace internal

Bool OsConditionVariable::Create()
{
	created.store(0);
	pthread_condattr_t attributes;
	if (pthread_condattr_init(&attributes) != 0)
		return false;
	const Bool conditionMade =
		pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&condition, &attributes) == 0;
	pthread_condattr_destroy(&attributes);
	if (!conditionMade)
		return false;
	if (pthread_mutex_init(&mutex, nullptr) != 0)
	{
		// created stays 0 unless both objects exist, so a lone condition has to go here: Destroy
		// would skip it.
		pthread_cond_destroy(&condition);
		return false;
	}
	created.store(1);
	return true;
}

void OsConditionVariable::Destroy()
{
	// The exchange lets one call through; a repeated one, or one after a failed Create, does
	// nothing.
	if (created.exchange(0) == 0)
		return;
	pthread_cond_destroy(&condition);
	pthread_mutex_destroy(&mutex);
}

Bool OsConditionVariable::Notify(Int count)
{
	if (!IsCreated())
		return false;
	// A waiter between its test and its sleep holds the mutex: passing through
	// it first means the signal cannot be missed.
	pthread_mutex_lock(&mutex);
	pthread_mutex_unlock(&mutex);
	// A count of 1 wakes one waiter, any other count wakes them all.
	return (count == 1 ? pthread_cond_signal(&condition) : pthread_cond_broadcast(&condition)) == 0;
}

Bool OsConditionVariable::Wait(const std::atomic<Int32>& count, const std::atomic<Int32>& target, std::atomic<Int>* published,
	JobState* state, Float64 timeout)
{
	auto reached = [&] { return count.load() >= target.load(); };
	const Bool metAtOnce = reached();
	if (state)
	{
		UInt expected = 0;
		// The word holds one waiter at a time, so a second one spins here until it is 0. A failed
		// exchange overwrites expected, which is why it is reset.
		while (!state->waiterWord.compare_exchange_strong(expected, reinterpret_cast<UInt>(this)))
		{
			internal::cpuPause(8);
			expected = 0;
		}
	}
	if (published)
		published->exchange(0);

	Bool result = metAtOnce;
	if (!metAtOnce)
	{
		// Without OS objects (their creation failed) the wait only polls.
		const Bool useMutex = IsCreated();
		if (useMutex && pthread_mutex_lock(&mutex) != 0)
			result = false;
		else
		{
			CpuYield backOff;
			if (timeout >= std::numeric_limits<Float64>::max())
			{
				// The counters are tested under the mutex before every sleep, so
				// a trigger that passes through the mutex cannot be missed.
				for (;;)
				{
					// Tested before cancellation, so a wait whose count is reached succeeds even
					// when cancelled.
					if (reached())
					{
						result = true;
						break;
					}
					if (IsCancelled(state))
					{
						result = false;
						break;
					}
					if (useMutex)
						pthread_cond_wait(&condition, &mutex);
					else
						backOff.Step();
				}
			}
			else
			{
				const Float64 start = systemMethodTable.GetHostTime();
				for (;;)
				{
					if (reached() || IsCancelled(state))
						break;
					// Counted from the start each time round, so early wakes do not lengthen the
					// wait: of 5 seconds, 3 remain after 2.
					Float64 remaining = timeout - (systemMethodTable.GetHostTime() - start);
					if (remaining > MAX_SLICE_SECONDS)
						remaining = MAX_SLICE_SECONDS;
					if (remaining <= 0)
						break;
					if (useMutex)
					{
						const Int seconds = Int(remaining);
						// 2.25 seconds become 2 seconds and 250,000,000 nanoseconds.
						const Int nanoseconds = Int((remaining - Float64(seconds)) * 1'000'000'000.0);
						if (internal::osTimedWait(&condition, &mutex, seconds, nanoseconds) != 0)
							break;
					}
				}
				// The counters alone decide, however the loop ended: a target reached just as the
				// time ran out still gives true.
				result = reached();
			}
			if (useMutex)
				pthread_mutex_unlock(&mutex);
		}
	}
	if (published)
		PublishEpochAfterWait(*published);
	if (state)
	{
		CpuYield backOff;
		for (;;)
		{
			// The expected value has bit 0 clear, so the exchange fails while that bit is set in
			// the word, and the object stays registered until it is cleared.
			UInt expected = state->waiterWord.load() & ~UInt(1);
			if (state->waiterWord.compare_exchange_strong(expected, 0))
				break;
			backOff.Step();
		}
	}
	return result;
}

} // namespace tarvo
