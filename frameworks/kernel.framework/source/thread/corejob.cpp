#include "thread/corejob.h"

#include "tarvo/countedblock.h"
#include "tarvo/cpuyield.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"
#include "tarvo/weakrefservices.h"

namespace tarvo
{

CoreJobPool coreJobPool;

namespace
{

CoreNotification idleNotification;
JobState idleState;

void InitState(JobState& state, CoreNotification* notification)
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

} // namespace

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
	InitState(ownState, &notification);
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
	InitState(idleState, &idleNotification);
	idleState.condition.Trigger();
	idleMarker.state = &idleState;
}

CoreJob* GetCoreJob(JobInterface* job)
{
	if (CoreJob* record = job->coreJob.load())
		return record;
	CoreJob* record = coreJobPool.Acquire();
	CpuYield backOff;
	while (!record)
	{
		backOff.Step();
		record = coreJobPool.Acquire();
	}
	record->job = job;
	record->ownState.enqueuingThread.store(nullptr);
	record->ownState.cancelled.store(0);
	record->ownState.condition.requiredCount.store(record->ownState.condition.triggerCount.load() + 1);
	CoreJob* expected = nullptr;
	if (job->coreJob.compare_exchange_strong(expected, record))
		return record;
	record->job = nullptr;
	coreJobPool.Release(record);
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
	coreJobPool.Release(record);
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

} // namespace tarvo
