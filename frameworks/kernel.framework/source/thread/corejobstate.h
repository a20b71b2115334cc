// The state of a job's runs: who enqueued it, whether it was cancelled, what
// it ended with, who observes it, and the condition that counts its finishes.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"
#include "thread/coreconditionvariable.h"
#include "thread/corenotification.h"

namespace tarvo
{

struct CoreJob;
struct CoreThread;
struct JobGroup;
struct JobInterface;

// Flag bits of a job state.
inline constexpr UInt16 JOBSTATE_TIMER = 1;
inline constexpr UInt16 JOBSTATE_OWN_ALLOCATION = 2;
inline constexpr UInt16 JOBSTATE_STAYS_WITH_THREAD = 4;
inline constexpr UInt16 JOBSTATE_THREAD_OWN_JOB = 8;

// Wait modes: the wait ends when the waiting thread's own job is cancelled;
// never run other jobs while waiting; any worker may wait.
inline constexpr Int32 WAITMODE_CANCELLABLE = 1;
inline constexpr Int32 WAITMODE_BLOCK = 2;
inline constexpr Int32 WAITMODE_ANY_WORKER = 4;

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

// An empty state: no enqueuer, no group, runner index -1, a fresh condition
// whose observer notification is `notification`.
void InitJobState(JobState& state, CoreNotification* notification);

// A job error (of "tarvo.JobErrorObject") at the location with the message;
// one reference for the caller. Null only when no error class is bound at all.
ErrorInterface* MakeJobError(const SourceLocation* location, const char* message);

// Sets the cancelled byte under the waiter word's lock bit, wakes a sleeper
// watching the state and runs the cancellation observer. Cancelling a job of a
// group through the group is the group's own operation.
void Cancel(JobState* state);
// After every run: stores a non-null result, repeats the job when asked to,
// otherwise triggers the condition once and drops the enqueue reference.
void FinishJob(CoreJob* job, ErrorInterface* runResult);
// Stores the run's error in the state (taking over its reference); the
// early-cancellation marker becomes "Early job cancellation." only for jobs
// that ask for it. Drops a pending repeat of the calling thread.
void SetJobResult(JobState* state, CoreJob* job, ErrorInterface* result);
// Asks for one more run of the job that the calling thread runs; answers the
// previous re-enqueue count.
UInt8 RequestRepeat(JobState* state);
// Enqueues the calling thread's saved job again on the thread itself; false without one.
Bool RepeatJob(JobState* state);

// The wait for a job (modes above); true when it has finished.
Bool Wait(JobState* state, CoreJob* job, Int32 mode, Float64 timeout);
// A worker waits by running other jobs until the condition is set.
Bool WaitWhileWorking(CoreThread* thread, CoreConditionVariable* condition, Bool cancellable, Float64 timeout);
// The blocking wait of a thread that is not a worker; `running` is the state of
// the job the waiting thread runs, watched for cancellation when `cancellable`.
Bool WaitBlocking(JobState* state, JobState* running, Bool cancellable, std::atomic<Int>* published, Float64 timeout);

// Registers an observer run or enqueued when the job finishes; answers the error (one reference) or null.
ErrorInterface* AddFinishedObserver(JobState* state, JobInterface* observer, CoreJobQueue* queue);
// Registers the one observer run directly when the job is cancelled.
ErrorInterface* SetCancellationObserver(JobState* state, JobInterface* observer);

// The state of the job that the thread runs; null between jobs.
JobState* GetRunningState(CoreThread* thread);

} // namespace tarvo
