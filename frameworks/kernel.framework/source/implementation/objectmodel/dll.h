// "tarvo.DllInterface#1": shared libraries loaded through the dynamic loader.
// A DllObject is a counted record of one loaded library; every library that
// LoadDll loads is remembered, without a reference, in load order.
#pragma once

#include <atomic>

#include "implementation/errors/kernelerror.h"
#include "implementation/objectmodel/moduleurl.h"

namespace tarvo
{

class DllObject
{
public:
	std::atomic<Int> _references;
	// Null once unloaded.
	void* _handle;
	ModuleUrl _url;
};

// Called by GetLoadedDlls with a live library; a non-zero result ends the walk.
using DllCaller = Int (*)(DllObject* library, void* context);

// DllImpl's operations in the slot order of "tarvo.DllInterface#1", on the
// kernel's Url and error records; an operation that fails fills error (when
// given) and gives its null or false result.
struct DllOperations
{
	void (*Free)(DllObject* library);
	DllObject* (*LoadDll)(const ModuleUrl& url, Bool flag, KernelError* error);
	Bool (*NotImplementedQuery)(KernelError* error);
	Bool (*NotImplementedOperationA)(KernelError* error);
	Bool (*NotImplementedOperationB)(KernelError* error);
	Int (*GetLoadedDlls)(DllCaller caller, void* context);
	Bool (*Unload)(DllObject* library, KernelError* error);
	Int (*GetNullHandle)(UInt* handle);
	void* (*FindSymbol)(const DllObject* library, const char* name, KernelError* error);
	Int (*NoOperation)(DllObject* library);
	const ModuleUrl* (*GetUrl)(const DllObject* library);
};

// DllImpl, the implementation on the dynamic loader.
extern const DllOperations dllImpl;

// LoadDll whose I/O messages leave out the Url's text, for callers whose
// errors carry the Url themselves.
DllObject* LoadDllAt(const ModuleUrl& url, KernelError* error);

// A new reference; the last release calls Free and frees the record.
void AddDllReference(DllObject* library);
void ReleaseDll(DllObject* library);

// The load-order list, emptied (the initialisation entry's end, and exit).
void ClearLoadedDllList();

namespace internal
{
// The dynamic loader; tests replace it to count calls or make closing fail.
struct DynamicLoader
{
	void* (*open)(const char* path, int mode);
	void* (*symbol)(void* handle, const char* name);
	int (*close)(void* handle);
	char* (*error)();
};
extern DynamicLoader dynamicLoader;
} // namespace internal

} // namespace tarvo
