/*
 * Loads module libraries and keeps them in a circular list, oldest first, until they are unloaded.
 * LoadModuleLibrary appends an entry that owns one library reference and hands out a handle into
 * it, from which DllGetModuleList gets back to the entry. UnloadModuleLibraries empties the list
 * from the tail, so that the last library loaded goes first. The list has no lock of its own, so
 * callers must not change it concurrently.
 */
#include <cstdlib>

#include "implementation/kernelmodule.h"
#include "implementation/moduledll.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

struct ModuleLibraryEntry
{
	ModuleLibraryEntry* _next;
	ModuleLibraryEntry* _previous;
	// Its address is the handle given to callers, so the entry must stay in place while the handle
	// is in use.
	DllObject* _library;
	ModuleEntity* _modules;
};

// The circular list's head; only its links are used.
constinit ModuleLibraryEntry libraries{&libraries, &libraries, nullptr, nullptr};

ModuleLibraryEntry* Head()
{
	return &libraries;
}

Bool IsEmpty()
{
	return libraries._next == &libraries;
}

void Unlink(ModuleLibraryEntry* entry)
{
	entry->_previous->_next = entry->_next;
	entry->_next->_previous = entry->_previous;
}

// Process exit: what the kernel end left is released, last first.
struct LibrariesAtExit
{
	// Gives up references and memory without calling Unload; after UnloadModuleLibraries the list
	// is empty and nothing is left to do.
	~LibrariesAtExit()
	{
		while (!IsEmpty())
		{
			ModuleLibraryEntry* entry = libraries._previous;
			Unlink(entry);
			ReleaseDll(entry->_library);
			free(entry);
		}
	}
} librariesAtExit;

} // namespace

ModuleLibraryHandle LoadModuleLibrary(const ModuleUrl& url, KernelError* error)
{
	DllObject* library = dllImpl.LoadDll(url, true, error);
	if (!library)
		return nullptr;
	KernelError symbolError;
	// The symbol is a variable holding a ModuleEntity pointer, so the lookup yields that
	// variable's address.
	auto* modules = static_cast<ModuleEntity**>(dllImpl.FindSymbol(library, "g_privateModules", &symbolError));
	if (!modules)
	{
		char text[URL_TEXT_CAPACITY];
		url.GetText(text, URL_TEXT_CAPACITY);
		error->Set(KERNELERROR::IO, "Could not find symbol g_privateModules in dll. (%s)", text);
		ReleaseDll(library);
		return nullptr;
	}
	auto* entry = static_cast<ModuleLibraryEntry*>(calloc(1, sizeof(ModuleLibraryEntry)));
	if (!entry)
	{
		error->Set(KERNELERROR::OUT_OF_MEMORY);
		ReleaseDll(library);
		return nullptr;
	}
	// Inserts before the head, which is the tail of the circle: loading A and then B gives head,
	// A, B.
	entry->_next = Head();
	entry->_previous = libraries._previous;
	libraries._previous->_next = entry;
	libraries._previous = entry;
	// The entry takes the load's reference.
	entry->_library = library;
	// Read once at load: a later change of the library's variable does not reach the entry.
	entry->_modules = *modules;
	dllImpl.NoOperation(library);
	return &entry->_library;
}

// The handle points at the entry's _library field, so stepping back by that field's offset gives
// the entry. A handle is invalid once UnloadModuleLibraries has freed its entry.
Bool DllGetModuleList(ModuleLibraryHandle handle, ModuleEntity** modules, KernelError* error)
{
	if (!handle)
	{
		error->Set(KERNELERROR::ILLEGAL_ARGUMENT, "Invalid handle.");
		return false;
	}
	*modules = reinterpret_cast<const ModuleLibraryEntry*>(reinterpret_cast<const char*>(handle) - offsetof(ModuleLibraryEntry, _library))
				   ->_modules;
	return true;
}

Bool UnloadModuleLibraries(KernelError* error)
{
	// Failures are collected rather than returned at once, so one library that will not unload
	// does not keep the others loaded.
	KernelError failures;
	while (!IsEmpty())
	{
		ModuleLibraryEntry* entry = libraries._previous;
		if (entry->_library)
		{
			KernelError failure;
			if (dllImpl.Unload(entry->_library, &failure))
			{
				ReleaseDll(entry->_library);
				entry->_library = nullptr;
				entry->_modules = nullptr;
			}
			else
				failures.Aggregate(failure);
		}
		else
		{
			KernelError missing;
			missing.Set(KERNELERROR::NULLPTR);
			failures.Aggregate(missing);
		}
		Unlink(entry);
		// Null after a successful unload; after a failed one this drops the reference the entry
		// still holds.
		ReleaseDll(entry->_library);
		free(entry);
	}
	if (failures._count == 0)
		return true;
	*error = failures;
	return false;
}

Int GetModuleLibraryCount()
{
	Int count = 0;
	for (ModuleLibraryEntry* entry = libraries._next; entry != Head(); entry = entry->_next)
		++count;
	return count;
}

} // namespace tarvo
