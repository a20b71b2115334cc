// The Url record and the kernel's Url operations behind "tarvo.UrlInterface#1"
// for the schemes that have a handler here: "file", "relative" and
// "authority". The other slots keep what the binding gives them.
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/id.h"

namespace tarvo
{

class UrlObject
{
public:
	Id _scheme;
	// Null: the empty path.
	String* _path;
	// Null: none; a host authority has the scheme "authority" and the host as path.
	UrlObject* _authority;
	// The options; nothing here reads or writes them.
	DataDictionaryRecord* _data;
};

// Fills the client table and makes the implementation's own empty Url.
Bool InitUrlInterface();
void FreeUrlInterface();

void FreeUrl(UrlObject* url);
UrlObject* AllocUrl(const SourceLocation* location);
UrlObject* CloneUrl(const SourceLocation* location, const UrlObject* source);
const Id& GetUrlScheme(const UrlObject* url);
ErrorMarker SetUrlScheme(UrlObject* url, const Id& scheme);
ErrorMarker AppendUrlNameSlot(UrlObject* url, const String* name);
ErrorMarker RemoveUrlName(UrlObject* url);
String* GetUrlName(const UrlObject* url);
UrlObject* GetUrlDirectory(const UrlObject* url);
ErrorMarker SetUrlPath(UrlObject* url, const String* path);
String* const& GetUrlPath(const UrlObject* url);
ErrorMarker SetUrlSystemPath(UrlObject* url, const String* path);
Result<String*> GetUrlSystemPath(const UrlObject* url);
UrlObject* const& GetUrlAuthority(const UrlObject* url);
Bool CheckUrlSuffix(const UrlObject* url, const String* suffix);
void ClearUrlSuffix(UrlObject* url);
Bool IsUrlEmpty(const UrlObject* url);

// The text form and its parsing (url_text.cpp).
String* GetUrlText(const UrlObject* url);
String* UrlToString(const UrlObject* url, const FormatStatement* format);
ErrorMarker SetUrlFromText(UrlObject* url, const String* text, Bool systemPathFallback);
ErrorMarker SetUrlAuthority(UrlObject* url, const String* host);

} // namespace tarvo
