// The allocation front end: the slots through which every block of the
// program is allocated, resized and freed.
#include <atomic>

#include "implementation/host/memorynotificationentry.h"
#include "implementation/host/systemfunctions.h"
#include "implementation/host/systemservicehooks.h"
#include "memory/allocationentry.h"
#include "memory/exitmark.h"
#include "memory/memoryglobals.h"
#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/weakrefservices.h"

namespace tarvo
{

namespace
{

std::atomic<Bool> observerListsCleared{false};

// True when the block may go: it has no weak references, or they were cleared.
Bool ClearWeakReferencesOf(const void* block)
{
	if (!HasWeakReferences(block))
		return true;
	return !weakRefServicesTable.ClearWeakReferences || weakRefServicesTable.ClearWeakReferences(block);
}

} // namespace

namespace System
{

void* Alloc(Int size, const SourceLocation* location)
{
	return AllocateBlock(size, false, location);
}

void* AllocClear(Int size, const SourceLocation* location)
{
	return AllocateBlock(size, true, location);
}

void* Realloc(void* block, Int size, const SourceLocation* location)
{
	if (block)
	{
		const UInt count = CountedBlockHeader::Of(block)->Count().load();
		// Moving the block would leave every other holder with freed memory.
		if (count >= 2 * CountedBlockHeader::COUNT_STEP)
		{
			ReportStop("Stop: Having more than one strong reference to a block which is going to be reallocated is unsafe.", __LINE__, TARVO_UNIT_PATH);
			return nullptr;
		}
		if (count != 0 && !ClearWeakReferencesOf(block))
		{
			ReportStop("Stop: You cannot take ownership of a block which is going to be reallocated.", __LINE__, TARVO_UNIT_PATH);
			return nullptr;
		}
	}
	return CurrentThreadAllocator()->Realloc(block, size, location);
}

// Once an exit without the kernel's end is under way, other threads may still
// use what the exit handlers release: it goes with the process.
void Free(void* block)
{
	if (!block || IsExitWithoutEnd() || !ClearWeakReferencesOf(block))
		return;
	FreeBlock(block);
}

Int GetBlockSize(const void* block)
{
	return CurrentThreadAllocator()->GetBlockSize(block);
}

Int QueryMemory(Int kind, Int* second, Int* available)
{
	if (available)
		*available = GetAvailableMemory().available;
	switch (kind)
	{
		case -1:
			return 0;
		case 3:
			return EnterNullAllocatorScope();
		case 4:
			return LeaveNullAllocatorScope();
		case 2:
			CheckDebugAllocatorLeaks();
			break;
		default:
			break;
	}
	UInt reserved = 0;
	const UInt used = GetMemoryUsage(kind == 1 ? 1 : 0, &reserved);
	if (second)
		*second = Int(reserved);
	return Int(used);
}

Bool AddMemoryObserver(Int list, void* delegate)
{
	if (list < 0 || list > 2)
		return false;
	MemoryNotificationEntry* entry = CreateMemoryNotificationEntry(static_cast<DelegateBase*>(delegate));
	if (!entry)
		return false;
	if (!tarvo::AddMemoryObserver(list, &entry->_observer))
	{
		ReleaseMemoryNotificationEntry(entry);
		return false;
	}
	return true;
}

MemoryCounter* SetMemoryThreshold(Int level)
{
	return SetMemoryLimit(level);
}

Bool UnregisterModuleChain(ModuleEntity* chain)
{
	if (!observerListsCleared.exchange(true))
		ClearMemoryObserverLists();
	if (!chain)
		return false;
	return systemServiceHooks.UnregisterModuleChain(chain);
}

Int FreeObject(void* object, void (*destructor)(void* object))
{
	if (IsExitWithoutEnd() || !ClearWeakReferencesOf(object))
		return 0;
	destructor(object);
	FreeBlock(object);
	return 0;
}

} // namespace System

} // namespace tarvo
