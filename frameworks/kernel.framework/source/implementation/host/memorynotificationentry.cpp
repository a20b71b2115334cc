/*
 * Wraps a moved-in delegate in a record that can sit in a memory observer list. The list sees only
 * the observer, whose callbacks cast back to the entry; notify then reaches the delegate through
 * the entry's operations table. Creation moves the delegate in only once the block exists, and
 * release returns that block last.
 */
#include "implementation/host/memorynotificationentry.h"

#include <new>
#include <utility>

#include "tarvo/system.h"

namespace tarvo
{

namespace
{

// Where the core's notification header makes these entries.
constexpr SourceLocation ENTRY_LOCATION{"tarvo/corenotification.h", 332, nullptr};

using DelegateInvoke = void (*)(void* data);

void DestroyDelegate(MemoryNotificationEntry* entry)
{
	entry->_delegate.Destroy();
}

Int RunDelegate(MemoryNotificationEntry* entry)
{
	// A null function word means there is nothing to call, and the result is still 0.
	if (auto invoke = reinterpret_cast<DelegateInvoke>(entry->_delegate._payload[1]))
		invoke(entry->_delegate._payload[0]);
	return 0;
}

const char* NameJob(const void* argument)
{
	return argument ? nullptr : "WrapDelegateAsJob";
}

void NotifyEntry(MemoryObserver* observer, Int /*value*/)
{
	// The cast relies on _observer being the entry's first member.
	auto* entry = reinterpret_cast<MemoryNotificationEntry*>(observer);
	entry->_operations->run(entry);
}

void ReleaseEntry(MemoryObserver* observer)
{
	ReleaseMemoryNotificationEntry(reinterpret_cast<MemoryNotificationEntry*>(observer));
}

} // namespace

MemoryNotificationEntry* CreateMemoryNotificationEntry(DelegateBase* source)
{
	void* block = systemMethodTable.Alloc(sizeof(MemoryNotificationEntry), &ENTRY_LOCATION);
	if (!block)
		return nullptr;
	auto* entry = static_cast<MemoryNotificationEntry*>(block);
	entry->_observer.notify = &NotifyEntry;
	entry->_observer.release = &ReleaseEntry;
	entry->_jobOperations = {&DestroyDelegate, &RunDelegate, &NameJob};
	// This points into the entry itself, so a bytewise copy would still use the old block's table.
	entry->_operations = &entry->_jobOperations;
	new (&entry->_delegate) DelegateBase(std::move(*source));
	return entry;
}

void ReleaseMemoryNotificationEntry(MemoryNotificationEntry* entry)
{
	entry->_operations->destroy(entry);
	entry->_delegate.~DelegateBase();
	systemMethodTable.Free(entry);
}

} // namespace tarvo
