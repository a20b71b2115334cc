// The text form of a Url: scheme "://" authority "/" path. Options (user,
// password, query) have no storage here: texts that carry them are refused.
#include <cstring>

#include "implementation/io/iofilehandler_impl.h"
#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/entity.h"
#include "tarvo/stringfrontends.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

Bool IsSchemeChar(Utf32Char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

Int FindFrom(const String* text, Utf32Char c, Int start)
{
	const Int length = LengthOf(text);
	for (Int i = start; i < length; ++i)
		if (CharAt(text, i) == c)
			return i;
	return -1;
}

// The scheme's Id: the constant of a scheme with a handler, else a counted copy.
Bool MakeSchemeId(Id& scheme, const char* text)
{
	for (const Id& known : {URLSCHEME_FILESYSTEM, URLSCHEME_RELATIVE, URLSCHEME_AUTHORITY})
		if (strcmp(text, known.GetCString()) == 0)
		{
			scheme = known;
			return true;
		}
	return !*text || scheme.Init(text, true);
}

ErrorMarker NotImplemented(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::FUNCTION_NOT_IMPLEMENTED);
}

// text without its first `start` characters.
ErrorMarker Rest(String*& out, const String* text, Int start)
{
	out = PartOf(text, start, LengthOf(text) - start);
	return out ? nullptr : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
}

ErrorMarker ParseAuthorityAndPath(UrlObject* url, const String* text, Id& scheme)
{
	String* rest = nullptr;
	ErrorMarker error = nullptr;
	Int start = 0;
	const Int length = LengthOf(text);
	if (length > 0 && CharAt(text, 0) == '[')
	{
		const Int close = FindLast(text, ']');
		if (close < 0)
			return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
		String* inner = PartOf(text, 1, close - 1);
		UrlObject* embedded = AllocUrl(TARVO_SOURCE_LOCATION);
		if (!inner || !embedded)
			error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		if (embedded)
			AddReference(embedded);
		if (!error)
			error = SetUrlFromText(embedded, inner, false);
		if (!error)
			StoreUrl(&url->_authority, embedded);
		if (inner)
			ReleaseStringRef(inner);
		if (embedded)
			ReleaseUrlRef(embedded);
		if (error)
			return error;
		if (close + 1 < length && CharAt(text, close + 1) != '/')
			return IllegalArgumentError(TARVO_SOURCE_LOCATION, nullptr);
		start = close + 1 < length ? close + 2 : length;
	}
	else
	{
		const Int slash = FindFrom(text, '/', 0);
		const Int hostEnd = slash < 0 ? length : slash;
		String* host = PartOf(text, 0, hostEnd);
		if (!host)
			return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		if (slash >= 0 && FindFrom(host, '@', 0) >= 0)
			error = NotImplemented(TARVO_SOURCE_LOCATION);
		if (!error)
			error = SetUrlAuthority(url, host);
		ReleaseStringRef(host);
		if (error)
			return error;
		start = slash < 0 ? length : slash + 1;
	}
	if (FindFrom(text, '?', start) >= 0)
		return NotImplemented(TARVO_SOURCE_LOCATION);
	if ((error = Rest(rest, text, start)))
		return error;
	url->_scheme = static_cast<Id&&>(scheme);
	error = SetUrlPath(url, rest);
	ReleaseStringRef(rest);
	return error;
}

} // namespace

String* GetUrlText(const UrlObject* url)
{
	TextBuilder text;
	if (url->_scheme.IsEmpty())
		return text.Take();
	String* schemeText = nullptr;
	Id::ToString(schemeText, url->_scheme);
	text.Add(schemeText).Add("://");
	if (schemeText)
		ReleaseStringRef(schemeText);
	const UrlObject* authority = url->_authority;
	if (authority && !authority->_scheme.IsEmpty())
	{
		if (authority->_scheme == URLSCHEME_AUTHORITY)
			text.Add(authority->_path);
		else
		{
			String* embedded = GetUrlText(authority);
			text.Add("[").Add(embedded).Add("]");
			if (embedded)
				ReleaseStringRef(embedded);
		}
	}
	String* built = text.Take();
	const Int length = LengthOf(built);
	const Bool endsWithSlash = length > 0 && CharAt(built, length - 1) == '/';
	TextBuilder whole;
	whole.Add(built).Add(endsWithSlash || LengthOf(url->_path) > 0 ? "/" : "").Add(url->_path);
	if (built)
		ReleaseStringRef(built);
	return whole.Take();
}

String* UrlToString(const UrlObject* url, const FormatStatement* /*format*/)
{
	return url ? GetUrlText(url) : TextBuilder().Take();
}

ErrorMarker SetUrlAuthority(UrlObject* url, const String* host)
{
	if (LengthOf(host) == 0)
	{
		StoreUrl(&url->_authority, nullptr);
		return nullptr;
	}
	UrlObject* authority = AllocUrl(TARVO_SOURCE_LOCATION);
	if (!authority)
		return PrivateGetNullReturnError(0);
	AddReference(authority);
	authority->_scheme = URLSCHEME_AUTHORITY;
	ErrorMarker error = SetUrlPath(authority, host);
	if (!error)
		StoreUrl(&url->_authority, authority);
	ReleaseUrlRef(authority);
	return error;
}

ErrorMarker SetUrlFromText(UrlObject* url, const String* text, Bool systemPathFallback)
{
	const Int length = LengthOf(text);
	Int schemeLength = 0;
	while (schemeLength < length && IsSchemeChar(CharAt(text, schemeLength)))
		++schemeLength;
	const Bool hasPrefix = length >= schemeLength + 3 && CharAt(text, schemeLength) == ':' && CharAt(text, schemeLength + 1) == '/' &&
		CharAt(text, schemeLength + 2) == '/';
	url->_scheme.Reset();
	StoreUrl(&url->_authority, nullptr);
	StoreString(&url->_path, nullptr);
	if (!hasPrefix)
	{
		const UrlSchemeHandler* file = FindUrlSchemeHandler(URLSCHEME_FILESYSTEM);
		if (systemPathFallback && file)
			return file->_setSystemPath(url, text);
		return IllegalArgumentError(TARVO_SOURCE_LOCATION, GetStringLiteral("No handler present."));
	}
	// A longer scheme cannot be an Id.
	if (schemeLength > Id::MAX_LENGTH)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	char schemeText[Id::MAX_LENGTH + 1];
	for (Int i = 0; i < schemeLength; ++i)
	{
		const Utf32Char c = CharAt(text, i);
		schemeText[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
	}
	schemeText[schemeLength] = 0;
	Id scheme;
	if (!MakeSchemeId(scheme, schemeText))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	String* rest = nullptr;
	ErrorMarker error = Rest(rest, text, schemeLength + 3);
	if (!error)
		error = ParseAuthorityAndPath(url, rest, scheme);
	if (rest)
		ReleaseStringRef(rest);
	return error;
}

} // namespace tarvo
