/*
 * Owns the three process-wide notification lists and wraps plain functions as jobs that observe
 * the end of a thread. The lists are built on first use and emptied at shutdown, not deleted.
 * CheckCoreJobPool reports records that still have observers before it destroys the pool.
 */
#include "thread/threadnotifications.h"

#include <cstdio>
#include <new>

#include "tarvo/countedblock.h"
#include "tarvo/system.h"
#include "thread/corejob.h"
#include "thread/jobinterface.h"

namespace tarvo
{

namespace
{

// The operations get a pointer to base and cast it back to the whole closure, so base must stay
// the first member.
struct ClosureJob
{
	JobInterface base;
	void (*function)(void* data);
	void* data;
};

const JobOperations closureOperations{
	[](JobInterface* job) -> void* { return job; },
	[](JobInterface* job, Int) -> ErrorInterface* {
		auto* closure = reinterpret_cast<ClosureJob*>(job);
		closure->function(closure->data);
		return nullptr;
	},
	[](JobInterface*, JOBINFORMATION what) -> UInt { return what == JOBINFORMATION::NAME ? reinterpret_cast<UInt>("ClosureNotification") : 0; },
};

struct NotificationLists
{
	NotificationLists()
	{
		for (CoreNotification& list : lists)
			list.Init(1, 0);
	}
	CoreNotification lists[3];
};

NotificationLists& Lists()
{
	// Allocated and not deleted, so no static destructor runs on the lists while exit code may
	// still use them.
	static NotificationLists* lists = new NotificationLists();
	return *lists;
}

} // namespace

CoreNotification& GetThreadStartedList()
{
	return Lists().lists[0];
}

CoreNotification& GetThreadEndedList()
{
	return Lists().lists[1];
}

CoreNotification& GetMainThreadSleepingList()
{
	return Lists().lists[2];
}

Bool AddClosureNotification(void (*function)(void* data), void* data)
{
	void* block = systemMethodTable.Alloc(sizeof(ClosureJob), TARVO_SOURCE_LOCATION);
	if (!block)
		return false;
	auto* closure = new (block) ClosureJob{{nullptr, &closureOperations, {nullptr}}, function, data};
	// This reference holds the closure while it is being added; it is dropped below whether or not
	// the list took it.
	AddReference(closure);
	const Bool added = GetThreadEndedList().AddDirectObserver(&closure->base);
	ReleaseJobReference(&closure->base);
	return added;
}

void EmptyNotificationLists()
{
	for (CoreNotification& list : Lists().lists)
	{
		list.lock.Lock();
		list.Destroy();
		// The list is pending again with a zero result, which undoes an earlier finish of the
		// thread-ended list at shutdown.
		list.pendingCount.store(1);
		list.result.store(0);
		list.lock.Unlock();
	}
}

void CheckCoreJobPool(CoreJobPool& pool)
{
	pool.ForEachRecord([](CoreJob* record) {
		// An emptied list keeps its array for the record's next job.
		if (record->notification.count == 0)
		{
			record->notification.Destroy();
			return;
		}
		std::printf("The JobInterface %p (CoreJob %p) still has observers. There probably is a circular reference.\n",
			static_cast<void*>(record->job), static_cast<void*>(record));
		record->Reset();
	});
	std::fflush(stdout);
	pool.Destroy();
}

} // namespace tarvo
