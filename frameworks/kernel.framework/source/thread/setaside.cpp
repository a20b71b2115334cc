/*
 * Parks jobs of a registered key on a stack of that key and later feeds them back to the thread's
 * inbox. A stack moves between the record pool, registeredGroups while its key collects jobs, and
 * setAsideGroups while leftovers drain. RegisterSetAsideKey prefers a stack of the same key that
 * is still draining to a pool record, HandBackSetAsideKey moves it on, and TakeSetAsideJob empties
 * it. The two lists are changed without a lock, so one thread at a time may use them.
 */
#include "thread/setaside.h"

#include "tarvo/cpuyield.h"
#include "tarvo/system.h"
#include "thread/corejob.h"

namespace tarvo
{

namespace
{

constexpr Int MOVES_PER_CALL = 16;

// A full list triples and is rounded up to a multiple of 16: 0 gives 1 and then 16, while 16 gives
// 48.
Int GrownCapacity(Int count, Int capacity)
{
	Int grown = (count + capacity) * 3 / 2;
	if (grown < count + 1)
		grown = count + 1;
	return (grown + 15) & ~Int(15);
}

Bool Append(GroupStackList& list, GroupStack* stack)
{
	if (list.count == list.capacity)
	{
		const Int grown = GrownCapacity(list.count, list.capacity);
		auto* moved = static_cast<GroupStack**>(systemMethodTable.Realloc(list.items, grown * Int(sizeof(GroupStack*)), TARVO_SOURCE_LOCATION));
		if (!moved)
			return false;
		list.items = moved;
		list.capacity = grown;
	}
	list.items[list.count++] = stack;
	return true;
}

// Searches from the end, so when a key is registered twice the newest registration parks the jobs
// and is handed back first.
Int Find(const GroupStackList& list, const void* key)
{
	for (Int i = list.count; i-- > 0;)
		if (list.items[i]->key == key)
			return i;
	return -1;
}

GroupStack* RemoveAt(GroupStackList& list, Int index)
{
	GroupStack* stack = list.items[index];
	for (Int i = index + 1; i < list.count; ++i)
		list.items[i - 1] = list.items[i];
	--list.count;
	return stack;
}

Bool Push(GroupStack* stack, CoreJob* job)
{
	if (stack->count == stack->capacity)
	{
		const Int grown = GrownCapacity(stack->count, stack->capacity);
		auto* moved = static_cast<CoreJob**>(systemMethodTable.Realloc(stack->jobs, grown * Int(sizeof(CoreJob*)), TARVO_SOURCE_LOCATION));
		if (!moved)
			return false;
		stack->jobs = moved;
		stack->capacity = grown;
	}
	stack->jobs[stack->count++] = job;
	return true;
}

// The jobs array and its capacity stay with the record, so its next user can push without
// allocating.
void ReturnRecord(CoreThread* thread, GroupStack* stack)
{
	stack->key = nullptr;
	stack->count = 0;
	while (!thread->groupStackPool.Release(stack))
		internal::cpuPause(8);
}

} // namespace

Bool RegisterSetAsideKey(CoreThread* thread, const void* key)
{
	const Int waiting = Find(thread->setAsideGroups, key);
	GroupStack* stack = nullptr;
	if (waiting >= 0)
		stack = RemoveAt(thread->setAsideGroups, waiting);
	else
	{
		CpuYield backOff;
		while (!(stack = thread->groupStackPool.Acquire()))
			backOff.Step();
		stack->key = key;
		stack->count = 0;
	}
	if (Append(thread->registeredGroups, stack))
		return true;
	// Not registered: its parked jobs go back to be drained as before.
	if (stack->count > 0 && Append(thread->setAsideGroups, stack))
		return false;
	// Only an empty pool record gets here: a stack taken from the draining list left a free slot
	// there, so putting it back needs no growth.
	ReturnRecord(thread, stack);
	return false;
}

void HandBackSetAsideKey(CoreThread* thread, const void* key)
{
	const Int index = Find(thread->registeredGroups, key);
	if (index < 0)
		return;
	GroupStack* stack = RemoveAt(thread->registeredGroups, index);
	for (Int moved = 0; moved < MOVES_PER_CALL && stack->count > 0; ++moved)
	{
		// The count drops only after the inbox took the job, so a refused job stays parked.
		if (!thread->inbox.Enqueue(stack->jobs[stack->count - 1]))
			break;
		--stack->count;
	}
	if (stack->count > 0 && Append(thread->setAsideGroups, stack))
		return;
	while (stack->count > 0)
	{
		// The list cannot grow: every parked job goes back to the inbox.
		if (thread->inbox.Enqueue(stack->jobs[stack->count - 1]))
			--stack->count;
		else
			internal::cpuPause(8);
	}
	ReturnRecord(thread, stack);
}

Bool ParkIfRegistered(CoreThread* thread, CoreJob* job)
{
	if (thread->registeredGroups.count == 0)
		return false;
	const Int index = Find(thread->registeredGroups, GroupOrType(job));
	return index >= 0 && Push(thread->registeredGroups.items[index], job);
}

CoreJob* TakeSetAsideJob(CoreThread* thread)
{
	GroupStackList& list = thread->setAsideGroups;
	for (Int moves = 0; moves < MOVES_PER_CALL && list.count > 0; ++moves)
	{
		// Stacks enter this list only with jobs on them and leave when used up, so the top one has
		// a job to take.
		GroupStack* stack = list.items[list.count - 1];
		CoreJob* job = stack->jobs[--stack->count];
		const Bool usedUp = stack->count == 0;
		if (usedUp)
		{
			--list.count;
			ReturnRecord(thread, stack);
		}
		if (!thread->IsOwnQueueEmpty() || (usedUp && list.count == 0))
			return job;
		// Moved where other threads can steal it; draining goes on.
		if (!thread->inbox.Enqueue(job))
			return job;
	}
	return nullptr;
}

} // namespace tarvo
