// The module-library unit ("module_dll"): loading, listing and unloading the
// libraries that moduledll.h declares.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/moduledll.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/usedentities.h"
#include "memory/memoryglobals.h"
#include "sys_linux/dllinterface.h"
#include "tarvo/baseref.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/errorbase.h"
#include "tarvo/mac_strings.h"
#include "tarvo/string.h"
#include "tarvo/stringrecord.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The libraries load through "tarvo.DllInterface#1"; its errors are these.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.DllInterface#1", "tarvo/dll"},
	{false, "tarvo.AggregatedErrorObject", "tarvo/errorbase"},
	{false, "tarvo.NullptrErrorObject", "tarvo/errorbase"},
	{false, "tarvo.IoErrorObject", "tarvo/iostreams"},
	{false, "tarvo.IllegalArgumentErrorObject", "tarvo/errorbase"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
const bool usedEntitiesReferenced = ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);

struct ModuleLibraryEntry
{
	ModuleLibraryEntry* _next;
	ModuleLibraryEntry* _previous;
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

// Process exit: what the kernel end left is released, last first. After an
// exit without the kernel's end other threads may still run the libraries' code.
struct LibrariesAtExit
{
	~LibrariesAtExit()
	{
		if (IsMemoryStarted())
			return;
		while (!IsEmpty())
		{
			ModuleLibraryEntry* entry = libraries._previous;
			Unlink(entry);
			ReleaseDll(entry->_library);
			free(entry);
		}
	}
} librariesAtExit;

// The error object's message, else its text form; "" for no error.
void GetErrorText(ErrorMarker made, char* text, Int capacity)
{
	text[0] = 0;
	ErrorInterface* object = made ? *made : nullptr;
	if (!object)
		return;
	if (String* message = object->GetMessage())
	{
		if (char* bytes = ConvertStringToCFString(message))
		{
			snprintf(text, size_t(capacity), "%s", bytes);
			FreePlatformText(bytes);
		}
		ReleaseStringRef(message);
	}
	if (!text[0])
		systemServiceHooks.FormatErrorText(object, text, capacity);
}

// What "tarvo.DllInterface#1" answered, as the search prints it: the message
// followed by the library's Url when one is given.
void SetError(KernelError* error, KERNELERROR kind, ErrorMarker made, const char* urlText)
{
	char message[KernelError::MESSAGE_CAPACITY];
	GetErrorText(made, message, KernelError::MESSAGE_CAPACITY);
	// The loader's own errors name the Url already.
	error->SetWithUrl(kind, message, urlText && strstr(message, urlText) ? nullptr : urlText);
}

DllObject* LoadLibrary(const ModuleUrl& url, const char* urlText, KernelError* error)
{
	// The search's Urls are file Urls; another scheme has no framework Url here.
	if (!url.IsFile())
	{
		error->Set(KERNELERROR::IO, "Url is not URLSCHEME_FILESYSTEM. (%s)", urlText);
		return nullptr;
	}
	UrlObject* file = NewFileUrl(url._path);
	if (!file)
	{
		error->Set(KERNELERROR::OUT_OF_MEMORY);
		return nullptr;
	}
	const Result<DllObject*> loaded = dllInterfaceTable.LoadDll(file, true);
	ReleaseUrlRef(file);
	if (!loaded._value)
	{
		SetError(error, KERNELERROR::IO, loaded._error, urlText);
		return nullptr;
	}
	return loaded._value;
}

} // namespace

ModuleLibraryHandle LoadModuleLibrary(const ModuleUrl& url, KernelError* error)
{
	char text[URL_TEXT_CAPACITY];
	url.GetText(text, URL_TEXT_CAPACITY);
	DllObject* library = LoadLibrary(url, text, error);
	if (!library)
		return nullptr;
	char name[] = "g_privateModules";
	const CString symbol{name, Int(sizeof(name)), CString::BORROWED};
	auto* modules = static_cast<ModuleEntity**>(dllInterfaceTable.FindSymbol(library, &symbol)._value);
	if (!modules)
	{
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
	entry->_next = Head();
	entry->_previous = libraries._previous;
	libraries._previous->_next = entry;
	libraries._previous = entry;
	// The entry takes the load's reference.
	entry->_library = library;
	entry->_modules = *modules;
	dllInterfaceTable.NoOperation(library);
	return &entry->_library;
}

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
	KernelError failures;
	while (!IsEmpty())
	{
		ModuleLibraryEntry* entry = libraries._previous;
		if (entry->_library)
		{
			if (const ErrorMarker failed = dllInterfaceTable.Unload(entry->_library))
			{
				KernelError failure;
				SetError(&failure, KERNELERROR::UNKNOWN, failed, nullptr);
				failures.Aggregate(failure);
			}
			else
			{
				ReleaseDll(entry->_library);
				entry->_library = nullptr;
				entry->_modules = nullptr;
			}
		}
		else
		{
			KernelError missing;
			missing.Set(KERNELERROR::NULLPTR);
			failures.Aggregate(missing);
		}
		Unlink(entry);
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
