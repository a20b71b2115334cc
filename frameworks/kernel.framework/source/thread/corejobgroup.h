// A job group: many small jobs run as one unit. Its jobs are bundled onto
// runners (one job state per worker), the group finishes when every runner
// and every sub-group has finished, and it owns and destroys its jobs.
#pragma once

#include <atomic>

#include "memory/queuedlock.h"
#include "tarvo/apibase.h"
#include "tarvo/spinlock.h"
#include "thread/coreconditionvariable.h"
#include "thread/corejobstate.h"
#include "thread/corenotification.h"

namespace tarvo
{

struct CoreJob;
struct CoreJobQueue;
struct CoreThread;
struct JobInterface;

// Creation flags.
inline constexpr UInt8 JOBGROUP_RETAINED = 1;
inline constexpr UInt8 JOBGROUP_ENQUEUER_TAKES_PART = 2;
inline constexpr UInt8 JOBGROUP_FIRST_RUNNER_WAITS = 4;
inline constexpr UInt8 JOBGROUP_JOBS_STAY = 8;

// Shaped like the head of a CoreJob: the runner plays the part of the job's state.
struct GroupNode
{
	JobInterface* job;
	JobState* runner;
};

// The jobs of one AddJobs call into outside storage.
struct JobArrayEntry
{
	void* storage;
	Int count;
	Int firstIndex;
};

struct JobGroup
{
	static constexpr Int NODES_PER_BLOCK = 256;
	// The enqueuing-thread value of a cancelled group finished without an enqueue.
	static constexpr UInt FINISHED_UNQUEUED = 1;

	CoreJobQueue* queue;
	JobState* runners;
	Int runnerCount;
	CoreConditionVariable condition;
	std::atomic<Int> jobCount;
	Int staticCapacity;
	GroupNode* staticNodes;
	char* staticStorage;
	Int staticStorageSize;
	GroupNode** nodeBlocks;
	Int blockCount;
	Int blockCapacity;
	Int nodeTotal;
	JobArrayEntry* arrays;
	Int arrayCount;
	Int arrayCapacity;
	Spinlock jobListLock;
	JobGroup** subGroups;
	Int subGroupCount;
	Int subGroupCapacity;
	Spinlock subGroupLock;
	JobGroup* parent;
	std::atomic<UInt> enqueuingThread;
	std::atomic<UInt8> flags;
	std::atomic<UInt8> cancelled;
	std::atomic<UInt8> finishedEarly;
	CoreNotification completion;
	// The aggregated error of the jobs; changed only through errorLock.
	ErrorInterface* error;
	QueuedLock errorLock;

	Bool IsStatic() const { return staticCapacity != 0; }
	Bool IsEnqueued() const { return enqueuingThread.load() > FINISHED_UNQUEUED; }
	CoreThread* Enqueuer() const;
	// Node i (static table or node blocks).
	GroupNode* Node(Int index) const;
};

// One allocation with the runners (one per worker) and, for a count above 0,
// the static nodes and job storage; one reference for the caller.
JobGroup* CreateCoreJobGroup(Int jobCount, Int jobSize, UInt8 flags);
// Drops one reference; the last one destroys the group and its sub-groups.
void ReleaseCoreJobGroup(JobGroup* group);

// Appends a node for the job, taking the lock; null when the list cannot grow.
GroupNode* AppendGroupNode(JobGroup* group);
// Appends `count` nodes under the lock already held; false when the list cannot grow.
Bool GrowGroupNodes(JobGroup* group, Int count);
// Destroys the group's jobs and empties its node and job-array lists.
void DestroyGroupJobs(JobGroup* group);

// Enqueues the group (and its sub-groups) into the queue record; false when
// it was enqueued before (a stop).
Bool EnqueueCoreJobGroup(JobGroup* group, CoreJobQueue* queue, CoreThread* current);
// The runner counts of c jobs on t threads: how many runners and how many
// jobs each takes at least; the first c mod n runners take one more.
Int GroupRunnerCount(Int jobs, Int threads);

// The wait of a group (wait modes of the job wait); true when it finished.
Bool WaitCoreJobGroup(JobGroup* group, Int32 mode, Float64 timeout);
// Marks the root of the tree and every group of it cancelled.
void CancelCoreJobGroup(JobGroup* group);
// Adds the error to the group's aggregated error through its queued lock
// (taking over the reference).
void AddGroupError(JobGroup* group, ErrorInterface* error);
// Triggers the group's condition once.
void TriggerGroupCondition(JobGroup* group);
// True while a group member's group is enqueued and has not finished.
Bool IsGroupRunning(const JobGroup* group);

} // namespace tarvo
