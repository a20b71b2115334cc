/*
 * Fills the application's globals at start with the command line arguments and the Urls of its
 * folders. InitStartPaths works in dependency order: the bundle gives the application Url, its
 * directory gives startup, and one of the two is the base for resource and corelibs. The helpers
 * that return a raw UrlObject or String pass a reference to the caller, who stores it with Replace
 * or releases it.
 */
#include <cstring>

#include "implementation/host/applicationglobals.h"
#include "sys_linux/bundlelocation.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/mac_tools.h"
#include "tarvo/errorlocation.h"
#include "tarvo/mac_strings.h"
#include "tarvo/streamconversion.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

// Replaces the slot's Url by made, whose reference the slot takes over.
void Replace(Url& slot, UrlObject* made)
{
	// Emptied first, since the plain pointer store below would overwrite the old reference without
	// releasing it. A null made leaves the slot empty.
	slot = Url();
	*slot.GetSlot() = made;
}

ErrorMarker StoreArguments(ApplicationGlobals& globals)
{
	// Starts at 1, as argument 0 is the program's name. The first failure ends the loop, and the
	// arguments stored before it stay in the globals.
	for (Int32 i = 1; i < commandLine.count; ++i)
	{
		String* argument = nullptr;
		if (!MakeStringWritable(&argument, true))
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		if (ErrorMarker error = stringInterfaceTable.SetChars(argument, commandLine.arguments[i], -1, GetUtf8Decoder()))
		{
			ReleaseStringRef(argument);
			return error;
		}
		// Once appended, the reference belongs to the array; until then each failure path has to
		// release it here.
		if (!globals._arguments.Append(argument))
		{
			ReleaseStringRef(argument);
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		}
	}
	return nullptr;
}

UrlObject* MakeUrlOfString(const String* text)
{
	UrlObject* url = nullptr;
	if (MakeUrlWritable(&url, true))
		urlInterfaceTable.SetUrl(url, text, true);
	return url;
}

// base (or the shared empty Url) with name appended; the slot takes the new
// value, empty after a failure.
ErrorMarker SetAppended(Url& slot, const UrlObject* base, const char* name)
{
	// The slot is replaced before the error is returned, so an old Url does not survive a failure.
	const Result<UrlObject*> appended = AppendUrlName(base, name);
	Replace(slot, appended._value);
	return appended._error;
}

} // namespace

String* GetBundlePath()
{
	char path[PATH_CAPACITY];
	return ConvertNSStringToString(GetBundlePathText(path) ? path : "");
}

UrlObject* MakeUrlOfSystemPath(const char* path)
{
	String* text = ConvertNSStringToString(path);
	UrlObject* url = MakeUrlOfString(text);
	if (text)
		ReleaseStringRef(text);
	return url;
}

Result<UrlObject*> AppendUrlName(const UrlObject* base, const char* name)
{
	String* text = nullptr;
	// A name whose text cannot be made must not read as empty: that would
	// give the base itself.
	if (!String::FromCText(text, name ? name : ""))
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	const Result<UrlObject*> appended = AppendUrlName(base, text);
	ReleaseStringRef(text);
	return appended;
}

Result<UrlObject*> AppendUrlName(const UrlObject* base, const String* name)
{
	// A null base means the interface's shared default object.
	if (!base)
		base = static_cast<const UrlObject*>(urlInterfaceBinding._defaultObject);
	if (!base)
		return {PrivateGetNullReturnError(0), nullptr};
	// With this added reference the object counts as shared, so MakeUrlWritable has to hand out a
	// copy. Otherwise a base with a single owner would itself get the name appended.
	AddReference(base);
	UrlObject* copy = const_cast<UrlObject*>(base);
	if (!MakeUrlWritable(&copy, true))
		return {PrivateGetNullReturnError(0), nullptr};
	if (ErrorMarker error = urlInterfaceTable.AppendName(copy, name))
	{
		ReleaseUrlRef(copy);
		return {error, nullptr};
	}
	return {nullptr, copy};
}

ErrorMarker InitStartPaths()
{
	ApplicationGlobals& globals = *applicationGlobals;
	if (ErrorMarker error = StoreArguments(globals))
		return error;
	char executable[PATH_CAPACITY];
	if (GetExecutablePath(executable))
		Replace(globals._executable, MakeUrlOfSystemPath(executable));
	String* bundle = GetBundlePath();
	Replace(globals._application, MakeUrlOfString(bundle));
	if (bundle)
		ReleaseStringRef(bundle);
	// Without an application Url, startup keeps its value.
	if (globals._application)
		Replace(globals._startup, urlInterfaceTable.GetDirectory(globals._application.Get()));
	// The pointer is borrowed from its slot; the calls below replace other slots, so it stays
	// valid.
	const UrlObject* base = resourceOutsideBundle ? globals._startup.Get() : globals._application.Get();
	if (ErrorMarker error = SetAppended(globals._resource, base, "resource"))
		return error;
	return SetAppended(globals._corelibs, base, "corelibs");
}

} // namespace tarvo
