// The state of a job's runs: who enqueued it, whether it was cancelled, what
// it ended with, who observes it, and the condition that counts its finishes.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "thread/coreconditionvariable.h"
#include "thread/corenotification.h"

namespace tarvo
{

struct CoreJob;
struct CoreThread;
struct JobGroup;

// Flag bits of a job state.
inline constexpr UInt16 JOBSTATE_TIMER = 1;
inline constexpr UInt16 JOBSTATE_OWN_ALLOCATION = 2;
inline constexpr UInt16 JOBSTATE_STAYS_WITH_THREAD = 4;
inline constexpr UInt16 JOBSTATE_THREAD_OWN_JOB = 8;

// The run result of a job that was cancelled before it ran.
inline ErrorInterface* const EARLY_CANCELLATION = reinterpret_cast<ErrorInterface*>(1);

struct JobState
{
	std::atomic<CoreThread*> enqueuingThread;
	JobGroup* group;
	UInt16 flags;
	Int16 runnerIndex;
	std::atomic<UInt8> cancelled;
	std::atomic<UInt8> reenqueueCount;
	// The OsConditionVariable of the one thread sleeping on this state; bit 0 is a lock bit.
	std::atomic<UInt> waiterWord;
	std::atomic<ErrorInterface*> result;
	NotificationRef cancellationObserver;
	CoreConditionVariable condition;

	Bool IsFinished() const { return condition.IsSet(); }
};

// Sets the cancelled byte under the waiter word's lock bit, wakes a sleeper
// watching the state and runs the cancellation observer. Cancelling a job of a
// group through the group is the group's own operation.
void Cancel(JobState* state);
// After a run of a single job: stores a non-null result, triggers the
// condition once and drops the reference that the enqueue took.
void FinishJob(CoreJob* job, ErrorInterface* runResult);
// The blocking wait of a thread that is not a worker; `running` is the state of
// the job the waiting thread runs, watched for cancellation when `cancellable`.
Bool WaitBlocking(JobState* state, JobState* running, Bool cancellable, std::atomic<Int>* published, Float64 timeout);

} // namespace tarvo
