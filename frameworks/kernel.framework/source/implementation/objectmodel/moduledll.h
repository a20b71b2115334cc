// Module libraries: shared libraries found by the module search, each kept
// loaded with its module list until the kernel end unloads them all, last
// loaded first.
#pragma once

#include "implementation/objectmodel/dll.h"
#include "tarvo/entity.h"

namespace tarvo
{

// The address of a library's entry; null for none.
using ModuleLibraryHandle = DllObject* const*;

// Loads the library and reads its "g_privateModules" word; null and the error
// when it cannot be loaded or lacks the symbol (it is unloaded again then).
ModuleLibraryHandle LoadModuleLibrary(const ModuleUrl& url, KernelError* error);
// The head of the library's module list; false with "Invalid handle." for null.
Bool DllGetModuleList(ModuleLibraryHandle handle, ModuleEntity** modules, KernelError* error);
// Unloads every library, last loaded first, and frees every entry; false with
// an aggregated error holding each failure.
Bool UnloadModuleLibraries(KernelError* error);

// The number of entries (loaded module libraries).
Int GetModuleLibraryCount();

} // namespace tarvo
