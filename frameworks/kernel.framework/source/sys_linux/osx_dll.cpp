// DllImpl on dlopen: libraries are opened with immediate binding and local
// symbols, so each keeps to its own copy of the core.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "implementation/objectmodel/dll.h"
#include "implementation/growablearray.h"
#include "implementation/kernelmodule.h"
#include "memory/exitmark.h"
#include "sys_linux/dllinterface.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/debugoutput.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace internal
{
DynamicLoader dynamicLoader{&dlopen, &dlsym, &dlclose, &dlerror};
} // namespace internal

namespace
{

using internal::dynamicLoader;

// Weak entries: a library's slot is cleared when the library dies.
struct LoadedDllList
{
	// Forgotten libraries leave null entries that are not reused, so _count is the number of
	// slots, not of living libraries.
	DllObject** _entries = nullptr;
	Int _count = 0;
	Int _capacity = 0;

	~LoadedDllList() { Clear(); }

	Bool Append(DllObject* library)
	{
		if (!GrowForOneMore(_entries, _count, _capacity))
			return false;
		_entries[_count++] = library;
		return true;
	}

	// The slot is emptied rather than closed up, so the index of a GetLoadedDlls loop stays right
	// when a library dies during the walk.
	void Forget(const DllObject* library)
	{
		for (Int index = 0; index < _count; ++index)
			if (_entries[index] == library)
				_entries[index] = nullptr;
	}

	// Frees just the array: the libraries stay open and keep their references. Resetting the
	// fields lets this run again from the destructor, and Append can start anew afterwards.
	void Clear()
	{
		free(_entries);
		_entries = nullptr;
		_count = _capacity = 0;
	}
};

LoadedDllList loadedDlls;

// dlerror forgets its message once read, so call this once per failure and before another loader
// call. The result is never null and can go straight to %s.
const char* LoaderText()
{
	const char* text = dynamicLoader.error();
	return text ? text : "";
}

void UrlText(const ModuleUrl& url, char (&text)[URL_TEXT_CAPACITY])
{
	url.GetText(text, URL_TEXT_CAPACITY);
}

// Closes the handle but leaves the object and its list slot alive for whoever still holds
// references. A second call finds no handle and fails with NULLPTR. After a failed close the
// handle stays set, so Free tries again.
Bool Unload(DllObject* library, KernelError* error)
{
	if (!library || !library->_handle)
	{
		if (error)
			error->Set(KERNELERROR::NULLPTR);
		return false;
	}
	if (dynamicLoader.close(library->_handle) != 0)
	{
		if (error)
			error->Set(KERNELERROR::UNKNOWN, "Error closing dll. Error code: %s", LoaderText());
		return false;
	}
	library->_handle = nullptr;
	return true;
}

// Does not free the object's memory; ReleaseDll does that right after. Forget has to run before
// then, or the list would keep a dangling pointer.
void Free(DllObject* library)
{
	if (library->_handle)
	{
		KernelError error;
		if (!Unload(library, &error))
		{
			char message[KernelError::MESSAGE_CAPACITY + 32];
			snprintf(message, sizeof(message), "Unload Dll failed: %s", error.GetText());
			ReportStop(message, __LINE__, __FILE__);
		}
	}
	loadedDlls.Forget(library);
}

// Returns a library with one reference, which the caller owns, or null with the error set. The
// error pointer must not be null here, unlike in Unload.
DllObject* Open(const ModuleUrl& url, const char* urlText, KernelError* error)
{
	char message[KernelError::MESSAGE_CAPACITY];
	if (!url.IsFile())
	{
		error->SetWithUrl(KERNELERROR::IO, "Url is not URLSCHEME_FILESYSTEM.", urlText);
		return nullptr;
	}
	// An empty name would open the program itself.
	if (url._path[0] == 0)
	{
		error->SetWithUrl(KERNELERROR::IO, "Could not load dll. Error code: empty path.", urlText);
		return nullptr;
	}
	auto* library = static_cast<DllObject*>(calloc(1, sizeof(DllObject)));
	if (!library)
	{
		error->Set(KERNELERROR::OUT_OF_MEMORY);
		return nullptr;
	}
	// This one reference is the caller's. The list entry is not counted, so the last ReleaseDll
	// closes the library even though it is listed.
	library->_references.store(1, std::memory_order_relaxed);
	library->_url = url;
	// RTLD_NOW makes an unresolved function fail here, where it can be reported, and not at its
	// first call.
	library->_handle = dynamicLoader.open(url._path, RTLD_NOW | RTLD_LOCAL);
	if (!library->_handle)
	{
		snprintf(message, sizeof(message), "Could not load dll. Error code: %s.", LoaderText());
		error->SetWithUrl(KERNELERROR::IO, message, urlText);
		free(library);
		return nullptr;
	}
	// The library's exit handlers, registered as it loaded, come after the mark.
	WatchForExit();
	if (!loadedDlls.Append(library))
	{
		error->Set(KERNELERROR::OUT_OF_MEMORY);
		// Drops the count from 1 to 0, which closes the handle and frees the object. Forget finds
		// no entry, as Append failed.
		ReleaseDll(library);
		return nullptr;
	}
	return library;
}

DllObject* LoadDll(const ModuleUrl& url, Bool /*flag*/, KernelError* error)
{
	char text[URL_TEXT_CAPACITY];
	UrlText(url, text);
	return Open(url, text, error);
}

Bool NotImplemented(KernelError* error)
{
	error->Set(KERNELERROR::FUNCTION_NOT_IMPLEMENTED);
	return false;
}

// Visits the living libraries in load order and stops at the first result other than 0, which it
// returns. The count and entries are read anew in each round, so a library loaded by the caller
// function is visited too.
Int GetLoadedDlls(DllCaller caller, void* context)
{
	for (Int index = 0; index < loadedDlls._count; ++index)
	{
		DllObject* library = loadedDlls._entries[index];
		if (!library)
			continue;
		// The extra reference keeps the library alive while the caller function runs, even if that
		// function gives up the last other one.
		AddDllReference(library);
		const Int result = caller(library, context);
		ReleaseDll(library);
		if (result != 0)
			return result;
	}
	return 0;
}

Int GetNullHandle(UInt* handle)
{
	*handle = 0;
	return 0;
}

void* FindSymbol(const DllObject* library, const char* name, KernelError* error)
{
	if (!library || !library->_handle)
	{
		error->Set(KERNELERROR::ILLEGAL_STATE);
		return nullptr;
	}
	// A null name would look the handle itself up.
	if (!name || !name[0])
	{
		error->Set(KERNELERROR::ILLEGAL_ARGUMENT, "symbol '%s' is missing. error: %s", "", "empty name");
		return nullptr;
	}
	// Discards an older loader message, so that LoaderText below can only tell of this lookup.
	dynamicLoader.error();
	void* address = dynamicLoader.symbol(library->_handle, name);
	// A symbol whose address is null counts as missing too.
	if (!address)
	{
		error->Set(KERNELERROR::ILLEGAL_ARGUMENT, "symbol '%s' is missing. error: %s", name, LoaderText());
		return nullptr;
	}
	return address;
}

Int NoOperation(DllObject* /*library*/)
{
	return 0;
}

const ModuleUrl* GetUrl(const DllObject* library)
{
	return &library->_url;
}

} // namespace

// The entries are positional: their order must follow the members of DllOperations.
const DllOperations dllImpl{&Free, &LoadDll, &NotImplemented, &NotImplemented, &NotImplemented, &GetLoadedDlls, &Unload,
	&GetNullHandle, &FindSymbol, &NoOperation, &GetUrl};

namespace
{

InitializationEntity dllInitialization{};

// DllImpl as the implementation of "tarvo.DllInterface#1": its function slots
// lie right before its record; the state follows.
struct DllImplementation
{
	// Keep this member directly before _record, with nothing between them.
	DllInterfaceTable _slots;
	InterfaceImplementation _record;
	const char* _stateId;
	UInt _stateWord;
};

// One slot per method hash and no padding, so the hash count can serve as _slotCount for the table
// read as a plain MethodSlot array.
static_assert(sizeof(DllInterfaceTable) == std::size(dllInterfaceMethodHashes) * sizeof(MethodSlot));

constinit DllImplementation dllImplementation{{}, {}, "uninitialized", 0};

InterfaceStart StartDllImpl(InterfaceImplementation* /*implementation*/)
{
	dllImplementation._stateWord = 0;
	return {nullptr, nullptr};
}

void StopDllImpl(InterfaceImplementation* /*implementation*/) {}

// Runs during the unit's static initialization. The slots and the record's fields are filled
// before DefineEntity receives the record, so it is never registered half set.
const bool registered = [] {
	DefineInitialization(&dllInitialization, TARVO_UNIT_PATH, nullptr, &ClearLoadedDllList, &PRIVATE_TARVO_UNIT);
	FillDllInterfaceTable(dllImplementation._slots);
	InterfaceImplementation& record = dllImplementation._record;
	record._configurationKey = "tarvo.DllInterface";
	record._implementationName = "DllImpl";
	record._functions = reinterpret_cast<MethodSlot*>(&dllImplementation._slots);
	record._methodHashes = dllInterfaceMethodHashes;
	record._slotCount = Int(std::size(dllInterfaceMethodHashes));
	record._start = &StartDllImpl;
	record._stop = &StopDllImpl;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id("tarvo.DllInterface#1"), &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH, 0x300000);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit() { ReleaseEntityId(&dllImplementation._record); }
} releaseAtExit;

} // namespace

// Passes no Url text, so Open hands a null text to the error where LoadDll hands the rendered Url.
DllObject* LoadDllAt(const ModuleUrl& url, KernelError* error)
{
	return Open(url, nullptr, error);
}

// Relaxed order is enough, as the library must already be kept alive by an existing reference. The
// acquire-release decrement in ReleaseDll makes other threads' uses happen before the freeing.
void AddDllReference(DllObject* library)
{
	library->_references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseDll(DllObject* library)
{
	if (library && library->_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
	{
		Free(library);
		free(library);
	}
}

const InterfaceImplementation& GetDllImplementationRecord()
{
	return dllImplementation._record;
}

void ClearLoadedDllList()
{
	loadedDlls.Clear();
}

} // namespace tarvo
