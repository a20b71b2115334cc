/*
 * Implements condition variable objects on top of CoreConditionVariable and registers their
 * functions as a static interface implementation. Set triggers the variable and Wait waits on it
 * for the calling thread. Observers go into a notification that lies in the same record. Only
 * variables without auto-clear are linked to it, because an observer that arrives late has to find
 * the variable still set.
 */
#include "implementation/jobs/conditionvariable_impl.h"

#include <new>

#include "implementation/jobs/joberrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/jobs/threadservices_impl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/system.h"
#include "thread/corejobstate.h"
#include "thread/corethread.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using joberrors::HandOver;
using joberrors::OutOfMemory;

ConditionVariableRecord* RecordOf(ConditionVariableObject* object)
{
	return reinterpret_cast<ConditionVariableRecord*>(object);
}

ConditionVariableObject* NewVariable(Bool autoClear)
{
	void* block = systemMethodTable.Alloc(sizeof(ConditionVariableRecord), TARVO_SOURCE_LOCATION);
	if (!block)
		return nullptr;
	// The object is built in a block from systemMethodTable, so Free has to run the destructor by
	// hand and give the block back to the same table.
	auto* record = new (block) ConditionVariableRecord();
	record->variable.Construct(autoClear ? 1 : 0);
	// Neither counting down nor clearing: every Set of a set variable notifies again.
	record->notification.Init(1, 0);
	// An auto-clear variable stays unlinked; AddFinishedObserver refuses it, so its notification
	// never gets an observer there.
	if (!autoClear)
		record->variable.notification.store(&record->notification);
	// This first reference belongs to the caller.
	AddReference(record);
	return reinterpret_cast<ConditionVariableObject*>(record);
}

} // namespace

namespace ConditionVariableImpl
{

void Free(ConditionVariableObject* object)
{
	ConditionVariableRecord* record = RecordOf(object);
	// The variable goes first because it may hold a pointer to the notification, which therefore
	// has to outlive it.
	record->variable.Destroy();
	// A lock still held would mean that a thread is working on the observers, for instance inside
	// AddFinishedObserver, while the record goes away.
	TARVO_ASSERT_MESSAGE(!record->notification.lock.IsLocked(), "The Spinlock is still set while being destructed.");
	record->notification.Destroy();
	record->~ConditionVariableRecord();
	systemMethodTable.Free(record);
}

// Makes a variable without auto-clear. The caller's location and size are ignored; the block is
// allocated under the location in NewVariable.
ConditionVariableObject* Alloc(const SourceLocation*, Int)
{
	return NewVariable(false);
}

ConditionVariableObject* AllocWithAutoClear(Bool autoClear, Int)
{
	return NewVariable(autoClear);
}

void SetDependencyCount(ConditionVariableObject* object, Int32 count)
{
	CoreConditionVariable& variable = RecordOf(object)->variable;
	// The count is relative to the triggers already received: with triggerCount at 3, a count of 2
	// makes the required count 5.
	variable.requiredCount.exchange(variable.triggerCount.load() + count);
}

Int AddDependency(ConditionVariableObject* object)
{
	// The answer is the required count before the increment: starting from 1, the call returns 1
	// and leaves 2.
	return RecordOf(object)->variable.requiredCount.fetch_add(1);
}

Bool Set(ConditionVariableObject* object)
{
	return RecordOf(object)->variable.Trigger();
}

Bool Wait(ConditionVariableObject* object, const Float64* timeout, Int32 mode)
{
	CoreThread* thread = GetCurrentCoreThread();
	// Only mode 1 passes on the state of the job this thread runs; in other modes the wait watches
	// none. The timeout is read through its pointer without a test, so it must not be null.
	JobState* watched = mode == 1 ? GetRunningState(thread) : nullptr;
	return RecordOf(object)->variable.Wait(*timeout, watched, &thread->publishedEpoch);
}

ErrorMarker AddFinishedObserver(ConditionVariableObject* object, JobRecord* observer, JobQueueObject* queue)
{
	ConditionVariableRecord* record = RecordOf(object);
	if (record->variable.autoClear.load() != 0)
		return HandOver(xstring::MakeMessageErrorObject(illegalStateErrorClass, TARVO_SOURCE_LOCATION,
			"ObservableFinished does not support auto-clear because it requires a sticky state."));
	CoreJobQueue* handle = StoredQueueHandle(reinterpret_cast<CoreJobQueue*>(queue));
	CoreNotification& notification = record->notification;
	notification.lock.Lock();
	// The test and the append happen under one lock, so no other holder of that lock can come
	// between them.
	if (!record->variable.IsSet())
	{
		const Bool appended = notification.AppendLocked(JobOf(observer), handle);
		notification.lock.Unlock();
		if (appended)
			return nullptr;
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	}
	// The variable is already set, so the observer is not stored but notified right away through a
	// temporary reference. The lock is released first to keep that notification from running under
	// the spinlock; its run result is dropped and the call counts as a success.
	notification.lock.Unlock();
	NotificationRef reference;
	InitNotificationRef(&reference, JobOf(observer), handle);
	DropRunResult(NotifyRef(&reference));
	ReleaseNotificationRef(&reference);
	return nullptr;
}

} // namespace ConditionVariableImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.ConditionVariableInterface#1";
constexpr Int SLOT_COUNT = 8;

// The function slots lie right before the implementation record.
using RegisteredImplementation = StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT>;

// The casts erase the signatures, so the compiler cannot notice a function in the wrong slot or
// with changed parameters; order and signatures have to be kept by hand.
RegisteredImplementation conditionVariableImplementation{
	{reinterpret_cast<MethodSlot>(&ConditionVariableImpl::Free), reinterpret_cast<MethodSlot>(&ConditionVariableImpl::Alloc),
		reinterpret_cast<MethodSlot>(&ConditionVariableImpl::AllocWithAutoClear),
		reinterpret_cast<MethodSlot>(&ConditionVariableImpl::SetDependencyCount),
		reinterpret_cast<MethodSlot>(&ConditionVariableImpl::AddDependency), reinterpret_cast<MethodSlot>(&ConditionVariableImpl::Set),
		reinterpret_cast<MethodSlot>(&ConditionVariableImpl::Wait), reinterpret_cast<MethodSlot>(&ConditionVariableImpl::AddFinishedObserver)},
	{}};

// Runs during static initialisation and must stay below the implementation record, which is
// initialised before it by order of definition.
const bool conditionVariableRegistered = [] {
	DefineStaticImplementation(conditionVariableImplementation,
		{INTERFACE_ID, "tarvo.ConditionVariableInterface", "ConditionVariableImpl", 0, nullptr, nullptr, nullptr, nullptr},
		conditionVariableInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
