/*
 * Runs a set of jobs as one unit and reports a single finish. A group is one block holding its
 * header, runner states and, when the job count is known up front, nodes and job storage;
 * otherwise nodes are appended in blocks. Enqueuing spreads the jobs over runners, whose finishes,
 * together with those of the sub-groups, count down the completion notification. The last one runs
 * GroupFinished, which triggers the group's condition and, unless the group is retained, destroys
 * the jobs and drops the reference taken at enqueue. Errors go through a queued lock that must be
 * idle before the finish is shown or the group is freed.
 */
#include "thread/corejobgroup.h"

#include <new>

#include "tarvo/aggregatederror.h"
#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobqueue.h"
#include "thread/corethreadcontext.h"
#include "thread/groupdispatch.h"
#include "thread/jobinterface.h"

namespace tarvo
{

namespace
{

// The holder of the error lock runs every queued request: a closed batch
// would wait for an arrival that may never come once the jobs are done.
constexpr Int ERROR_LOCK_BUDGET = Int(1) << 40;

// Rounds up to a multiple of 16: 20 becomes 32, while 32 stays 32.
constexpr Int RoundUp16(Int size)
{
	return (size + 15) & ~Int(15);
}

// The runner's condition notifies the group's completion, so a runner that reaches its required
// count takes one off the group's pending count.
void InitRunner(JobState& runner, JobGroup* group, Int index, UInt8 flags)
{
	InitJobState(runner, &group->completion);
	runner.group = group;
	runner.flags = (flags & JOBGROUP_JOBS_STAY) ? JOBSTATE_STAYS_WITH_THREAD : 0;
	runner.runnerIndex = Int16(index);
}

void DestroyRunner(JobState& runner)
{
	runner.condition.Destroy();
	ReleaseNotificationRef(&runner.cancellationObserver);
	if (ErrorInterface* result = runner.result.exchange(nullptr))
		ReleaseObjectRef(result);
}

// Destroys a job the group owns; a job in storage of its own is freed too.
void DestroyJob(JobInterface* job, Bool inPlace)
{
	// The free below uses the address that destroy returns, not the job pointer.
	void* block = job->operations->destroy(job);
	if (!inPlace)
		systemMethodTable.Free(block);
}

// Runs when the last reference is dropped. The sub-group list is detached under its lock but
// released outside it, because a release can destroy a whole sub-group in turn.
void DestroyCoreJobGroup(JobGroup* group)
{
	group->subGroupLock.Lock();
	JobGroup** subGroups = group->subGroups;
	const Int subGroupCount = group->subGroupCount;
	group->subGroups = nullptr;
	group->subGroupCount = 0;
	group->subGroupCapacity = 0;
	group->subGroupLock.Unlock();
	for (Int i = 0; i < subGroupCount; ++i)
		ReleaseCoreJobGroup(subGroups[i]);
	if (subGroups)
		systemMethodTable.Free(subGroups);
	DestroyGroupJobs(group);
	for (Int i = 0; i < group->runnerCount; ++i)
		DestroyRunner(group->runners[i]);
	CpuYield backOff;
	// A request still in the error lock would write to group->error, so the lock must drain before
	// the error is released.
	while (!group->errorLock.IsIdle())
		backOff.Step();
	if (group->error)
		ReleaseObjectRef(group->error);
	group->completion.Destroy();
	group->condition.Destroy();
	// The locks were built by hand in raw memory, so their destructors are called by hand before
	// the block is freed.
	group->jobListLock.~Spinlock();
	group->subGroupLock.~Spinlock();
	group->completion.lock.~Spinlock();
	systemMethodTable.Free(group);
}

// The finish callback of the completion notification.
void GroupFinished(UInt data)
{
	auto* group = reinterpret_cast<JobGroup*>(data);
	// Errors queued behind the lock's holder are in before anyone sees the finish.
	CpuYield backOff;
	while (!group->errorLock.IsIdle())
		backOff.Step();
	// Read before the trigger: a waiter of a retained group may free it then.
	const Bool retained = (group->flags.load() & JOBGROUP_RETAINED) != 0;
	// Read now because the release below may free the group.
	JobGroup* parent = group->parent;
	// An early finish has triggered the condition already.
	if (!group->finishedEarly.exchange(1))
		TriggerGroupCondition(group);
	if (retained)
		return;
	DestroyGroupJobs(group);
	// Gives back the reference EnqueueCoreJobGroup took for a group that is not retained.
	ReleaseCoreJobGroup(group);
	if (parent)
		FinishJobState(&parent->completion, 0);
}

// Runs under the error lock, so group->error needs no other guard. The request owns one reference
// to the error, which ends up in the group, in the list or released here.
void AddErrorRequest(void* argument)
{
	auto* request = static_cast<QueuedRequest*>(argument);
	auto* group = reinterpret_cast<JobGroup*>(request->values[0]);
	auto* error = reinterpret_cast<ErrorInterface*>(request->values[1]);
	if (!group->error)
	{
		AggregatedErrorInterface* aggregated = nullptr;
		CreateAggregatedError(aggregated);
		// Without an aggregated error the first error stands for all: the
		// group must not read as a success.
		group->error = aggregated ? aggregated : error;
		// The group now holds the error's own reference, so it must not be released below.
		if (!aggregated)
			return;
	}
	if (AggregatedErrorInterface* list = AsAggregatedError(group->error))
		// A list that cannot grow drops this error; the group stays failed through the list.
		static_cast<void>(list->AddError(static_cast<ErrorInterface*&&>(error)));
	// Still set when the list did not take the error, or when group->error is a single error and
	// not a list; the first error then stays.
	if (error)
		ReleaseObjectRef(error);
}

} // namespace

// Values up to FINISHED_UNQUEUED are markers, not pointers; 0 means not enqueued yet.
CoreThread* JobGroup::Enqueuer() const
{
	const UInt word = enqueuingThread.load();
	return word > FINISHED_UNQUEUED ? reinterpret_cast<CoreThread*>(word) : nullptr;
}

// Index NODES_PER_BLOCK is the first node of block 1. Growing moves the table of block pointers
// but not the blocks, so a node's address stays valid.
GroupNode* JobGroup::Node(Int index) const
{
	if (staticNodes)
		return &staticNodes[index];
	return &nodeBlocks[index / NODES_PER_BLOCK][index % NODES_PER_BLOCK];
}

JobGroup* CreateCoreJobGroup(Int jobCount, Int jobSize, UInt8 flags)
{
	// At least one runner exists even without workers, since enqueuing uses runners[0] for an
	// empty group too.
	const Int runnerCount = GetWorkerCount() > 0 ? GetWorkerCount() : 1;
	const Int headerSize = RoundUp16(Int(sizeof(JobGroup)));
	const Int runnersSize = RoundUp16(runnerCount * Int(sizeof(JobState)));
	const Int nodesSize = RoundUp16(jobCount * Int(sizeof(GroupNode)));
	const Int storageSize = jobCount * jobSize;
	// Every part before the job storage is rounded to 16, so the next one starts at a multiple of
	// 16 from the block's start.
	char* block = static_cast<char*>(systemMethodTable.Alloc(headerSize + runnersSize + nodesSize + storageSize, TARVO_SOURCE_LOCATION));
	if (!block)
		return nullptr;
	auto* group = reinterpret_cast<JobGroup*>(block);
	group->queue = nullptr;
	group->runners = reinterpret_cast<JobState*>(block + headerSize);
	group->runnerCount = runnerCount;
	group->condition.Construct();
	group->jobCount.store(0);
	group->staticCapacity = jobCount;
	// With a job count of 0 both pointers stay null, and Node() looks in the node blocks instead.
	group->staticNodes = jobCount > 0 ? reinterpret_cast<GroupNode*>(block + headerSize + runnersSize) : nullptr;
	group->staticStorage = jobCount > 0 ? block + headerSize + runnersSize + nodesSize : nullptr;
	group->staticStorageSize = storageSize;
	group->nodeBlocks = nullptr;
	group->blockCount = 0;
	group->blockCapacity = 0;
	group->nodeTotal = 0;
	group->arrays = nullptr;
	group->arrayCount = 0;
	group->arrayCapacity = 0;
	new (&group->jobListLock) Spinlock();
	group->subGroups = nullptr;
	group->subGroupCount = 0;
	group->subGroupCapacity = 0;
	new (&group->subGroupLock) Spinlock();
	group->parent = nullptr;
	group->enqueuingThread.store(0);
	group->flags.store(flags);
	group->cancelled.store(0);
	group->finishedEarly.store(0);
	group->completion.Init(1, NOTIFICATION_COUNT_DOWN | NOTIFICATION_CLEAR_AFTER);
	group->error = nullptr;
	new (&group->errorLock) QueuedLock();
	for (Int i = 0; i < runnerCount; ++i)
		InitRunner(group->runners[i], group, i, flags);
	// Cleared because DestroyGroupJobs tells a filled node from an empty one by its job pointer.
	for (Int i = 0; i < jobCount; ++i)
		group->staticNodes[i] = {nullptr, nullptr};
	// This reference belongs to the caller, who gives it back with ReleaseCoreJobGroup.
	AddReference(group);
	return group;
}

void ReleaseCoreJobGroup(JobGroup* group)
{
	if (DropReference(group))
		DestroyCoreJobGroup(group);
}

// Makes room for count more nodes; AppendGroupNode calls it with jobListLock held. On failure
// nodeTotal is unchanged, and blocks already added stay with the group for a later attempt.
Bool GrowGroupNodes(JobGroup* group, Int count)
{
	const Int needed = group->nodeTotal + count;
	const Int blocksNeeded = (needed + JobGroup::NODES_PER_BLOCK - 1) / JobGroup::NODES_PER_BLOCK;
	if (blocksNeeded > group->blockCapacity)
	{
		// Grows by half: capacity 16 gives 24, rounded to 32. From 0 the result is 0, so the check
		// below raises it to 16 for the first block.
		Int grown = RoundUp16(group->blockCapacity + group->blockCapacity / 2);
		if (grown < blocksNeeded)
			grown = RoundUp16(blocksNeeded);
		auto* moved = static_cast<GroupNode**>(systemMethodTable.Realloc(group->nodeBlocks, grown * Int(sizeof(GroupNode*)), TARVO_SOURCE_LOCATION));
		if (!moved)
			return false;
		group->nodeBlocks = moved;
		group->blockCapacity = grown;
	}
	while (group->blockCount < blocksNeeded)
	{
		auto* nodes = static_cast<GroupNode*>(systemMethodTable.Alloc(JobGroup::NODES_PER_BLOCK * Int(sizeof(GroupNode)), TARVO_SOURCE_LOCATION));
		if (!nodes)
			return false;
		group->nodeBlocks[group->blockCount++] = nodes;
	}
	for (Int i = group->nodeTotal; i < needed; ++i)
		*group->Node(i) = {nullptr, nullptr};
	group->nodeTotal = needed;
	return true;
}

GroupNode* AppendGroupNode(JobGroup* group)
{
	ScopedLock<Spinlock> guard(group->jobListLock);
	if (!GrowGroupNodes(group, 1))
		return nullptr;
	group->jobCount.store(group->nodeTotal);
	return group->Node(group->nodeTotal - 1);
}

// Can run twice for one group, at its finish and at its destruction: the lists are emptied under
// the lock, so the second call finds nothing. The jobs' destroy functions run after the lock is
// released.
void DestroyGroupJobs(JobGroup* group)
{
	group->jobListLock.Lock();
	if (group->IsStatic())
	{
		const Int count = group->jobCount.exchange(0);
		group->jobListLock.Unlock();
		for (Int i = 0; i < count; ++i)
			if (JobInterface* job = group->staticNodes[i].job)
			{
				group->staticNodes[i].job = nullptr;
				DestroyJob(job, true);
			}
		return;
	}
	JobArrayEntry* arrays = group->arrays;
	const Int arrayCount = group->arrayCount;
	GroupNode** blocks = group->nodeBlocks;
	const Int blockCount = group->blockCount;
	const Int nodeTotal = group->nodeTotal;
	group->arrays = nullptr;
	group->arrayCount = group->arrayCapacity = 0;
	group->nodeBlocks = nullptr;
	group->blockCount = group->blockCapacity = group->nodeTotal = 0;
	group->jobCount.store(0);
	group->jobListLock.Unlock();

	// group->Node() no longer works here, as the group's block table has just been cleared.
	auto node = [blocks](Int i) { return &blocks[i / JobGroup::NODES_PER_BLOCK][i % JobGroup::NODES_PER_BLOCK]; };
	for (Int a = 0; a < arrayCount; ++a)
	{
		// Jobs of an array lie in its shared storage, so they are destroyed in place. Clearing
		// their nodes keeps the loop over all nodes from destroying them again.
		for (Int i = 0; i < arrays[a].count; ++i)
		{
			GroupNode* entry = node(arrays[a].firstIndex + i);
			if (entry->job)
				DestroyJob(entry->job, true);
			entry->job = nullptr;
		}
		systemMethodTable.Free(arrays[a].storage);
	}
	// What is left are jobs with an allocation of their own, which is freed too.
	for (Int i = 0; i < nodeTotal; ++i)
		if (JobInterface* job = node(i)->job)
			DestroyJob(job, false);
	for (Int b = 0; b < blockCount; ++b)
		systemMethodTable.Free(blocks[b]);
	if (blocks)
		systemMethodTable.Free(blocks);
	if (arrays)
		systemMethodTable.Free(arrays);
}

// Uses fewer runners than jobs when there are many threads, but never more than threads and at
// least 1. For 18 jobs, 8 threads give (18 + 3) / 4 = 5 runners; for 200 jobs, 16 threads give 25,
// cut to 16.
Int GroupRunnerCount(Int jobs, Int threads)
{
	Int wanted = jobs;
	if (threads >= 16)
		wanted = (jobs + 7) / 8;
	else if (threads >= 8)
		wanted = (jobs + 3) / 4;
	else if (threads >= 4)
		wanted = (jobs + 1) / 2;
	const Int runners = wanted < threads ? wanted : threads;
	return runners > 0 ? runners : 1;
}

Bool EnqueueCoreJobGroup(JobGroup* group, CoreJobQueue* queue, CoreThread* current)
{
	UInt expected = 0;
	// The exchange from 0 lets one caller claim the group; a second enqueue stops and returns
	// false.
	if (!group->enqueuingThread.compare_exchange_strong(expected, reinterpret_cast<UInt>(current)))
	{
		TARVO_STOP("Stop: The group has already been enqueued.");
		return false;
	}
	// Held until the sub-groups are enqueued: the jobs may finish the group meanwhile.
	AddReference(group);
	const UInt8 flags = group->flags.load();
	// Capped at runnerCount, the size of the runners array.
	const Int threads = queue->threads.count < group->runnerCount ? queue->threads.count : group->runnerCount;
	group->queue = queue;
	// For the running group itself; GroupFinished gives it back.
	if (!(flags & JOBGROUP_RETAINED))
		AddReference(group);
	group->jobListLock.Lock();
	if (!group->IsStatic())
		group->jobCount.store(group->nodeTotal);
	const Int jobs = group->jobCount.load();
	group->jobListLock.Unlock();

	const Int runners = GroupRunnerCount(jobs, threads);
	// With 18 jobs and 5 runners each gets 3 and the rest is 3: nodes 15, 16 and 17 go to runners
	// 0, 1 and 2, making 4, 4, 4, 3 and 3.
	const Int each = jobs / runners;
	const Int rest = jobs - runners * each;
	for (Int k = 0; k < runners; ++k)
	{
		for (Int i = k * each; i < (k + 1) * each; ++i)
			group->Node(i)->runner = &group->runners[k];
		if (k < rest)
			group->Node(runners * each + k)->runner = &group->runners[k];
		JobState& runner = group->runners[k];
		// Set relative to the triggers already counted, so the runner is finished after exactly
		// its own number of further triggers.
		runner.condition.requiredCount.store(runner.condition.triggerCount.load() + Int32(each) + (k < rest ? 1 : 0));
	}

	group->subGroupLock.Lock();
	// The loop at the end enqueues no more than this number, because the completion waits for just
	// these sub-groups.
	const Int subGroups = group->subGroupCount;
	group->subGroupLock.Unlock();
	group->completion.callbackData = reinterpret_cast<UInt>(group);
	group->completion.finishCallback = &GroupFinished;
	// Must be in place before any job is enqueued: a job may finish at once and count it down.
	group->completion.pendingCount.store(Int32(runners + subGroups));

	JobState& first = group->runners[0];
	// An empty group still has one runner in the pending count but no job to trigger it. It either
	// waits for one outside trigger or is finished here directly.
	if (jobs > 0)
	{
		// One trigger beyond the jobs' own is then needed before the first runner counts as
		// finished.
		if (flags & JOBGROUP_FIRST_RUNNER_WAITS)
			first.condition.requiredCount.fetch_add(1);
		EnqueueGroupJobs(queue, current, group, (flags & JOBGROUP_ENQUEUER_TAKES_PART) != 0);
	}
	else if (flags & JOBGROUP_FIRST_RUNNER_WAITS)
		first.condition.requiredCount.store(first.condition.triggerCount.load() + 1);
	else
		FinishJobState(&group->completion, 0);

	for (Int i = 0;; ++i)
	{
		// The list is read again under the lock for each entry, and the lock is released before
		// the recursive enqueue.
		group->subGroupLock.Lock();
		JobGroup* subGroup = i < group->subGroupCount ? group->subGroups[i] : nullptr;
		group->subGroupLock.Unlock();
		if (!subGroup || i >= subGroups)
			break;
		EnqueueCoreJobGroup(subGroup, queue, current);
	}
	ReleaseCoreJobGroup(group);
	return true;
}

// Hands the caller's reference to the error over to the request. Another thread holding the lock
// may run it, which is why GroupFinished waits for the lock to become idle.
void AddGroupError(JobGroup* group, ErrorInterface* error)
{
	SubmitQueuedRequest(group->errorLock, TakeRequestSlot(GetCurrentCoreThread()), &AddErrorRequest,
		{reinterpret_cast<UInt>(group), reinterpret_cast<UInt>(error)}, ERROR_LOCK_BUDGET);
}

void TriggerGroupCondition(JobGroup* group)
{
	group->condition.Trigger();
}

Bool IsGroupRunning(const JobGroup* group)
{
	// An early finish triggers the condition ahead of GroupFinished, so the group reads as not
	// running from then on.
	return group->IsEnqueued() && !group->condition.IsSet();
}

} // namespace tarvo
