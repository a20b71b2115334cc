/*
 * Deals a group's jobs to the threads of a queue in equal blocks of neighbouring jobs, then the
 * remainder one by one. Before dealing it settles whether the caller keeps the last job for
 * itself. A caller from outside the workers may do so only while it holds the sleeping primary
 * thread blocked, which extraThreadState tracks: 0 for nobody, 1 for a change in progress, and n +
 * 1 for n outsiders inside.
 */
#include "thread/groupdispatch.h"

#include "tarvo/cpuyield.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corejobqueue.h"
#include "thread/corethread.h"
#include "thread/coreworker.h"

namespace tarvo
{

namespace
{

CoreJob* NodeJob(JobGroup* group, Int index)
{
	return reinterpret_cast<CoreJob*>(group->Node(index));
}

Bool PrimaryMayBeHelped(CoreThread* primary)
{
	return !IsAwake(primary) && primary->waitDepth.load() == 0;
}

// A caller outside the queue's workers keeps a job only in place of the
// sleeping primary thread, which is blocked meanwhile; later callers join.
Bool KeepOneAsOutsider(CoreJobQueue* queue, CoreThread* primary)
{
	CpuYield backOff;
	Int32 state = queue->extraThreadState.load();
	for (;;)
	{
		if (state == 1)
		{
			backOff.Step();
			state = queue->extraThreadState.load();
			continue;
		}
		if (queue->extraThreadState.compare_exchange_weak(state, state == 0 ? 1 : state + 1))
			break;
	}
	// The exchange left the old value in state: not 0 means that others already hold the primary
	// thread and this caller has joined them.
	if (state != 0)
		return true;
	Bool blocked = false;
	if (PrimaryMayBeHelped(primary))
	{
		BLOCKSTATE free = BLOCKSTATE::FREE;
		blocked = primary->blockState.compare_exchange_strong(free, BLOCKSTATE::HELPED);
	}
	// Tested again after the claim, because the primary may have woken or begun a wait between the
	// first test and the exchange.
	if (blocked && PrimaryMayBeHelped(primary))
	{
		Int last = queue->lastBalancer.load();
		if (last == primary->index)
			queue->lastBalancer.compare_exchange_strong(last, 0);
		queue->extraThreadState.store(2);
		return true;
	}
	if (blocked)
		primary->blockState.store(BLOCKSTATE::FREE);
	queue->extraThreadState.store(0);
	return false;
}

Bool KeepOneJob(CoreJobQueue* queue, CoreThread* current, Bool takeOne, Int jobs, Int threads)
{
	// A job is kept only when there is at most one per thread.
	if (!takeOne || jobs > threads)
		return false;
	if (current->index != -1)
		return current->queue == queue;
	if (current->queue != queue && current->currentQueue != queue)
		return false;
	return KeepOneAsOutsider(queue, queue->primaryThread);
}

// The outsider leaves: the last one gives the primary thread back.
void LeaveAsOutsider(CoreJobQueue* queue, CoreThread* primary)
{
	// With two outsiders the state goes 3, 2, 1: the one that finds 2 is the last, and the 1 it
	// leaves holds newcomers off until the primary is free again.
	if (queue->extraThreadState.fetch_sub(1) != 2)
		return;
	primary->blockState.store(BLOCKSTATE::FREE);
	// Jobs may have reached the primary's own queue while it was blocked.
	if (!primary->IsOwnQueueEmpty())
		StartCoreThread(primary);
	queue->extraThreadState.store(0);
}

} // namespace

void EnqueueGroupJobs(CoreJobQueue* queue, CoreThread* current, JobGroup* group, Bool takeOne)
{
	const Int jobs = group->jobCount.load();
	const Int threads = queue->threads.count;
	Int unset = -1;
	queue->lastBalancer.compare_exchange_strong(unset, 0);
	if (threads == 0)
	{
		for (Int i = 0; i < jobs; ++i)
			EnqueueToThread(current, NodeJob(group, i), false);
		queue->enqueueCounter.fetch_add(jobs);
		return;
	}
	// A worker of this queue already two or more waits deep takes a group without a parent itself,
	// last job first.
	if (current->index != -1 && current->queue == queue && current->waitDepth.load() >= 2 && !group->parent)
	{
		for (Int i = jobs; i-- > 0;)
			RunOrDeferJob(current, NodeJob(group, i), true);
		queue->enqueueCounter.fetch_add(jobs);
		return;
	}

	const Bool outsider = current->index == -1;
	CoreThread* primary = queue->primaryThread;
	const Bool keep = KeepOneJob(queue, current, takeOne, jobs, threads);
	const Int handed = keep ? jobs - 1 : jobs;
	// While outsiders hold the primary and the caller keeps nothing, the last thread in the list
	// is passed over, unless it is the only one.
	const Int receivers = !keep && primary->blockState.load() == BLOCKSTATE::HELPED && threads > 1 ? threads - 1 : threads;
	const Int each = handed / receivers;
	const Bool wake = !g_disableThreadedJobs;
	// 10 jobs for 4 threads: each is 2, thread 0 gets jobs 0 and 1, thread 3 gets 6 and 7, and the
	// rest, 8 and 9, go to threads 0 and 1. Going round by round gives each receiver its first job
	// before any gets a second.
	for (Int i = 0; i < each; ++i)
		for (Int w = 0; w < receivers; ++w)
			EnqueueToThread(queue->threads.items[w], NodeJob(group, w * each + i), wake);
	for (Int i = each * receivers, w = 0; i < handed; ++i, ++w)
		EnqueueToThread(queue->threads.items[w], NodeJob(group, i), wake);

	if (keep)
	{
		// An outsider runs the job under the index of the primary thread it stands in for.
		ExecuteJob(current, NodeJob(group, jobs - 1), outsider ? primary->index : -1);
		if (outsider)
			LeaveAsOutsider(queue, primary);
		queue->enqueueCounter.fetch_add(jobs - 1);
		return;
	}
	if (handed < threads)
		WakeExtraThread(queue, queue->lastBalancer.load());
	queue->enqueueCounter.fetch_add(jobs);
}

} // namespace tarvo
