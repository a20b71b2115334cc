// Installs the kernel's allocators into the system table the way the host's
// front end routes them: Alloc, AllocClear, Realloc and the block size go to
// the calling thread's allocator, Free to the global allocator, and the
// memory query, observer, limit and object-model-end slots to the memory
// set-up. The previous table comes back when the installer goes.
#pragma once

#include "tarvo/system.h"

namespace tarvo::testkit
{

class MemoryHookInstaller
{
public:
	MemoryHookInstaller();
	~MemoryHookInstaller();
	MemoryHookInstaller(const MemoryHookInstaller&) = delete;
	MemoryHookInstaller& operator=(const MemoryHookInstaller&) = delete;

private:
	SystemMethodTable _saved;
};

} // namespace tarvo::testkit
