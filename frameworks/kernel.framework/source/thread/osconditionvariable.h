// The one place where a thread of the job system blocks in the operating
// system: a POSIX condition variable (on the monotonic clock) and its mutex,
// created by the first waiter. Its wait condition is a count reaching a target.
#pragma once

#include <pthread.h>

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

struct JobState;

struct OsConditionVariable
{
	// Relative timed waits last at most this long each.
	static constexpr Float64 MAX_SLICE_SECONDS = 2147483520.0;

	pthread_cond_t condition;
	pthread_mutex_t mutex;
	std::atomic<UInt8> created;

	void Construct() { created.store(0); }
	Bool Create();
	void Destroy();
	Bool IsCreated() const { return created.load() != 0; }
	// Wakes one waiter for a count of 1, all waiters otherwise; false when not created.
	Bool Notify(Int count);
	// True when count >= target at the end. `published` is the waiting thread's
	// published epoch (null for none); `state` ends the wait when it is cancelled.
	Bool Wait(const std::atomic<Int32>& count, const std::atomic<Int32>& target, std::atomic<Int>* published, JobState* state,
		Float64 timeout);
};

namespace internal
{
// The timed OS wait, relative: tests replace it to see the slices asked for.
extern int (*osTimedWait)(pthread_cond_t* condition, pthread_mutex_t* mutex, Int seconds, Int nanoseconds);
} // namespace internal

} // namespace tarvo
