/*
 * Ties a thread record to an OS thread through one pthread key, made on the first bind; when that
 * OS thread exits, the key's destructor announces the end and releases the record. keyState lets
 * concurrent first binds agree on one key. Deleting the key sets the state back, so a later bind
 * makes a new one.
 */
#include "thread/foreignthread.h"

#include <pthread.h>

#include <atomic>

#include "tarvo/cpuyield.h"
#include "thread/threadnotifications.h"
#include "thread/threadsystem.h"

namespace tarvo
{

namespace
{

constexpr Int32 KEY_NONE = 0;
constexpr Int32 KEY_CREATING = 1;
constexpr Int32 KEY_CREATED = 2;

std::atomic<Int32> keyState{KEY_NONE};
pthread_key_t foreignKey;

Bool MakeKey()
{
	CpuYield backOff;
	for (;;)
	{
		Int32 state = keyState.load();
		if (state == KEY_CREATED)
			return true;
		if (state == KEY_NONE && keyState.compare_exchange_strong(state, KEY_CREATING))
		{
			const Bool made = pthread_key_create(&foreignKey, &DestroyForeignCoreThread) == 0;
			// After a failure the state goes back too, so that waiting callers try for themselves
			// instead of spinning on.
			keyState.store(made ? KEY_CREATED : KEY_NONE);
			return made;
		}
		backOff.Step();
	}
}

} // namespace

Bool BindForeignCoreThread(CoreThread* thread)
{
	return MakeKey() && pthread_setspecific(foreignKey, thread) == 0;
}

void DestroyForeignCoreThread(void* record)
{
	if (!record)
		return;
	auto* thread = static_cast<CoreThread*>(record);
	FinishJobState(&GetThreadEndedList(), 1);
	// Taken off the record while that still exists, freed after its release.
	CoreJob* ownJob = thread->currentJob.exchange(nullptr);
	// The OS thread is ending: the record no longer has one.
	thread->osThread.store(0);
	SetCurrentCoreThread(nullptr);
	ReleaseCoreThread(thread);
	if (ownJob)
		FreeOwnJob(ownJob);
}

void DeleteForeignThreadKey()
{
	Int32 expected = KEY_CREATED;
	if (keyState.compare_exchange_strong(expected, KEY_NONE))
		pthread_key_delete(foreignKey);
}

} // namespace tarvo
