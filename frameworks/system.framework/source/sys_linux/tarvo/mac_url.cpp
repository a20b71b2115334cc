/*
 * Converts Url objects to platform texts and back. A Url with the file scheme goes through its
 * system path, any other through its text form and the escaper, and both routes end in
 * ConvertStringToCFString. Functions return a Result that pairs an error with a heap text the
 * caller frees. String references taken along the way are released before returning, on failure
 * too.
 */
#include "tarvo/mac_url.h"

#include <cstring>

#include "tarvo/baseref.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/registrationunit.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"
#include "tarvo/systemframeworkmodule.h"
#include "tarvo/urltext.h"

TARVO_TRANSLATION_UNIT(::tarvo::systemFrameworkModule)

namespace tarvo
{

namespace
{

// The unit's copies of the header constants: scheme Ids and time limits.
RegistrationUnitConstants constants{};

// The initializer runs during static initialization, solely to fill the constants above.
const bool registered = [] {
	SetHeaderConstants(constants, false);
	return true;
}();

constexpr Id FILE_SCHEME("file");

ErrorMarker OutOfMemory(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY);
}

const UrlObject* OrEmptyUrl(const UrlObject* url)
{
	return url ? url : static_cast<const UrlObject*>(urlInterfaceBinding._defaultObject);
}

Result<char*> EscapedUrlText(const UrlObject* url)
{
	// Without a Url the form stays null, which ConvertStringToCFString treats as the empty String,
	// so the result is an empty text and not an error.
	String* form = url ? urlInterfaceTable.GetUrl(url) : nullptr;
	char* text = ConvertStringToCFString(form);
	if (form)
		ReleaseStringRef(form);
	if (!text)
		return {OutOfMemory(TARVO_SOURCE_LOCATION), nullptr};
	// Every byte grows to at most three.
	const Int capacity = Int(strlen(text)) * 3 + 1;
	// A text of 10 bytes gets 31: 30 for the case where each byte becomes a percent sign and two
	// hex digits, and 1 for the NUL.
	char* escaped = static_cast<char*>(systemMethodTable.Alloc(capacity, TARVO_SOURCE_LOCATION));
	if (escaped && !EscapeUrlText(text, escaped, capacity))
	{
		// Both buffers come from the system allocator, so FreePlatformText suits either of them.
		FreePlatformText(escaped);
		escaped = nullptr;
	}
	FreePlatformText(text);
	return {escaped ? nullptr : OutOfMemory(TARVO_SOURCE_LOCATION), escaped};
}

// One search, not a call per character.
Bool HoldsNul(const String* text)
{
	return String::FindChar(text, 0, nullptr, 0);
}

} // namespace

Result<char*> SystemPathText(const UrlObject* url)
{
	const Result<String*> path = urlInterfaceTable.GetSystemPath(url);
	if (path._error)
		return {path._error, nullptr};
	// The system would read the path only up to the NUL: another file.
	if (HoldsNul(path._value))
	{
		// The path is released before the error is built, since this branch returns without
		// reaching the release further down.
		ReleaseStringRef(path._value);
		ErrorInterface* error = nullptr;
		CreateIllegalArgumentErrorWithMessage(error, TARVO_SOURCE_LOCATION, GetStringLiteral("System path contains a NUL character."));
		return {HandOverErrorMove(&error), nullptr};
	}
	char* text = ConvertStringToCFString(path._value);
	if (path._value)
		ReleaseStringRef(path._value);
	return {text ? nullptr : OutOfMemory(TARVO_SOURCE_LOCATION), text};
}

Result<char*> ConvertUrlToNSURL(const UrlObject* url)
{
	url = OrEmptyUrl(url);
	// The default Url may itself be null, hence the second test before its scheme is asked for. A
	// null Url then takes the escaping route.
	if (url && urlInterfaceTable.GetScheme(url) == FILE_SCHEME)
		return SystemPathText(url);
	return EscapedUrlText(url);
}

Result<char*> ConvertUrlToNSURLResult(const UrlObject* url)
{
	Result<char*> converted = ConvertUrlToNSURL(url);
	if (converted._error)
	{
		// Callers of this variant need to look at the error alone; on failure there is no text
		// left to free.
		FreePlatformText(converted._value);
		converted._value = nullptr;
	}
	return converted;
}

Result<UrlObject*> ConvertCFURLToUrl(const char* text)
{
	String* string = ConvertNSStringToString(text);
	const Bool empty = !string || stringInterfaceTable.GetLength(string) == 0;
	UrlObject* url = nullptr;
	// The string must stay referenced until SetUrl has read it, so its release comes after this
	// step. An empty text skips creation and leaves url null.
	if (!empty && MakeUrlWritable(&url, true))
		urlInterfaceTable.SetUrl(url, string, true);
	if (string)
		ReleaseStringRef(string);
	if (!url)
		return {OutOfMemory(TARVO_SOURCE_LOCATION), nullptr};
	return {nullptr, url};
}

} // namespace tarvo
