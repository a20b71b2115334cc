/*
 * Fills a queue with thread records, retires those records from their OS threads, and cancels work
 * that is still running. Teardown is nested: DestroyQueueRecord calls ShutDownThreadContexts,
 * which calls EndQueueThreads, which calls ReleaseQueueThreads. The innermost step closes the
 * balancer, retires the records and cancels their jobs, waits for the OS threads to leave, and
 * only then drops references. The default queue also ends the other registered threads under the
 * trim lock. The main thread's record is left out of these waits and releases, and its references
 * are dropped last.
 */
#include "thread/queuethreads.h"

#include <cstdio>

#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobgroup.h"
#include "thread/corejobstate.h"
#include "thread/corethread_pthread.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"
#include "thread/epoch.h"
#include "thread/threadgarbage.h"

namespace tarvo
{

namespace
{

struct StaticQueues
{
	StaticQueues()
	{
		defaultQueue.Init("Default Queue");
		alienThreads.Init("Alien Threads");
	}
	CoreJobQueue defaultQueue;
	CoreJobQueue alienThreads;
};

StaticQueues& Queues()
{
	// Never deleted, so no static destructor takes the queues away from threads still running at
	// process exit.
	static StaticQueues* queues = new StaticQueues();
	return *queues;
}

void FreeThreadArray(CoreJobQueue* queue)
{
	if (queue->threads.items)
		systemMethodTable.Free(queue->threads.items);
	queue->threads = {};
	SetSleepFlags(queue);
	queue->primaryThread = GetPlaceholderThread();
}

// Cancels a job taken from a thread and waits until it has finished.
void CancelAndWait(CoreJob* job, Bool wait)
{
	Cancel(job->state);
	if (wait)
		WaitBlocking(job->state, nullptr, false, nullptr, NO_TIMEOUT);
}

// Cancels a group taken from a thread (with a reference), waits until it has
// finished and drops the reference.
void CancelAndWaitGroup(JobGroup* group, Bool wait)
{
	CancelCoreJobGroup(group);
	if (wait)
		group->condition.Wait(NO_TIMEOUT, nullptr, nullptr);
	// The reference is dropped last because the wait above uses the condition inside the group.
	ReleaseCoreJobGroup(group);
}

// Room for one more pointer in a collection; false when it cannot grow.
template <typename T>
Bool GrowCollection(T**& items, Int count, Int& capacity)
{
	if (count < capacity)
		return true;
	// Called with count equal to capacity, this gives more than three times the room, in multiples
	// of 16: 0 becomes 16, 16 becomes 64, 64 becomes 208.
	const Int grown = ((count + capacity) * 3 / 2 + 16) & ~Int(15);
	auto* moved = static_cast<T**>(systemMethodTable.Realloc(items, grown * Int(sizeof(T*)), TARVO_SOURCE_LOCATION));
	if (!moved)
		return false;
	items = moved;
	capacity = grown;
	return true;
}

} // namespace

CoreJobQueue* GetDefaultQueue()
{
	return &Queues().defaultQueue;
}

CoreJobQueue* GetAlienThreadsQueue()
{
	return &Queues().alienThreads;
}

Bool InitQueueThreads(CoreJobQueue* queue, THREADPRIORITY priority, Int count, CoreThread** given)
{
	if (queue->threads.count != 0)
		return false;
	if (count <= 0)
		return true;
	auto* items = static_cast<CoreThread**>(systemMethodTable.Alloc(count * Int(sizeof(CoreThread*)), TARVO_SOURCE_LOCATION));
	if (!items)
		return false;
	SetSleepFlags(queue);
	queue->threads = {items, 0, count};
	for (Int i = 0; i < count; ++i)
	{
		CoreThread* thread = given ? given[i] : AcquireIdleThread(queue, queue, Int16(i), priority);
		if (!thread)
			return false;
		// A given record stays shared with the caller, so the queue takes a reference of its own
		// for the teardown to drop.
		if (given)
			AddReference(thread);
		// Only real records are ever counted.
		items[i] = thread;
		// Raised after the slot is filled: if the third of four records cannot be had, the count
		// stays at 2 and teardown visits two valid pointers.
		queue->threads.count = i + 1;
	}
	queue->primaryThread = items[count - 1];
	return true;
}

// True means the OS thread has been told to leave or there was none. False means it has one that
// is not in the RUNNING state, and CancelQueueJobs then tries again.
Bool RetireCoreThread(CoreThread* thread, Bool cancel)
{
	CoreThread* fresh = NewCoreThread(GetDefaultQueue(), GetDefaultQueue(), -1, thread->priority);
	if (fresh)
		RegisterThreadContext(fresh, false);
	CollectAndPublishEpoch(thread, GARBAGEMODE_SLEEP, GetEpoch());
	thread->recordLock.Lock();
	if (thread->osThread.load() != 0 && thread->handOverState.load() == HANDOVER::RUNNING)
	{
		if (fresh)
		{
			// The fresh record's lock is released by the OS thread that takes it up.
			fresh->recordLock.Lock();
			// The target is set before the state, so HAND_OVER never stands without a record to
			// move to.
			thread->handOverTarget = fresh;
			thread->handOverState.store(HANDOVER::HAND_OVER);
		}
		else
			thread->handOverState.store(HANDOVER::END);
		thread->endingReason.store(cancel ? 2 : 0);
		thread->recordLock.Unlock();
		// Triggered after the unlock, so the woken thread does not run into a lock still held
		// here.
		if (cancel)
			thread->wakeState.Trigger();
		return true;
	}
	const Bool noOsThread = thread->osThread.load() == 0;
	thread->recordLock.Unlock();
	if (fresh)
		ReleaseCoreThread(fresh);
	return noOsThread;
}

void CloseBalancer(CoreJobQueue* queue)
{
	// The balancer value -2 means closed and -1 means free; a second call returns at once.
	if (g_disableThreadedJobs || queue->balancer.load() == -2)
		return;
	CpuYield backOff;
	Int expected = -1;
	while (!queue->balancer.compare_exchange_weak(expected, -2))
	{
		// A failed exchange writes the value it found into expected. Without the reset, a balancer
		// held as 3 would be closed under its holder on the next try.
		expected = -1;
		backOff.Step();
	}
	queue->lastBalancer.store(-1);
}

void CancelQueueJobs(CoreJobQueue* queue, Bool wait)
{
	const Int count = queue->threads.count;
	if (count > 1 || (count == 1 && queue->threads.items[0] != GetMainThreadContext()))
	{
		// All records are retired before the first wait below, so a long job on one thread does
		// not delay the order to the others.
		for (Int i = 0; i < count; ++i)
		{
			CpuYield backOff;
			while (!RetireCoreThread(queue->threads.items[i], true))
				backOff.Step();
		}
	}
	for (Int i = 0; i < count; ++i)
	{
		void* group = nullptr;
		CoreJob* job = nullptr;
		if (!PeekCurrentJob(queue->threads.items[i], &group, &job))
			continue;
		// With a group, the reference obtained is the group's, so the job is not released
		// separately.
		if (group)
			CancelAndWaitGroup(static_cast<JobGroup*>(group), wait);
		else if (job)
		{
			JobInterface* object = job->job;
			CancelAndWait(job, wait);
			ReleaseJobReference(object);
		}
	}
}

void ReleaseQueueThreads(CoreJobQueue* queue)
{
	CloseBalancer(queue);
	CancelQueueJobs(queue, true);
	CoreThread* main = GetMainThreadContext();
	for (Int i = 0; i < queue->threads.count; ++i)
	{
		CoreThread* thread = queue->threads.items[i];
		if (thread == main)
			continue;
		CpuYield backOff;
		while (thread->osThread.load() != 0)
			backOff.Step();
	}
	// A second loop, so no record is released while another thread of this queue, the main one
	// aside, is still running.
	for (Int i = 0; i < queue->threads.count; ++i)
		if (queue->threads.items[i] != main)
			ReleaseCoreThread(queue->threads.items[i]);
	FreeThreadArray(queue);
}

void EndQueueThreads(CoreJobQueue* queue)
{
	ReleaseQueueThreads(queue);
	if (queue != GetDefaultQueue())
		return;
	TrimRecord& trim = internal::GetTrimRecord();
	trim.lock.Lock();
	ForEachThreadContext(
		[](void* mainRecord, CoreThread* thread) {
			if (thread != mainRecord && thread->handOverState.load() != HANDOVER::END)
				QuitThread(thread, true);
			return true;
		},
		GetMainThreadContext());
	// The trim lock stays held until the last running thread has gone.
	while (GetRunningThreadCount() != 0)
		CoreThreadSleep(0.01);
	trim.lock.Unlock();
}

void ShutDownThreadContexts(CoreJobQueue* queue)
{
	EndQueueThreads(queue);
	// The records can go only now, when EndQueueThreads has seen the running count reach zero.
	if (queue == GetDefaultQueue())
		internal::ResetThreadContexts(GetMainThreadContext());
}

void DestroyQueueRecord(CoreJobQueue* queue)
{
	CoreThread* main = GetMainThreadContext();
	// Counted before the shutdown, because that frees the array; the main record's references are
	// still open afterwards.
	Int held = 0;
	for (Int i = 0; i < queue->threads.count; ++i)
		held += queue->threads.items[i] == main;
	ShutDownThreadContexts(queue);
	while (held-- > 0)
		ReleaseCoreThread(main);
}

// Works in two phases: under the trim lock it blocks the threads and collects references to their
// jobs and groups, then it cancels and waits without the lock.
void CancelAllJobs(CoreJobQueue* queue, Bool flag)
{
	if (queue != GetDefaultQueue())
	{
		TARVO_STOP("Stop: Call for main context only");
		return;
	}
	struct Collected
	{
		Bool flag;
		CoreJob** jobs = nullptr;
		Int count = 0;
		Int capacity = 0;
		JobGroup** groups = nullptr;
		Int groupCount = 0;
		Int groupCapacity = 0;

		void AddGroup(JobGroup* group)
		{
			// Several threads may be running jobs of one group, and each brings a reference. With
			// three such threads the first is kept and two are released here.
			for (Int i = 0; i < groupCount; ++i)
				if (groups[i] == group)
				{
					ReleaseCoreJobGroup(group);
					return;
				}
			if (!GrowCollection(groups, groupCount, groupCapacity))
			{
				TARVO_STOP("Stop");
				ReleaseCoreJobGroup(group);
				return;
			}
			groups[groupCount++] = group;
		}
	} collected{flag};
	TrimRecord& trim = internal::GetTrimRecord();
	trim.lock.Lock();
	if (CoreThread* main = GetMainThreadContext())
		BlockThread(main, flag, true);
	ForEachThreadContext(
		[](void* data, CoreThread* thread) {
			auto* into = static_cast<Collected*>(data);
			// Already blocked before the walk. Its current job is not collected, as a main thread
			// calling this would wait for itself.
			if (thread == GetMainThreadContext())
				return true;
			BlockThread(thread, into->flag, true);
			void* group = nullptr;
			CoreJob* job = nullptr;
			if (!PeekCurrentJob(thread, &group, &job) || !job)
				return true;
			if (group)
			{
				into->AddGroup(static_cast<JobGroup*>(group));
				return true;
			}
			// Without the flag, a job marked to run to its end is left alone; with it, such a job
			// is cancelled too.
			if (!into->flag && (job->job->operations->information(job->job, JOBINFORMATION::FLAGS) & JOBFLAG_RUN_TO_END))
			{
				ReleaseJobReference(job->job);
				return true;
			}
			if (!GrowCollection(into->jobs, into->count, into->capacity))
			{
				TARVO_STOP("Stop");
				ReleaseJobReference(job->job);
				return true;
			}
			into->jobs[into->count++] = job;
			return true;
		},
		&collected);
	// Released before the waits, so a job that needs this lock to finish can still get it.
	trim.lock.Unlock();
	for (Int i = 0; i < collected.count; ++i)
	{
		CoreJob* job = collected.jobs[i];
		JobInterface* object = job->job;
		const char* name = reinterpret_cast<const char*>(object->operations->information(object, JOBINFORMATION::NAME));
		std::fprintf(stderr, "Cancelling JobInterface %p %s\n", static_cast<void*>(object), name ? name : "");
		CancelAndWait(job, true);
		ReleaseJobReference(object);
	}
	for (Int i = 0; i < collected.groupCount; ++i)
	{
		std::fprintf(stderr, "Cancelling JobGroupInterface %p\n", static_cast<void*>(collected.groups[i]));
		CancelAndWaitGroup(collected.groups[i], true);
	}
	if (collected.jobs)
		systemMethodTable.Free(collected.jobs);
	if (collected.groups)
		systemMethodTable.Free(collected.groups);
}

} // namespace tarvo
