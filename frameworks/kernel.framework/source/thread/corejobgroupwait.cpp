// Waiting for a group and cancelling a tree of groups.
#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corejobqueue.h"
#include "thread/corethreadcontext.h"

namespace tarvo
{

namespace
{

constexpr Int SPIN_TESTS = 100032;
constexpr Float64 SPIN_TIME = 1e-4;

// A waiter needs a reference of its own unless the group cannot go away under it.
Bool MayWait(const JobGroup* group)
{
	// The count word moves in units of COUNT_STEP, so the division gives whole references and
	// drops what lies below one step.
	const UInt references = CountedBlockHeader::Of(group)->Count().load() / CountedBlockHeader::COUNT_STEP;
	if (references >= 2)
		return true;
	return references == 1 && ((group->flags.load() & JOBGROUP_RETAINED) || !group->IsEnqueued() || group->condition.IsSet());
}

// A short group is usually done within the spin, sparing the OS wait.
void SpinBriefly(const JobGroup* group)
{
	// A job the enqueuer takes on itself does not count: with 8 workers, 8 jobs and that flag give
	// 7, which is below 8, so the spin goes ahead; without the flag it does not.
	const Int jobs = group->jobCount.load() - ((group->flags.load() & JOBGROUP_ENQUEUER_TAKES_PART) ? 1 : 0);
	if (jobs >= GetWorkerCount() || !group->queue || group->queue->noSpin.load())
		return;
	Float64 start = -1;
	for (Int test = 0; test < SPIN_TESTS; ++test)
	{
		if (group->condition.IsSet())
			return;
		// The clock is read at tests 0, 64, 128 and so on. The first reading sets the start, so
		// the time limit is noticed only at a multiple of 64.
		if (test % 64 == 0)
		{
			const Float64 now = systemMethodTable.GetHostTime();
			if (start < 0)
				start = now;
			else if (now - start > SPIN_TIME)
				return;
		}
		internal::cpuPause(8);
	}
}

void CancelTree(JobGroup* group)
{
	group->cancelled.store(1);
	for (Int i = 0; i < group->runnerCount; ++i)
		Cancel(&group->runners[i]);
	// The lock covers only the read of one entry and is free again before the recursion. The count
	// is read anew each round, so a sub-group appended before the walk ends is still reached.
	for (Int i = 0;; ++i)
	{
		group->subGroupLock.Lock();
		JobGroup* subGroup = i < group->subGroupCount ? group->subGroups[i] : nullptr;
		group->subGroupLock.Unlock();
		if (!subGroup)
			break;
		CancelTree(subGroup);
	}
}

} // namespace

Bool WaitCoreJobGroup(JobGroup* group, Int32 mode, Float64 timeout)
{
	if (!MayWait(group))
	{
		TARVO_STOP("Stop: You must use a strong reference to the group or manually call AddReference.");
		return false;
	}
	CoreThread* thread = GetCurrentCoreThread();
	if ((group->flags.load() & JOBGROUP_FIRST_RUNNER_WAITS) && group->Enqueuer() == thread)
	{
		group->flags.fetch_and(UInt8(~JOBGROUP_FIRST_RUNNER_WAITS));
		group->runners[0].condition.Trigger();
	}
	UInt unqueued = 0;
	// A cancelled group that was never enqueued has no runner at work to finish it. The exchange
	// from 0 to FINISHED_UNQUEUED lets one waiter trigger the condition, and IsEnqueued still
	// reads false for that value.
	if (group->cancelled.load() && group->enqueuingThread.compare_exchange_strong(unqueued, JobGroup::FINISHED_UNQUEUED))
		TriggerGroupCondition(group);

	const Bool cancellable = (mode & WAITMODE_CANCELLABLE) != 0;
	if (thread->index == -1)
	{
		if (timeout >= NO_TIMEOUT)
			SpinBriefly(group);
		return group->condition.Wait(timeout, cancellable ? GetRunningState(thread) : nullptr, &thread->publishedEpoch);
	}
	if (!(mode & WAITMODE_ANY_WORKER) && group->Enqueuer() != thread)
	{
		TARVO_STOP("Only the enqueuing job is allowed to wait.");
		return false;
	}
	CoreNotification& completion = group->completion;
	completion.lock.Lock();
	// One thread waits through the slot; any other blocks on the condition.
	CoreThread* slot = completion.waitingThread.load();
	const Bool throughSlot = completion.pendingCount.load() != 0 && (!slot || slot == thread);
	if (throughSlot)
		AssignThreadRef(completion.waitingThread, thread);
	completion.lock.Unlock();
	// The exact comparison means that a mode with a further bit set does not end early on
	// cancellation.
	if (throughSlot)
		return WaitWhileWorking(thread, &group->condition, mode == WAITMODE_CANCELLABLE, timeout);
	return group->condition.Wait(timeout, nullptr, &thread->publishedEpoch);
}

void CancelCoreJobGroup(JobGroup* group)
{
	JobGroup* root = group;
	while (root->parent)
		root = root->parent;
	CancelTree(root);
}

} // namespace tarvo
