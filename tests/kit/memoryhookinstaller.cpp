/*
 * Supplies functions for slots of systemMethodTable and puts them in place for the lifetime of an
 * installer. The constructor copies the whole table before it overwrites a slot, and the
 * destructor writes that copy back, so nested installers must go in the reverse order of their
 * making.
 */
#include "tarvo/testkit/memoryhookinstaller.h"

#include <atomic>

#include "memory/memoryglobals.h"

namespace tarvo::testkit
{

namespace
{

std::atomic<Bool> observerListsCleared{false};

void* Alloc(Int size, const SourceLocation* location)
{
	return CurrentThreadAllocator()->Alloc(size, false, location);
}

void* AllocClear(Int size, const SourceLocation* location)
{
	return CurrentThreadAllocator()->Alloc(size, true, location);
}

void* Realloc(void* block, Int size, const SourceLocation* location)
{
	return CurrentThreadAllocator()->Realloc(block, size, location);
}

void Free(void* block)
{
	// Freeing null does nothing, and the global allocator is not asked.
	if (block)
		GetGlobalAllocator()->Free(block);
}

Int GetBlockSize(const void* block)
{
	return CurrentThreadAllocator()->GetBlockSize(block);
}

// The end of the object model empties the memory observer lists, once.
Bool EndObjectModel(ModuleEntity* /*chain*/)
{
	// The exchange lets just one caller see false, even when several race; the flag belongs to the
	// process, so a new installer does not reset it.
	if (!observerListsCleared.exchange(true))
		ClearMemoryObserverLists();
	return true;
}

} // namespace

MemoryHookInstaller::MemoryHookInstaller() : _saved(systemMethodTable)
{
	systemMethodTable.Alloc = &Alloc;
	systemMethodTable.AllocClear = &AllocClear;
	systemMethodTable.Realloc = &Realloc;
	systemMethodTable.Free = &Free;
	systemMethodTable.GetBlockSize = &GetBlockSize;
	systemMethodTable.QueryMemory = &QueryMemory;
	systemMethodTable.AddMemoryObserver = &AddMemoryObserverOfType;
	systemMethodTable.SetMemoryThreshold = &SetMemoryLimit;
	systemMethodTable.UnregisterModuleChain = &EndObjectModel;
}

MemoryHookInstaller::~MemoryHookInstaller()
{
	systemMethodTable = _saved;
}

} // namespace tarvo::testkit
