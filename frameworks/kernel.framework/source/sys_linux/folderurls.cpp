/*
 * Hands out the application's folders as Urls. Start folders come straight from the
 * ApplicationGlobals; the temporary, preferences and desktop folders are looked up on first
 * request and cached there under one lock; other kinds are asked of the system each time.
 * Configured paths are swapped into the same caches, so later requests find them filled and skip
 * the lookup. A Url returned from a cache or start folder carries its own reference, which the
 * caller must release.
 */
#include <cstring>
#include <utility>

#include "implementation/host/applicationglobals.h"
#include "sys_linux/bundlelocation.h"
#include "sys_linux/filebrowser.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/preferencesname.h"
#include "sys_linux/systemfolders.h"
#include "sys_linux/uuidtext.h"
#include "tarvo/basearray.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"
#include "tarvo/spinlock.h"

namespace tarvo
{

namespace
{

// One lock around the three caches, so that a first request on two threads
// neither leaks nor tears a Url.
constinit Spinlock folderCacheLock;

constexpr Int PREFERENCES_NAME_CAPACITY = PATH_CAPACITY;

Result<UrlObject*> NewReference(const Url& url)
{
	if (url)
		AddReference(url.Get());
	return {nullptr, url.Get()};
}

Bool IsFilled(const Url& url)
{
	// An empty Url counts as not filled, just like a null one, so the lookup runs for both.
	return url && !urlInterfaceTable.IsEmpty(url.Get());
}

// The name of the preferences folder: the startup folder's last name and the
// CRC-32C of its lower-cased system path.
Bool ComputePreferencesName(const Url& startup, char* name)
{
	String* path = nullptr;
	if (startup)
	{
		const Result<String*> systemPath = urlInterfaceTable.GetSystemPath(startup.Get());
		path = systemPath._error ? nullptr : systemPath._value;
	}
	String* lower = path ? stringInterfaceTable.ToLowerCopy(path) : nullptr;
	BaseArray<UInt32> codePoints;
	const Int length = lower ? stringInterfaceTable.GetLength(lower) : 0;
	// A missing path is no failure at this point, but a path whose lower-case copy could not be
	// made is.
	Bool complete = !path || lower;
	for (Int i = 0; complete && i < length; ++i)
		complete = codePoints.Append(UInt32(stringInterfaceTable.GetChar(lower, i))) != nullptr;
	// The text keeps the path's own case; only the hash uses the lowered copy. "/opt/App" and
	// "/opt/app" therefore hash alike.
	char* text = complete ? ConvertStringToCFString(path) : nullptr;
	complete = complete && text &&
		FormatPreferencesFolderName(text, HashPreferencesPath(codePoints.GetFirst(), codePoints.GetCount()), name, PREFERENCES_NAME_CAPACITY);
	FreePlatformText(text);
	if (lower)
		ReleaseStringRef(lower);
	if (path)
		ReleaseStringRef(path);
	return complete;
}

// The folder of a kind the system gives, as a new Url; the empty Url when
// there is none; an illegal-state error when the system cannot give it.
Result<UrlObject*> AskSystem(FOLDERKIND kind, const char* preferencesName)
{
	char path[PATH_CAPACITY];
	switch (FindSystemFolderPath(kind, preferencesName, path))
	{
	case FOLDERSTATUS::FOUND:
		if (UrlObject* url = MakeUrlOfSystemPath(path))
			return {nullptr, url};
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	case FOLDERSTATUS::NONE:
		return {nullptr, nullptr};
	default:
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), nullptr};
	}
}

Result<UrlObject*> GetCachedFolder(Url& cache, FOLDERKIND kind, const ApplicationGlobals& globals)
{
	// Held during the lookup as well, so a second thread waits and then finds the cache filled
	// instead of making another Url.
	ScopedLock<Spinlock> guard(folderCacheLock);
	if (IsFilled(cache))
		return NewReference(cache);
	char name[PREFERENCES_NAME_CAPACITY] = "";
	if (kind == FOLDERKIND::PREFS && !ComputePreferencesName(globals._startup, name))
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	const Result<UrlObject*> asked = AskSystem(kind, name);
	// Neither an error nor a missing folder is cached, so the next request asks the system again.
	if (asked._error || !asked._value)
		return asked;
	// The old Url is given up first, because writing through the slot only replaces the pointer.
	// The cache takes over the new Url's reference, and NewReference adds one for the caller.
	cache = Url();
	*cache.GetSlot() = asked._value;
	return NewReference(cache);
}

} // namespace

Result<UrlObject*> GetFolderUrlByKind(FOLDERKIND kind)
{
	ApplicationGlobals* globals = applicationGlobals;
	// The cast catches negative values, the second comparison those above the last kind.
	if (!globals || Int32(kind) < 0 || kind > FOLDERKIND::APPLICATIONS)
	{
		TARVO_STOP("Stop");
		return {nullptr, nullptr};
	}
	switch (kind)
	{
	case FOLDERKIND::STARTUP:
		return NewReference(globals->_startup);
	case FOLDERKIND::APPLICATION:
		return NewReference(globals->_application);
	case FOLDERKIND::EXECUTABLE:
		return NewReference(globals->_executable);
	case FOLDERKIND::CORELIBS:
		return NewReference(globals->_corelibs);
	case FOLDERKIND::RESOURCE:
		return NewReference(globals->_resource);
	case FOLDERKIND::TEMPORARY:
		return GetCachedFolder(globals->_temporary, kind, *globals);
	case FOLDERKIND::PREFS:
		return GetCachedFolder(globals->_prefs, kind, *globals);
	case FOLDERKIND::DESKTOP:
		return GetCachedFolder(globals->_desktop, kind, *globals);
	case FOLDERKIND::GLOBAL_PREFS:
	{
		// This folder is the parent of the preferences folder, so it follows a configured one. The
		// nested call may fill that cache and has released the lock when it returns.
		const Result<UrlObject*> prefs = GetFolderUrlByKind(FOLDERKIND::PREFS);
		if (prefs._error || !prefs._value)
			return prefs;
		UrlObject* directory = urlInterfaceTable.GetDirectory(prefs._value);
		// The reference from the nested call is ours and is needed only until the parent has been
		// taken.
		ReleaseUrlRef(prefs._value);
		return {nullptr, directory};
	}
	default:
		return AskSystem(kind, "");
	}
}

namespace
{

void SetFolder(Url& cache, const String* path)
{
	char* text = path && stringInterfaceTable.GetLength(path) > 0 ? ConvertStringToCFString(path) : nullptr;
	if (!text)
		return;
	UrlObject* url = MakeUrlOfSystemPath(text);
	FreePlatformText(text);
	if (!url)
		return;
	Url made;
	*made.GetSlot() = url;
	// Only the swap needs the lock. The guard is declared after made and so is destroyed first:
	// the old Url, now in made, is released after the lock is free.
	ScopedLock<Spinlock> guard(folderCacheLock);
	std::swap(cache, made);
}

} // namespace

void SetConfiguredFolders(const String* temporaryPath, const String* prefsPath)
{
	ApplicationGlobals* globals = applicationGlobals;
	if (!globals)
		return;
	// The two are set independently: if one path is empty or its Url cannot be made, the other
	// folder still changes.
	SetFolder(globals->_temporary, temporaryPath);
	SetFolder(globals->_prefs, prefsPath);
}

Result<UrlObject*> MakeUniqueUrl(const UrlObject* base)
{
	String* name = nullptr;
	if (const ErrorMarker error = MakeUuidString(name))
		return {error, nullptr};
	const Result<UrlObject*> unique = AppendUrlName(base, name);
	// AppendUrlName has finished with the name, so our reference is given up whether it succeeded
	// or not.
	ReleaseStringRef(name);
	return unique;
}

ErrorMarker RevealInFileBrowser(const UrlObject* url)
{
	const Result<char*> target = ConvertUrlToNSURLResult(url);
	if (target._error)
		return target._error;
	const Bool isFile = url && urlInterfaceTable.GetScheme(url) == Id("file");
	char folder[PATH_CAPACITY];
	// Other schemes are handed over whole; only a file path is first reduced to a folder. The call
	// returns once the browser program has ended, and its result is not passed on.
	if (!isFile)
		OpenInFileBrowser(target._value);
	else if (GetRevealFolder(target._value, folder))
		OpenInFileBrowser(folder);
	FreePlatformText(target._value);
	return nullptr;
}

} // namespace tarvo
