// The run-time record of a job, attached to the job object on first use and
// recycled through a pool when the job object dies.
#pragma once

#include "tarvo/apibase.h"
#include "thread/corejobstate.h"
#include "thread/corenotification.h"
#include "thread/corethread.h"
#include "thread/jobinterface.h"
#include "thread/recordpool.h"

namespace tarvo
{

struct CoreJob
{
	JobInterface* job;
	JobState* state;
	// While the record is free: the next record handed to the pool with it in
	// one batch. It shares the first line with the words a new job writes.
	CoreJob* nextFree = nullptr;
	JobState ownState;
	CoreNotification notification;

	// A fresh record: no job, its own state and notification in their empty states.
	CoreJob();
	// Resets to a fresh record without releasing what it held.
	void Reset();
	// Releases the notification's references, the result and the cancellation observer.
	void ReleaseHeld();
};

using CoreJobPool = RecordPool<CoreJob, 256, 256>;
extern CoreJobPool coreJobPool;

// The head of a CoreJob shared by every thread between jobs: a finished state.
struct IdleMarker
{
	JobInterface* job;
	JobState* state;
};
extern IdleMarker idleMarker;
CoreJob* GetIdleMarker();
// Finishes the idle marker's static state once; the marker then points at it.
void InitIdleMarker();

// The job's record, attached on first use; null only when no record can be
// had even after backing off (out of memory).
CoreJob* GetCoreJob(JobInterface* job);
// Destroys and frees the job object, then recycles the record when one is given.
void ReleaseJob(CoreJob* record, JobInterface* job);
void RecycleCoreJob(CoreJob* record);
// Hands the records the calling thread keeps for its next jobs back to the
// shared pool; a thread of the job system calls it before it ends.
void ReturnLocalCoreJobs();
// The job's group, else its operations table: jobs of one kind are set aside together.
const void* GroupOrType(const CoreJob* record);
// Drops one strong reference to a job object; the last one releases it.
void ReleaseJobReference(JobInterface* job);

// Starts the job on a thread of its own; answers the error (one reference) or null.
ErrorInterface* StartJobThread(CoreJob* record, THREADPRIORITY priority);
// True while an enqueued or started job has not finished its current run.
Bool IsRunning(const JobState* state);

} // namespace tarvo
