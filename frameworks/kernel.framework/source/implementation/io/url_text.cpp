// The text form of a Url: scheme "://" authority "/" path "?" query, the
// user, password and query kept in the Url's options.
#include "implementation/kernelmodule.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/entity.h"
#include "tarvo/mac_strings.h"
#include "tarvo/objectbase.h"
#include "tarvo/stringfrontends.h"

// Parses text into a Url record and builds the text back from the record. SetUrlFromText enters
// ParseUrlText, which splits off the scheme and hands the rest to ParseAuthorityAndPath; a
// bracketed authority sends that back into ParseUrlText one level deeper. GetUrlText walks the
// same nesting through the authority Url. A plain host is itself held as a Url, with the scheme
// URLSCHEME_AUTHORITY and the host as its path, so both directions must agree on that form.
// Strings taken from PartOf, Take or an option are counted references that the taker releases.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Bounds of a parsed text: they keep the embedded-Url recursion off the end of
// the stack and every scheme within an Id, and refuse before any allocation.
constexpr Int MAX_TEXT_LENGTH = 65536;
// The outermost text has depth 0 and a '[' is refused from depth 16 on, so at most 16 Urls can sit
// inside one another below the outermost.
constexpr Int MAX_EMBEDDING_DEPTH = 16;
constexpr Int MAX_SCHEME_LENGTH = 64;

// Parse errors never quote the text: it may hold a password.
template <Int N>
ErrorMarker ParseError(const SourceLocation* location, const char (&message)[N])
{
	return IllegalArgumentError(location, GetStringLiteral(message));
}

// Declared ahead because it and ParseAuthorityAndPath call each other.
ErrorMarker ParseUrlText(UrlObject* url, const String* text, Bool systemPathFallback, Int depth);

Bool IsSchemeChar(Utf32Char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first c in [start, end), or -1.
Int FindBetween(const String* text, Utf32Char c, Int start, Int end)
{
	for (Int i = start; i < end; ++i)
		if (CharAt(text, i) == c)
			return i;
	return -1;
}

// The scheme's Id: a scheme with an entry in "tarvo.IoHandlers" shares the
// entry's Id record, any other gets a counted copy of its text.
Bool MakeSchemeId(Id& scheme, const char* text)
{
	// A text such as "://h" has an empty scheme; the Id then stays empty and this still counts as
	// success.
	if (!*text)
		return true;
	// The lookup borrows the text.
	const Id borrowed(text);
	// The borrowed Id points into the caller's stack buffer, so it serves the lookup only. What is
	// kept is the entry's Id or a copy made by Init.
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.IoHandlers")))
		if (const ExtensionEntry* entry = extensionPointInterfaceTable.FindEntry(point, borrowed))
		{
			scheme = entry->_id;
			return true;
		}
	return scheme.Init(text, true);
}

ErrorMarker OutOfMemory(const SourceLocation* location)
{
	return CreateErrorAtLocation(location, ERRORKIND::OUT_OF_MEMORY);
}

// The count characters of text from start, as the String option under the key.
ErrorMarker StorePart(UrlObject* url, const InternedId& key, const String* text, Int start, Int count)
{
	String* part = PartOf(text, start, count);
	if (!part)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	const ErrorMarker error = SetUrlStringOption(url, key, part);
	ReleaseStringRef(part);
	return error;
}

// User and password before the '@' at `at`: the password follows the first ':'.
ErrorMarker StoreUserInfo(UrlObject* url, const String* text, Int at)
{
	// For "u:p@h/a", at is 3 and colon is 1: the user is one character from 0, the password 3 - 1
	// - 1 = 1 character from 2.
	const Int colon = FindBetween(text, ':', 0, at);
	if (ErrorMarker error = StorePart(url, urlUserNameKey, text, 0, colon < 0 ? at : colon))
		return error;
	// Without a ':' an empty password is stored, which replaces an earlier one and which
	// GetUrlText treats like none.
	return StorePart(url, urlUserPasswordKey, text, colon < 0 ? at : colon + 1, colon < 0 ? 0 : at - colon - 1);
}

// Takes the text after "://". For "h/a?q" the slash at 1 ends the host, the path is "a" and the
// query "q". The scheme is moved out of the caller's Id only near the end.
ErrorMarker ParseAuthorityAndPath(UrlObject* url, const String* text, Id& scheme, Int depth)
{
	ErrorMarker error = nullptr;
	Int start = 0;
	const Int length = LengthOf(text);
	if (length > 0 && CharAt(text, 0) == '[')
	{
		// The last ']' closes the outermost bracket, so that brackets of Urls nested further in
		// stay within the inner text.
		const Int close = FindLast(text, ']');
		if (close < 0)
			return ParseError(TARVO_SOURCE_LOCATION, "Url text has '[' without a closing ']'.");
		if (close + 1 < length && CharAt(text, close + 1) != '/')
			return ParseError(TARVO_SOURCE_LOCATION, "Url text has ']' not followed by '/'.");
		if (depth >= MAX_EMBEDDING_DEPTH)
			return ParseError(TARVO_SOURCE_LOCATION, "Url text nests embedded Urls too deeply.");
		String* inner = PartOf(text, 1, close - 1);
		UrlObject* embedded = AllocUrl(TARVO_SOURCE_LOCATION);
		if (!inner || !embedded)
			error = OutOfMemory(TARVO_SOURCE_LOCATION);
		if (embedded)
			AddReference(embedded);
		// From here errors fall through to the releases below instead of returning, so both
		// references are given back on failure too.
		if (!error)
			error = ParseUrlText(embedded, inner, false, depth + 1);
		if (!error)
			StoreUrl(&url->_authority, embedded);
		if (inner)
			ReleaseStringRef(inner);
		if (embedded)
			ReleaseUrlRef(embedded);
		if (error)
			return error;
		// A character after ']' was checked to be '/', so the path starts behind it; otherwise
		// nothing is left and the path is empty.
		start = close + 1 < length ? close + 2 : length;
	}
	else
	{
		// Without a '/' the whole rest is the host, '@' and '?' included.
		const Int slash = FindBetween(text, '/', 0, length);
		const Int hostEnd = slash < 0 ? length : slash;
		// The '@' is looked for only before the slash, so one in the path or query is left alone.
		// With none, at is -1 and the host starts at 0.
		const Int at = slash < 0 ? -1 : FindBetween(text, '@', 0, slash);
		if (at >= 0 && (error = StoreUserInfo(url, text, at)))
			return error;
		String* host = PartOf(text, at + 1, hostEnd - at - 1);
		if (!host)
			return OutOfMemory(TARVO_SOURCE_LOCATION);
		error = SetUrlAuthority(url, host);
		ReleaseStringRef(host);
		if (error)
			return error;
		start = slash < 0 ? length : slash + 1;
	}
	Int end = length;
	// The first '?' splits path from query and later ones belong to the query: "a?b?c" gives path
	// "a" and query "b?c".
	const Int question = FindBetween(text, '?', start, length);
	if (question >= 0)
	{
		if ((error = StorePart(url, urlQueryKey, text, question + 1, length - question - 1)))
			return error;
		end = question;
	}
	String* path = PartOf(text, start, end - start);
	if (!path)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	// Set this late, so an error return above leaves the scheme empty, as ParseUrlText made it. A
	// failing path empties it again, and GetUrlText gives an empty text for such a Url.
	url->_scheme = static_cast<Id&&>(scheme);
	error = SetUrlPath(url, path);
	ReleaseStringRef(path);
	if (error)
		url->_scheme.Reset();
	return error;
}

ErrorMarker ParseUrlText(UrlObject* url, const String* text, Bool systemPathFallback, Int depth)
{
	url->_scheme.Reset();
	StoreUrl(&url->_authority, nullptr);
	StoreString(&url->_path, nullptr);
	const Int length = LengthOf(text);
	if (length > MAX_TEXT_LENGTH)
		return ParseError(TARVO_SOURCE_LOCATION, "Url text is too long.");
	Int schemeLength = 0;
	while (schemeLength < length && IsSchemeChar(CharAt(text, schemeLength)))
		++schemeLength;
	// The length test comes first and keeps the three reads inside the text. "C:/x" passes it with
	// schemeLength 1 but has no second '/', so it counts as having no prefix.
	const Bool hasPrefix = length >= schemeLength + 3 && CharAt(text, schemeLength) == ':' && CharAt(text, schemeLength + 1) == '/' &&
		CharAt(text, schemeLength + 2) == '/';
	if (!hasPrefix)
	{
		// Only the outermost text can fall back to a system path; embedded texts are parsed with
		// the fallback off and need a scheme.
		IoHandlerObject* file = systemPathFallback ? FindSchemeHandler(URLSCHEME_FILESYSTEM) : nullptr;
		if (file)
			return SetSystemPathThrough(file, url, text);
		return ParseError(TARVO_SOURCE_LOCATION, "No handler present.");
	}
	// This must precede the copy: the buffer below holds just this many characters and the
	// terminator.
	if (schemeLength > MAX_SCHEME_LENGTH)
		return ParseError(TARVO_SOURCE_LOCATION, "Url scheme is too long.");
	char schemeText[MAX_SCHEME_LENGTH + 1];
	for (Int i = 0; i < schemeLength; ++i)
	{
		const Utf32Char c = CharAt(text, i);
		// IsSchemeChar let only ASCII letters and digits through, so the cast to char loses
		// nothing; "HTTP" becomes "http".
		schemeText[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
	}
	schemeText[schemeLength] = 0;
	Id scheme;
	if (!MakeSchemeId(scheme, schemeText))
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	String* rest = PartOf(text, schemeLength + 3, length - schemeLength - 3);
	if (!rest)
		return OutOfMemory(TARVO_SOURCE_LOCATION);
	const ErrorMarker error = ParseAuthorityAndPath(url, rest, scheme, depth);
	ReleaseStringRef(rest);
	return error;
}

} // namespace

String* GetUrlText(const UrlObject* url)
{
	TextBuilder text;
	// Without a scheme the text is empty, even if an authority or a path is set.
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
		{
			// The password never shows: every message, log line and error
			// prints Urls through here.
			String* user = GetUrlStringOption(url, urlUserNameKey);
			String* password = GetUrlStringOption(url, urlUserPasswordKey);
			if (LengthOf(user) > 0 || LengthOf(password) > 0)
				text.Add(user).Add(":").Add(LengthOf(password) > 0 ? "***" : "").Add("@");
			for (String* option : {user, password})
				if (option)
					ReleaseStringRef(option);
			text.Add(authority->_path);
		}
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
	if (String* query = GetUrlStringOption(url, urlQueryKey))
	{
		if (LengthOf(query) > 0)
			whole.Add("?").Add(query);
		ReleaseStringRef(query);
	}
	return whole.Take();
}

String* UrlToString(const UrlObject* url, const FormatStatement* /*format*/)
{
	return url ? GetUrlText(url) : TextBuilder().Take();
}

// Wraps the host in a Url of its own; an empty or null host clears the authority instead. The
// reference taken on the new Url is given back on success and failure alike, and the old authority
// stays when setting the path fails.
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
	return ParseUrlText(url, text, systemPathFallback, 0);
}

// The String is released straight after the conversion; the converted text belongs to this object
// until its destructor frees it.
UrlText::UrlText(const UrlObject* url)
{
	String* text = GetUrlText(url);
	_text = ConvertStringToCFString(text);
	if (text)
		ReleaseStringRef(text);
}

UrlText::~UrlText()
{
	if (_text)
		FreePlatformText(_text);
}

} // namespace tarvo
