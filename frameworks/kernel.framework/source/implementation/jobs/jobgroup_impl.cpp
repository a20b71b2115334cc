/*
 * Carries out the job group operations on the core JobGroup behind each handle and reports broken
 * rules as job errors. A job is tied to a GroupNode, which pairs it with the runner whose
 * condition counts it. Before the group is enqueued, jobs are merely collected under the first
 * runner; afterwards work may be added from the group's own jobs and goes to the queue at once.
 * Counts are raised before the work they stand for is enqueued, so that a quick finish cannot
 * complete a runner or a parent group too early.
 */
#include "implementation/jobs/jobgroup_impl.h"

#include "implementation/jobs/joberrors.h"
#include "implementation/jobs/threadservices_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corejobqueue.h"
#include "thread/coreworker.h"

namespace tarvo
{

namespace JobGroupImpl
{

namespace
{

using joberrors::HandOver;
using joberrors::OutOfMemory;

JobGroup* GroupOf(JobGroupObject* group)
{
	return reinterpret_cast<JobGroup*>(group);
}

ErrorMarker Refuse(const SourceLocation* location, const char* message)
{
	return HandOver(MakeJobError(location, message));
}

// A job handed to the group that it does not take: the group owned it.
void DestroyJob(JobInterface* job)
{
	// What gets freed is the pointer destroy returns, so the job has to be destructed first.
	systemMethodTable.Free(job->operations->destroy(job));
}

// The jobs of an outside array the group does not take: destructed in place, the storage freed.
void DestroyJobArray(JobInterface* first, void* storage, Int count, Int stride)
{
	for (Int i = 0; i < count; ++i)
	{
		// The step is stride bytes and not sizeof(JobInterface), since the elements may be larger
		// than their interface. The pointer destroy returns is ignored here because the array is
		// one block, freed once at the end.
		auto* job = reinterpret_cast<JobInterface*>(reinterpret_cast<char*>(first) + i * stride);
		job->operations->destroy(job);
	}
	systemMethodTable.Free(storage);
}

// The state of the job the calling thread runs; a thread record's own job is none.
JobState* RunningJob(CoreThread* thread)
{
	JobState* running = GetRunningState(thread);
	return running && !(running->flags & JOBSTATE_THREAD_OWN_JOB) ? running : nullptr;
}

// The runner of the job that the calling thread runs, when that job belongs to the group.
JobState* RunnerOfCaller(JobGroup* group)
{
	JobState* running = RunningJob(GetCurrentCoreThread());
	return running && running->group == group ? running : nullptr;
}

void EnqueueNode(JobGroup* group, GroupNode* node, JobState* runner, Int index)
{
	// The count goes up before the node is enqueued: another thread may run and finish the job at
	// once, and the condition would otherwise be met too early.
	runner->condition.requiredCount.fetch_add(1);
	EnqueueJobToThread(group->queue, reinterpret_cast<CoreJob*>(node), index);
}

// Room for one more item: the array grows by half again plus one, rounded up to 16.
template <typename T>
Bool GrowForOneMore(T*& items, Int count, Int& capacity)
{
	if (count < capacity)
		return true;
	// Starting from 0 the capacity becomes 16, then 32, then 64: 32 + 16 + 1 + 15 = 64, which is
	// already a multiple of 16.
	const Int grown = (capacity + capacity / 2 + 1 + 15) & ~Int(15);
	// The result is kept apart from items, so after a failure items and capacity still describe
	// the old array.
	auto* moved = static_cast<T*>(systemMethodTable.Realloc(items, grown * Int(sizeof(T)), TARVO_SOURCE_LOCATION));
	if (!moved)
		return false;
	items = moved;
	capacity = grown;
	return true;
}

// Takes no lock itself; AddJobs calls it with jobListLock held.
Bool AppendJobArray(JobGroup* group, void* storage, Int count, Int first)
{
	if (!GrowForOneMore(group->arrays, group->arrayCount, group->arrayCapacity))
		return false;
	group->arrays[group->arrayCount++] = {storage, count, first};
	return true;
}

Bool AppendSubGroup(JobGroup* group, JobGroup* subGroup)
{
	ScopedLock<Spinlock> guard(group->subGroupLock);
	// The subgroup takes over the parent's cancelled state in the same locked section that lists
	// it, so one added to a cancelled group starts out cancelled.
	subGroup->cancelled.store(group->cancelled.load());
	if (!GrowForOneMore(group->subGroups, group->subGroupCount, group->subGroupCapacity))
		return false;
	group->subGroups[group->subGroupCount++] = subGroup;
	return true;
}

} // namespace

JobGroupObject* CreateJobGroup(Int jobCount, Int jobSize, UInt32 flags)
{
	if (jobCount < 0 || jobSize < 0)
		return nullptr;
	// Only the low four flag bits get through: 0x13 becomes 3.
	return reinterpret_cast<JobGroupObject*>(CreateCoreJobGroup(jobCount, jobSize, UInt8(flags & 15)));
}

UInt AddGroupReference(JobGroupObject* group)
{
	return AddReference(group);
}

void ReleaseGroup(JobGroupObject* group)
{
	if (group)
		ReleaseCoreJobGroup(GroupOf(group));
}

Bool WaitGroup(JobGroupObject* group, Int32 mode, Float64 timeout)
{
	return WaitCoreJobGroup(GroupOf(group), mode, timeout);
}

ErrorMarker GetGroupResult(JobGroupObject* group, Int32 mode, Float64 timeout)
{
	// A wait that ends without the group being finished gives this refusal, not an error from the
	// group.
	if (!WaitCoreJobGroup(GroupOf(group), mode, timeout))
		return Refuse(TARVO_SOURCE_LOCATION, "Group not finished yet");
	ErrorInterface* error = GroupOf(group)->error;
	// The group keeps its own error and hands over a copy, so the result can be asked for again.
	return error ? HandOverErrorCopy(&error) : nullptr;
}

ErrorMarker AddJob(JobGroupObject* handle, JobRecord* record)
{
	JobGroup* group = GroupOf(handle);
	JobInterface* job = JobOf(record);
	// A job that already has a node is refused but not destroyed, unlike in the failures below,
	// because it is still in use where it was added before.
	if (job->coreJob.load())
		return Refuse(TARVO_SOURCE_LOCATION, "Job is already enqueued");
	if (group->IsStatic())
	{
		DestroyJob(job);
		return Refuse(TARVO_SOURCE_LOCATION, "StaticJobGroup does not support single jobs");
	}
	GroupNode* node = AppendGroupNode(group);
	if (!node)
	{
		DestroyJob(job);
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	// Stays the choice while the group has no enqueuer: the job is then recorded under the first
	// runner and not sent to the queue.
	JobState* runner = &group->runners[0];
	Int index = 0;
	Bool enqueue = false;
	if (CoreThread* enqueuer = group->Enqueuer())
	{
		CoreThread* thread = GetCurrentCoreThread();
		JobState* running = RunningJob(thread);
		// With this flag the enqueuing thread may add jobs without running one of the group's jobs
		// itself; they count towards the first runner.
		if ((group->flags.load() & JOBGROUP_FIRST_RUNNER_WAITS) && thread == enqueuer)
		{
			const Int threads = group->queue->threads.count;
			// Spreads the jobs over the queue's threads: with 4 threads and a job count of 6 the
			// index is 2. A queue without threads gives 0 and avoids a division by zero.
			index = threads > 0 ? group->jobCount.load() % threads : 0;
			enqueue = true;
		}
		else if (!running)
			TARVO_STOP("Stop: There must be a valid job.");
		else if (running->group != group)
		{
			// The node stays in the group's list, so its job is cleared before that job is
			// destroyed.
			node->job = nullptr;
			DestroyJob(job);
			return Refuse(TARVO_SOURCE_LOCATION, "Once a group has been enqueued only its jobs can add further jobs.");
		}
		else
		{
			// A job added by a running job of the group joins that job's runner and goes to the
			// same thread index.
			runner = running;
			index = running->runnerIndex;
			enqueue = true;
		}
	}
	*node = {job, runner};
	// This mark is what the first test of AddJob looks for. The node and the mark have to be
	// complete before EnqueueNode, after which another thread may start the job.
	job->coreJob.store(reinterpret_cast<CoreJob*>(node));
	if (enqueue)
		EnqueueNode(group, node, runner, index);
	return nullptr;
}

ErrorMarker AddSubGroup(JobGroupObject* handle, JobGroupObject* subHandle)
{
	JobGroup* group = GroupOf(handle);
	JobGroup* subGroup = GroupOf(subHandle);
	if (!subGroup)
	{
		ErrorInterface* error = nullptr;
		return HandOver(CreateNullptrError(error, TARVO_SOURCE_LOCATION));
	}
	if (subGroup->flags.load() & JOBGROUP_RETAINED)
		return Refuse(TARVO_SOURCE_LOCATION, "A subgroup cannot be owned by outside code, it has to be retained by the parent group");
	// This is the parent's reference, taken before the subgroup is listed; a failed append gives
	// it back.
	AddReference(subGroup);
	if (!AppendSubGroup(group, subGroup))
	{
		ReleaseCoreJobGroup(subGroup);
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	subGroup->parent = group;
	CoreThread* enqueuer = group->Enqueuer();
	// While the parent is not enqueued, listing the subgroup is all there is to do.
	if (!enqueuer)
		return nullptr;
	if (!RunnerOfCaller(group))
		return Refuse(TARVO_SOURCE_LOCATION, "Once a group has been enqueued only its jobs can add further groups.");
	// Raised before the subgroup is enqueued, since it may finish at once and the parent must not
	// count as complete in between.
	group->completion.pendingCount.fetch_add(1);
	EnqueueCoreJobGroup(subGroup, group->queue, GetCurrentCoreThread());
	return nullptr;
}

Int EnqueueGroup(JobGroupObject* group, JobQueueObject* queue)
{
	CoreJobQueue* target = ResolveQueue(reinterpret_cast<CoreJobQueue*>(queue));
	if (!target)
		return 0;
	// 0 stands both for a queue that could not be resolved and for a group the core did not
	// enqueue.
	return EnqueueCoreJobGroup(GroupOf(group), target, GetCurrentCoreThread()) ? 1 : 0;
}

void* GetGroupJobStorage(JobGroupObject* handle, Int* capacity)
{
	JobGroup* group = GroupOf(handle);
	if (capacity)
		*capacity = group->staticCapacity;
	return group->staticStorage;
}

ErrorMarker AddJobs(JobGroupObject* handle, JobRecord* firstRecord, void* storage, Int count, Int stride)
{
	JobGroup* group = GroupOf(handle);
	JobInterface* first = JobOf(firstRecord);
	// Addresses are counted in bytes: with a stride of 64, job 3 lies 192 bytes after the first.
	auto jobAt = [first, stride](Int i) { return reinterpret_cast<JobInterface*>(reinterpret_cast<char*>(first) + i * stride); };
	// The storage pointer tells two cases apart. Jobs in the group's own preallocated storage are
	// refused without being destroyed. An outside array passes to the group, so each failure
	// further down destructs its jobs and frees the storage.
	if (storage && storage == group->staticStorage)
	{
		if (group->enqueuingThread.load() != 0)
			return Refuse(TARVO_SOURCE_LOCATION, "Group is already enqueued");
		if (count > group->staticCapacity)
			return Refuse(TARVO_SOURCE_LOCATION, "Array contains more jobs than preallocation");
		for (Int i = 0; i < count; ++i)
		{
			group->staticNodes[i] = {jobAt(i), &group->runners[0]};
			jobAt(i)->coreJob.store(reinterpret_cast<CoreJob*>(&group->staticNodes[i]));
		}
		// The count replaces the earlier one and nodes are filled from index 0, so a second call
		// before enqueuing overwrites the first instead of adding to it.
		group->jobCount.store(count);
		return nullptr;
	}

	group->jobListLock.Lock();
	// Read under the lock that also covers the growth of the node list, so concurrent calls get
	// separate index ranges: with 10 nodes present, 3 new jobs take 10 to 12.
	const Int firstIndex = group->nodeTotal;
	JobState* runner = nullptr;
	if (group->Enqueuer())
	{
		runner = RunnerOfCaller(group);
		if (!runner)
		{
			group->jobListLock.Unlock();
			DestroyJobArray(first, storage, count, stride);
			return Refuse(TARVO_SOURCE_LOCATION, "Once a group has been enqueued only its jobs can add further jobs.");
		}
	}
	if (!AppendJobArray(group, storage, count, firstIndex))
	{
		group->jobListLock.Unlock();
		DestroyJobArray(first, storage, count, stride);
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	if (!GrowGroupNodes(group, count))
	{
		// Takes back the entry just appended, because its storage is freed below and must not stay
		// listed.
		--group->arrayCount;
		group->jobListLock.Unlock();
		DestroyJobArray(first, storage, count, stride);
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	group->jobCount.store(group->nodeTotal);
	group->jobListLock.Unlock();

	// The nodes are filled without the lock, as the index range belongs to this call alone.
	JobState* owner = runner ? runner : &group->runners[0];
	for (Int i = 0; i < count; ++i)
	{
		GroupNode* node = group->Node(firstIndex + i);
		*node = {jobAt(i), owner};
		jobAt(i)->coreJob.store(reinterpret_cast<CoreJob*>(node));
	}
	// A separate pass, so that every job of the array has its node and mark before the first one
	// can start. Without a runner the group is not enqueued yet and the jobs just stay listed.
	if (runner)
		for (Int i = 0; i < count; ++i)
			EnqueueNode(group, group->Node(firstIndex + i), runner, runner->runnerIndex);
	return nullptr;
}

ErrorMarker AddGroupFinishedObserver(JobGroupObject* handle, JobRecord* observer, JobQueueObject* queue)
{
	JobGroup* group = GroupOf(handle);
	CoreJobQueue* stored = StoredQueueHandle(reinterpret_cast<CoreJobQueue*>(queue));
	CoreNotification& completion = group->completion;
	completion.lock.Lock();
	// Pending work means the observer is stored for later; the test and the append share one lock
	// so that no other holder of it gets between them.
	if (completion.pendingCount.load() != 0)
	{
		const Bool appended = completion.AppendLocked(JobOf(observer), stored);
		completion.lock.Unlock();
		return appended ? nullptr : OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	// Released before notifying, so that the observer is not handled under the lock.
	completion.lock.Unlock();
	NotifyOnce(JobOf(observer), stored);
	return nullptr;
}

void CancelGroup(JobGroupObject* group)
{
	CancelCoreJobGroup(GroupOf(group));
}

Int EarlyFinishNotification(JobGroupObject* handle)
{
	JobGroup* group = GroupOf(handle);
	const UInt8 flags = group->flags.load();
	// Accepts only groups whose enqueuer takes part and that are not retained; others are stopped
	// and get 0.
	if (!(flags & JOBGROUP_ENQUEUER_TAKES_PART) || (flags & JOBGROUP_RETAINED))
	{
		TARVO_STOP("Stop: EarlyFinishNotification can be used by ParallelFor only.");
		return 0;
	}
	// The exchange lets exactly one caller go on to trigger the condition; later callers return 1
	// straight away.
	if (group->finishedEarly.exchange(1))
		return 1;
	TriggerGroupCondition(group);
	CoreThread* enqueuer = group->Enqueuer();
	// The signal comes after the trigger, so that the woken enqueuer finds the condition already
	// triggered.
	if (enqueuer && enqueuer->index != -1)
		SignalCoreThread(&enqueuer->wakeState);
	return 1;
}

} // namespace JobGroupImpl

} // namespace tarvo
