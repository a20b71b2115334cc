// Names are joined with '/'; the path never keeps a trailing '/'.
#include "implementation/io/iodefaultnaming.h"

#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/stringfrontends.h"

// These functions edit the path of a Url as plain text. Each builds the complete new path as a
// separate string and passes it to SetBuiltPath, which stores it and gives up the builder's
// reference, so a refused argument or a failed build leaves the old path as it was. The two append
// functions put a '/' between the old and the new part when the old path is not empty, and removal
// cuts at the last '/'. The handler argument is ignored.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

Bool Contains(const String* text, Utf32Char c)
{
	return FindLast(text, c) >= 0;
}

// Only these schemes take '\' as part of a name.
Bool KeepsBackslashes(const UrlObject* url)
{
	return url->_scheme == URLSCHEME_FILESYSTEM || url->_scheme == URLSCHEME_FTP;
}

ErrorMarker OutOfMemory()
{
	return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

// Sets the built path (null: it could not be built) and releases it.
ErrorMarker SetBuiltPath(UrlObject* url, String* path)
{
	if (!path)
		return OutOfMemory();
	const ErrorMarker error = SetUrlPath(url, path);
	ReleaseStringRef(path);
	return error;
}

} // namespace

ErrorMarker AppendNameByDefault(void*, UrlObject* url, const String* name)
{
	if (LengthOf(name) == 0)
		return nullptr;
	if (Contains(name, '/'))
	{
		String* urlText = GetUrlText(url);
		String* message = TextBuilder().Add("'").Add(name).Add("' contains '/' as illegal character (adding to ").Add(urlText).Add(").").Take();
		const ErrorMarker error = IllegalArgumentError(TARVO_SOURCE_LOCATION, message);
		if (message)
			ReleaseStringRef(message);
		if (urlText)
			ReleaseStringRef(urlText);
		return error;
	}
	if (!KeepsBackslashes(url) && Contains(name, '\\'))
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
	// Decides both the scheme and the separator: "a/b" plus "c" gives "a/b/c", while an empty path
	// plus "c" gives "c" without a leading '/'.
	const Bool emptyPath = LengthOf(url->_path) == 0;
	if (emptyPath && url->_scheme.IsEmpty())
		SetUrlScheme(url, URLSCHEME_RELATIVE);
	return SetBuiltPath(url, TextBuilder().Add(url->_path).Add(emptyPath ? "" : "/").Add(name).Take());
}

ErrorMarker AppendRelativeUrlByDefault(void*, UrlObject* url, const UrlObject* relative)
{
	if (!(relative->_scheme == URLSCHEME_RELATIVE))
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
	if (LengthOf(relative->_path) == 0)
		return nullptr;
	String* path = TextBuilder().Add(url->_path).Add(LengthOf(url->_path) == 0 ? "" : "/").Add(relative->_path).Take();
	if (!path)
		return OutOfMemory();
	// Must come before the check for a trailing '/': outside the two schemes "b\" first becomes
	// "b/" and is then cut to "b".
	if (!KeepsBackslashes(url))
		stringInterfaceTable.ReplaceChar(path, '\\', '/');
	// At least 1, because an empty relative path has returned above, so the last character can be
	// read.
	const Int length = LengthOf(path);
	if (CharAt(path, length - 1) == '/')
	{
		String* cut = PartOf(path, 0, length - 1);
		ReleaseStringRef(path);
		path = cut;
	}
	return SetBuiltPath(url, path);
}

ErrorMarker RemoveNameByDefault(void*, UrlObject* url)
{
	const Int length = LengthOf(url->_path);
	if (length == 0)
	{
		String* message = TextBuilder().Add("RemoveName: Nothing to remove from ").Add(url->_path).Add(".").Take();
		const ErrorMarker error = IllegalStateError(TARVO_SOURCE_LOCATION, message);
		if (message)
			ReleaseStringRef(message);
		return error;
	}
	// Negative when there is no '/'. "a/b/c" has its last one at 3 and keeps "a/b"; "name" has
	// none and leaves an empty path.
	const Int slash = FindLast(url->_path, '/');
	// A path that begins with its only slash keeps that slash, which SetPath then drops.
	const Int kept = slash < 0 ? 0 : (slash == 0 && length >= 2 ? 1 : slash);
	return SetBuiltPath(url, PartOf(url->_path, 0, kept));
}

} // namespace tarvo
