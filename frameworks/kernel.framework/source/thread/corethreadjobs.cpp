// Running, deferring, draining and blocking the jobs of one thread record.
#include <cstdio>

#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/corejobstate.h"
#include "thread/corethread.h"
#include "thread/corethreadcontext.h"
#include "thread/setaside.h"

namespace tarvo
{

namespace
{

// The current record sits in a thread-local slot stamped with the key's
// generation, odd while the key exists: a slot set before the key was made
// anew reads as unset, as under a new OS key, and a read is two loads
// instead of a call into the thread library on every job step.
struct CurrentRecord
{
	UInt generation;
	CoreThread* thread;
};

constinit std::atomic<UInt> keyGeneration{0};
constinit thread_local CurrentRecord currentRecord{0, nullptr};

const char* JobName(JobInterface* job)
{
	const char* name = reinterpret_cast<const char*>(job->operations->information(job, JOBINFORMATION::NAME));
	return name ? name : "";
}

// Cancels a queued job that will not run: the early-cancellation result, the
// cancelled byte, one trigger and the release of the enqueue reference.
void CancelQueuedJob(CoreJob* job, Bool verbose)
{
	if (verbose)
		std::fprintf(stderr, "Cancelling JobInterface %p %s\n", static_cast<void*>(job->job), JobName(job->job));
	job->state->cancelled.store(1);
	FinishJob(job, EARLY_CANCELLATION);
}

struct KeptJobs
{
	CoreJob** items = nullptr;
	Int count = 0;
	Int capacity = 0;

	Bool Append(CoreJob* job)
	{
		if (count == capacity)
		{
			Int grown = (count + capacity) * 3 / 2;
			if (grown < count + 1)
				grown = count + 1;
			grown = (grown + 15) & ~Int(15);
			auto* moved = static_cast<CoreJob**>(systemMethodTable.Realloc(items, grown * Int(sizeof(CoreJob*)), TARVO_SOURCE_LOCATION));
			if (!moved)
				return false;
			items = moved;
			capacity = grown;
		}
		items[count++] = job;
		return true;
	}
};

} // namespace

Bool CreateCurrentThreadKey()
{
	// Made anew, as a new OS key would be: every slot reads as unset.
	UInt generation = keyGeneration.load();
	keyGeneration.store((generation | 1) + 2);
	return true;
}

void DeleteCurrentThreadKey()
{
	if (const UInt generation = keyGeneration.load(); generation & 1)
		keyGeneration.store(generation + 1);
}

void SetCurrentCoreThread(CoreThread* thread)
{
	if (const UInt generation = keyGeneration.load(); generation & 1)
		currentRecord = CurrentRecord{generation, thread};
}

CoreThread* GetCurrentCoreThreadOr(CoreThread* fallback)
{
	const CurrentRecord& record = currentRecord;
	if (record.thread && record.generation == keyGeneration.load())
		return record.thread;
	return fallback ? fallback : GetPlaceholderThread();
}

CoreThread* GetCurrentCoreThread()
{
	return GetCurrentCoreThreadOr(nullptr);
}

CoreJob* GetCurrentJob()
{
	return GetCurrentCoreThread()->currentJob.load();
}

Bool IsMainCoreThread()
{
	return GetCurrentCoreThread() == GetMainThreadContext();
}

void SetCurrentJobSlot(CoreThread* thread, CoreJob* job)
{
	// The worker changes its slot without taking the guard: it stores, then
	// waits while a reader holds the guard. A reader that read the old job
	// before the store is still taking its reference, and the job may end
	// only after that; a reader that comes later reads the new job.
	thread->currentJob.exchange(job);
	while (thread->currentJobGuard.IsHeld())
		internal::cpuPause(8);
}

Bool SuspendCoreThread(CoreThread* thread)
{
	thread->recordLock.Lock();
	if (thread->osThread.load() == 0)
	{
		thread->recordLock.Unlock();
		return false;
	}
	thread->currentJobGuard.Lock();
	// The slot is read after the guard is seen held by a worker that stores to the slot first.
	std::atomic_thread_fence(std::memory_order_seq_cst);
	return true;
}

Bool ResumeCoreThread(CoreThread* thread)
{
	if (thread->osThread.load() == 0)
	{
		TARVO_STOP("Stop: Resume failed");
		thread->recordLock.Unlock();
		return false;
	}
	thread->currentJobGuard.Unlock();
	thread->recordLock.Unlock();
	return true;
}

Bool PeekCurrentJob(CoreThread* thread, void** keyObject, CoreJob** job)
{
	*keyObject = nullptr;
	*job = thread->currentJob.load();
	Bool suspended = false;
	if (thread != GetCurrentCoreThread())
	{
		if (thread->osThread.load() != 0)
			*job = nullptr;
		thread->recordLock.Lock();
		const Bool running = thread->osThread.load() != 0;
		thread->recordLock.Unlock();
		if (!running)
		{
			*job = nullptr;
			return true;
		}
		if (!SuspendCoreThread(thread))
			return false;
		suspended = true;
		*job = thread->currentJob.load();
	}
	// A record's own job is no work: it ends only with the record.
	if (*job == GetIdleMarker() || (*job && ((*job)->state->flags & JOBSTATE_THREAD_OWN_JOB)))
		*job = nullptr;
	if (*job)
	{
		if ((*job)->state->group)
		{
			*keyObject = (*job)->state->group;
			AddReference(*keyObject);
		}
		else
			AddReference((*job)->job);
	}
	if (suspended)
		ResumeCoreThread(thread);
	return true;
}

void RunJob(CoreThread* thread, CoreJob* job)
{
	SetCurrentJobSlot(thread, job);
	ErrorInterface* result = EARLY_CANCELLATION;
	if (!job->state->cancelled.load())
		result = job->job->operations->run(job->job, 1);
	SetCurrentJobSlot(thread, GetIdleMarker());
	// Before the job counts as finished: its waiter may end the kernel next,
	// and an error released after that would outlive its class.
	thread->EmptyErrorRing();
	FinishJob(job, result);
	// What the finish itself left.
	thread->EmptyErrorRing();
}

void RunOrDeferJob(CoreThread* thread, CoreJob* job, Bool allowDefer)
{
	if (allowDefer && !IsDeepInWaits(thread) && thread->deque.Push(job))
		return;
	CoreJob* previous = thread->currentJob.load();
	RunJob(thread, job);
	SetCurrentJobSlot(thread, previous);
}

CoreJob* TakeLocalJob(CoreThread* thread)
{
	for (;;)
	{
		auto* job = static_cast<CoreJob*>(thread->deque.PopOwner());
		if (!job && thread->setAsideGroups.count > 0)
			if (CoreJob* setAside = TakeSetAsideJob(thread))
				return setAside;
		if (!job)
			job = thread->inbox.TryDequeue();
		if (!job || !ParkIfRegistered(thread, job))
			return job;
	}
}

void AcquireThreadForHelp(CoreThread* thread, BLOCKSTATE mode)
{
	CpuYield backOff;
	for (;;)
	{
		BLOCKSTATE expected = BLOCKSTATE::FREE;
		if (thread->blockState.compare_exchange_strong(expected, mode))
			break;
		if (mode == BLOCKSTATE::BLOCKED && expected == BLOCKSTATE::BLOCKED)
			return;
		backOff.Step();
	}
	if (mode != BLOCKSTATE::HELPED)
		return;
	backOff.Reset();
	while (thread->waitDepth.load() != 0 || (thread->wakeState.GetWaiters() == 0 && thread->osThread.load() != 0))
		backOff.Step();
}

void BlockThread(CoreThread* thread, Bool cancel, Bool verbose)
{
	const UInt8 reason = cancel ? 2 : 1;
	UInt8 before = thread->endingReason.load();
	for (;;)
	{
		if (before >= reason)
			break;
		if (thread->endingReason.compare_exchange_weak(before, reason))
			break;
	}
	if (before == 0)
		AcquireThreadForHelp(thread, BLOCKSTATE::BLOCKED);
	else
		TARVO_ASSERT_MESSAGE(thread->blockState.load() != BLOCKSTATE::FREE, "Thread must already be blocked here.");
	DrainOwnQueue(thread, cancel, verbose);
}

void DrainOwnQueue(CoreThread* thread, Bool cancelAll, Bool verbose)
{
	KeptJobs kept;
	while (CoreJob* job = TakeLocalJob(thread))
	{
		if (!cancelAll && (job->job->operations->information(job->job, JOBINFORMATION::FLAGS) & JOBFLAG_RUN_TO_END))
		{
			if (kept.Append(job))
				continue;
			// Taking on would meet this job again: it goes back and the rest stays queued.
			TARVO_STOP("Stop");
			while (!thread->inbox.Enqueue(job))
				internal::cpuPause(8);
			break;
		}
		CancelQueuedJob(job, verbose);
	}
	for (Int i = 0; i < kept.count; ++i)
		while (!thread->inbox.Enqueue(kept.items[i]))
			internal::cpuPause(8);
	if (kept.items)
		systemMethodTable.Free(kept.items);
}

} // namespace tarvo
