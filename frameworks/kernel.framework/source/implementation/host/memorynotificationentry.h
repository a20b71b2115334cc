// The record that System::AddMemoryObserver puts into a memory notification
// list: a job that runs a delegate, owned by the list.
#pragma once

#include "memory/memorynotification.h"
#include "tarvo/delegatebase.h"

namespace tarvo
{

struct MemoryNotificationEntry;

struct MemoryJobOperations
{
	// Destroys the delegate and clears its words.
	void (*destroy)(MemoryNotificationEntry* entry);
	// Calls the delegate with its data word; always 0.
	Int (*run)(MemoryNotificationEntry* entry);
	// "WrapDelegateAsJob" for a null argument, else null.
	const char* (*name)(const void* argument);
};

struct MemoryNotificationEntry
{
	// The list's view of the entry: notify runs the job, release destroys the
	// delegate and frees the entry.
	MemoryObserver _observer;
	const MemoryJobOperations* _operations;
	MemoryJobOperations _jobOperations;
	DelegateBase _delegate;
};

static_assert(sizeof(MemoryNotificationEntry) == 112);

// A new entry holding the delegate moved out of `source`, made through the
// system table at the core's notification location; null (and `source`
// untouched) when there is no memory.
MemoryNotificationEntry* CreateMemoryNotificationEntry(DelegateBase* source);
// Destroys the delegate and frees the entry.
void ReleaseMemoryNotificationEntry(MemoryNotificationEntry* entry);

} // namespace tarvo
