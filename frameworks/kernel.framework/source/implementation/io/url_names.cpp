// The name of a Url (the text after the last '/' of its path) and the name's
// suffix (the text after its last '.').
#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/stringfrontends.h"

// Reads and replaces the last name of a Url and the suffix of that name, and splits a Url into its
// names. A new suffix goes through SetUrlName and from there through SetUrlPath, so the check for
// '/' applies to it as well. The setters build the complete new text before they store it, so
// running out of memory on the way leaves the Url as it was.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// The path's text up to and including its last '/'; empty without one.
String* PathBeforeName(const String* path)
{
	return PartOf(path, 0, FindLast(path, '/') + 1);
}

// The array owns its Strings: the old ones are released with its storage.
void ResetStrings(StringArray& components)
{
	for (String* text : components)
		if (text)
			ReleaseStringRef(text);
	components.Free();
}

} // namespace

ErrorMarker SetUrlName(UrlObject* url, const String* name)
{
	if (FindLast(name, '/') >= 0)
	{
		String* message =
			TextBuilder().Add("Illegal argument: Condition !name.FindLast('/', nullptr) not fulfilled. Name ").Add(name).Add(" contains forward slash.").Take();
		const ErrorMarker error = IllegalArgumentError(TARVO_SOURCE_LOCATION, message);
		if (message)
			ReleaseStringRef(message);
		return error;
	}
	String* head = PathBeforeName(url->_path);
	if (!head)
		return OutOfMemory();
	String* path = TextBuilder().Add(head).Add(name).Take();
	ReleaseStringRef(head);
	// The old path stays: a failed rename must not lose it.
	if (!path)
		return OutOfMemory();
	// With an empty name a/b turns into a/, and SetUrlPath drops that separator, so the Url then
	// stands for a.
	const ErrorMarker error = SetUrlPath(url, path);
	ReleaseStringRef(path);
	return error;
}

String* GetUrlSuffix(const UrlObject* url)
{
	String* name = GetUrlName(url);
	if (!name)
		return nullptr;
	// Searching the name instead of the path ignores dots in folders: a.b/c has no suffix. For
	// b.tar.gz the last dot is at 5, and 8 - 5 - 1 = 2 characters remain, gz.
	const Int dot = FindLast(name, '.');
	String* suffix = PartOf(name, dot + 1, dot < 0 ? 0 : LengthOf(name) - dot - 1);
	ReleaseStringRef(name);
	return suffix;
}

ErrorMarker SetUrlSuffix(UrlObject* url, const String* suffix)
{
	String* name = GetUrlName(url);
	if (LengthOf(name) == 0)
	{
		if (name)
			ReleaseStringRef(name);
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("The name is empty."));
	}
	const Int dot = FindLast(name, '.');
	// For a/b.txt and the suffix md the stem is b and the new name b.md. Without a dot the whole
	// name is the stem; an empty suffix leaves a name ending in a dot.
	String* stem = PartOf(name, 0, dot < 0 ? LengthOf(name) : dot);
	ReleaseStringRef(name);
	if (!stem)
		return OutOfMemory();
	String* named = TextBuilder().Add(stem).Add(".").Add(suffix).Take();
	ReleaseStringRef(stem);
	if (!named)
		return OutOfMemory();
	const ErrorMarker error = SetUrlName(url, named);
	ReleaseStringRef(named);
	return error;
}

ErrorMarker GetUrlComponents(const UrlObject* url, StringArray& components)
{
	ResetStrings(components);
	UrlObject* work = url ? CloneUrl(TARVO_SOURCE_LOCATION, url) : AllocUrl(TARVO_SOURCE_LOCATION);
	if (!work)
		return OutOfMemory();
	AddReference(work);
	IoHandlerObject* const naming = FindNamingHandler(work);
	ErrorMarker error = nullptr;
	while (!error)
	{
		String* name = GetUrlName(work);
		if (LengthOf(name) == 0)
		{
			if (name)
				ReleaseStringRef(name);
			else if (LengthOf(work->_path) > 0)
				error = OutOfMemory();
			break;
		}
		// Names come off the end of the clone, so inserting at the front restores their order:
		// a/b/c adds c, then b, then a. Once inserted, the String belongs to the array and is
		// released here only on failure.
		if (!components.Insert(0, name))
		{
			ReleaseStringRef(name);
			error = OutOfMemory();
		}
		else
			error = RemoveUrlNameThrough(naming, work);
	}
	// The authority goes in after the names, again at the front, and so becomes the first
	// component.
	const UrlObject* authority = work->_authority;
	if (!error && authority && !authority->_scheme.IsEmpty())
	{
		String* text = nullptr;
		if (authority->_scheme == URLSCHEME_AUTHORITY)
		{
			text = authority->_path;
			if (text)
				AddReference(text);
		}
		else
			text = GetUrlText(authority);
		if (!text || !components.Insert(0, text))
		{
			if (text)
				ReleaseStringRef(text);
			error = OutOfMemory();
		}
	}
	ReleaseUrlRef(work);
	return error;
}

} // namespace tarvo
