#include "thread/corejob.h"

#include "tarvo/countedblock.h"
#include "tarvo/errorcreators.h"
#include "thread/corejobgroup.h"
#include "thread/corethreadcontext.h"
#include "thread/coreworker.h"
#include "thread/queuethreads.h"
#include "tarvo/cpuyield.h"
#include "tarvo/objectbase.h"
#include "tarvo/prefetch.h"
#include "tarvo/system.h"
#include "tarvo/weakrefservices.h"

namespace tarvo
{

CoreJobPool coreJobPool;

namespace
{

// Back-off steps before GetCoreJob gives up: memory is then exhausted, not busy.
constexpr Int ACQUIRE_RETRIES = 64;

CoreNotification idleNotification;
JobState idleState;

// Each thread keeps a few recycled records for its next jobs, and records
// pass between a thread and the pool's shared free queue in batches: in
// fork-join work one thread takes the records and the threads that finish the
// jobs give them back, and the shared queue would otherwise be the point every
// worker meets at for every job.
constexpr Int LOCAL_RECORDS = 32;

struct LocalRecords
{
	CoreJob* items[LOCAL_RECORDS];
	Int count = 0;
	// The rest of a batch taken from the shared queue, followed link by link
	// only as its records are used: each link sits in a line the thread that
	// gave the record back wrote last.
	CoreJob* chain = nullptr;
	UInt generation = 0;

	~LocalRecords() { ReturnLocalCoreJobs(); }

	// Records of a destroyed pool went with it.
	void Validate()
	{
		const UInt current = coreJobPool.GetGeneration();
		if (generation != current)
		{
			count = 0;
			chain = nullptr;
			generation = current;
		}
	}
	// Hands the kept records to the shared queue as one batch.
	void ReturnItems()
	{
		if (count == 0)
			return;
		for (Int i = 1; i < count; ++i)
			items[i - 1]->nextFree = items[i];
		items[count - 1]->nextFree = nullptr;
		coreJobPool.Release(items[0]);
		count = 0;
	}
	// The rest of a batch goes back as it is: a batch stays within what a thread keeps.
	void ReturnAll()
	{
		if (chain)
			coreJobPool.Release(chain);
		chain = nullptr;
		ReturnItems();
	}
};

thread_local LocalRecords localRecords;

CoreJob* AcquireRecord()
{
	LocalRecords& local = localRecords;
	local.Validate();
	CoreJob* record = nullptr;
	CoreJob* next = nullptr;
	if (local.count > 0)
	{
		record = local.items[--local.count];
		next = local.count > 0 ? local.items[local.count - 1] : local.chain;
	}
	else
	{
		record = local.chain ? local.chain : coreJobPool.Acquire();
		if (record)
			next = local.chain = record->nextFree;
	}
	// Records come back from the threads that ran their jobs: the next one's
	// lines, which the next job writes, come over while this one is used.
	if (next)
	{
		PrefetchForOwnership(next);
		PrefetchForOwnership(&next->ownState.condition);
	}
	return record;
}

void ReleaseRecord(CoreJob* record)
{
	LocalRecords& local = localRecords;
	local.Validate();
	if (local.count == LOCAL_RECORDS)
		local.ReturnItems();
	local.items[local.count++] = record;
}

} // namespace

void InitJobState(JobState& state, CoreNotification* notification)
{
	state.enqueuingThread.store(nullptr);
	state.group = nullptr;
	state.flags = 0;
	state.runnerIndex = -1;
	state.cancelled.store(0);
	state.reenqueueCount.store(0);
	state.waiterWord.store(0);
	state.result.store(nullptr);
	state.cancellationObserver = {nullptr, nullptr};
	state.condition.Construct();
	state.condition.notification.store(notification);
}

IdleMarker idleMarker{nullptr, nullptr};

CoreJob::CoreJob()
{
	Reset();
}

void CoreJob::Reset()
{
	job = nullptr;
	state = &ownState;
	notification.Init(1, NOTIFICATION_CLEAR_AFTER);
	InitJobState(ownState, &notification);
}

void CoreJob::ReleaseHeld()
{
	notification.Destroy();
	if (ErrorInterface* result = ownState.result.exchange(nullptr))
		ReleaseObjectRef(result);
	ReleaseNotificationRef(&ownState.cancellationObserver);
	ownState.condition.Destroy();
}

CoreJob* GetIdleMarker()
{
	return reinterpret_cast<CoreJob*>(&idleMarker);
}

void InitIdleMarker()
{
	idleNotification.Init(1, NOTIFICATION_CLEAR_AFTER);
	InitJobState(idleState, &idleNotification);
	idleState.condition.Trigger();
	idleMarker.state = &idleState;
}

CoreJob* GetCoreJob(JobInterface* job)
{
	if (CoreJob* record = job->coreJob.load())
		return record;
	CoreJob* record = AcquireRecord();
	CpuYield backOff;
	for (Int retry = 0; !record; ++retry)
	{
		if (retry == ACQUIRE_RETRIES)
			return nullptr;
		backOff.Step();
		record = AcquireRecord();
	}
	// No other thread reaches the record before the exchange below publishes
	// it: ordered stores would each wait for the line of the previous one.
	record->job = job;
	record->ownState.enqueuingThread.store(nullptr, std::memory_order_relaxed);
	record->ownState.cancelled.store(0, std::memory_order_relaxed);
	CoreConditionVariable& condition = record->ownState.condition;
	condition.requiredCount.store(condition.triggerCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	CoreJob* expected = nullptr;
	if (job->coreJob.compare_exchange_strong(expected, record))
		return record;
	record->job = nullptr;
	ReleaseRecord(record);
	return expected;
}

void ReleaseJob(CoreJob* record, JobInterface* job)
{
	void* block = job->operations->destroy(job);
	systemMethodTable.Free(block);
	if (record)
		RecycleCoreJob(record);
}

void RecycleCoreJob(CoreJob* record)
{
	if (record->ownState.flags & JOBSTATE_OWN_ALLOCATION)
	{
		record->ReleaseHeld();
		record->~CoreJob();
		systemMethodTable.Free(record);
		return;
	}
	if (ErrorInterface* result = record->ownState.result.exchange(nullptr))
		ReleaseObjectRef(result);
	ReleaseNotificationRef(&record->ownState.cancellationObserver);
	record->job = nullptr;
	ReleaseRecord(record);
}

void ReturnLocalCoreJobs()
{
	LocalRecords& local = localRecords;
	local.Validate();
	local.ReturnAll();
}

const void* GroupOrType(const CoreJob* record)
{
	if (record->state->group)
		return record->state->group;
	return record->job ? record->job->operations : nullptr;
}

void ReleaseJobReference(JobInterface* job)
{
	if (!DropReference(job))
		return;
	CoreJob* record = job->coreJob.load();
	if (record && record->state->group)
		return;
	if (weakRefServicesTable.HasWeakReferences && weakRefServicesTable.HasWeakReferences(job) &&
		!weakRefServicesTable.ClearWeakReferences(job))
		return;
	ReleaseJob(record, job);
}

ErrorInterface* StartJobThread(CoreJob* record, THREADPRIORITY priority)
{
	JobState* state = record->state;
	if (IsRunning(state) || state->condition.IsSet())
		return MakeJobError(TARVO_SOURCE_LOCATION, "The thread has already been started.");
	if (state->group)
		return MakeJobError(TARVO_SOURCE_LOCATION, "You tried to start a job which is part of a group.");
	CoreThread* current = GetCurrentCoreThread();
	CoreThread* thread = AcquireIdleThread(GetDefaultQueue(), current->currentQueue, -1, priority);
	if (!thread)
	{
		ErrorInterface* error = nullptr;
		return CreateOutOfMemoryError(error, TARVO_SOURCE_LOCATION);
	}
	const Bool started = StartJobOnOwnThread(thread, current, record);
	ReleaseCoreThread(thread);
	if (!started)
		return MakeJobError(TARVO_SOURCE_LOCATION, "Thread start failed.");
	return nullptr;
}

Bool IsRunning(const JobState* state)
{
	if (state->group)
		return IsGroupRunning(state->group);
	return state->enqueuingThread.load() && !state->condition.IsSet();
}

} // namespace tarvo
