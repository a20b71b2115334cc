// The Url record and UrlImpl, the kernel's Url operations behind
// "tarvo.UrlInterface#1", for the schemes that have a handler here: "file",
// "relative" and "authority".
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/id.h"
#include "tarvo/url.h"

namespace tarvo
{

struct InterfaceImplementation;
class IoHandlerObject;

class UrlObject
{
public:
	Id _scheme;
	// Null: the empty path.
	String* _path;
	// Null: none; a host authority has the scheme "authority" and the host as path.
	UrlObject* _authority;
	// The options; null: none.
	DataDictionaryRecord* _data;
};

// Fills the client table and makes the implementation's own empty Url; the
// registered UrlImpl does the same through the binding.
Bool InitUrlInterface();
void FreeUrlInterface();
void FillUrlTable(UrlInterfaceTable& table);
// The record of the registered UrlImpl.
const InterfaceImplementation& GetUrlImplementationRecord();

// The handler registered for the scheme in "tarvo.IoHandlers"; null for an
// empty scheme, a scheme without entry, or an entry that holds no handler.
IoHandlerObject* FindSchemeHandler(const Id& scheme);
ErrorMarker SetSystemPathThrough(IoHandlerObject* handler, UrlObject* url, const String* path);
// The handler that names the Url: its scheme's, else the one of "relative";
// null when neither is registered. Loops that name one Url many times look
// it up once and call the two operations below.
IoHandlerObject* FindNamingHandler(const UrlObject* url);
ErrorMarker AppendUrlNameThrough(IoHandlerObject* naming, UrlObject* url, const String* name);
ErrorMarker RemoveUrlNameThrough(IoHandlerObject* naming, UrlObject* url);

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
UrlObject* GetEmbeddedUrl(const UrlObject* url);
ErrorMarker SetEmbeddedUrl(UrlObject* url, const UrlObject* embedded);

// The name and its suffix (url_names.cpp).
ErrorMarker SetUrlName(UrlObject* url, const String* name);
String* GetUrlSuffix(const UrlObject* url);
ErrorMarker SetUrlSuffix(UrlObject* url, const String* suffix);
// The authority's text (when it has a scheme), then the path's names from the
// first; the array owns its Strings and is reset first.
ErrorMarker GetUrlComponents(const UrlObject* url, StringArray& components);

// Urls as values (url_valuetype.cpp): the builder of the interface's data
// type, and the four members in record order for serialisation.
void BuildUrlInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation);
ErrorMarker DescribeUrlMembers(DataSerializeObject* stream);
// The type of a Url member: a copy-on-write Url reference; null before the
// interface's type is built.
const DataType* UrlValueType();

// Comparison and relative Urls (url_compare.cpp).
Int32 CompareUrls(const UrlObject* url, const UrlObject* other, Int32 mode);
// Scheme and path, and the authority's hash when there is one; the options
// do not count. Null hashes as the empty Url.
UInt UrlHashCode(const UrlObject* url);
ErrorMarker AppendRelativeUrl(UrlObject* url, const UrlObject* relative);
Result<UrlObject*> GetRelativeUrl(const UrlObject* url, const UrlObject* baseUrl);
// A new Url of the scheme and path (one trailing '/' dropped) with the authority.
Result<UrlObject*> MakeUrl(const Id& scheme, const UrlObject* authority, const String* path);

// The options (url_options.cpp). A Url without options reads the shared
// empty dictionary; storing makes the Url's own. A read of another type than
// the stored one gets a converted copy.
Result<Data> GetUrlData(const UrlObject* url, const Data& key, const DataType* type);
ErrorMarker SetUrlData(UrlObject* url, const Data& key, const Data& value);
ErrorMarker SetUrlDataMove(UrlObject* url, Data&& key, Data&& value);
// A new reference to the String option under the key; null when it is
// missing or holds something else.
String* GetUrlStringOption(const UrlObject* url, const InternedId& key);
ErrorMarker SetUrlStringOption(UrlObject* url, const InternedId& key, String* text);

// The text form and its parsing (url_text.cpp).
String* GetUrlText(const UrlObject* url);
String* UrlToString(const UrlObject* url, const FormatStatement* format);
ErrorMarker SetUrlFromText(UrlObject* url, const String* text, Bool systemPathFallback);
ErrorMarker SetUrlAuthority(UrlObject* url, const String* host);

// The text form of a Url as UTF-8 for a diagnostic; freed by the holder.
class UrlText
{
public:
	explicit UrlText(const UrlObject* url);
	UrlText(const UrlText&) = delete;
	UrlText& operator=(const UrlText&) = delete;
	~UrlText();
	const char* Get() const { return _text ? _text : ""; }

private:
	char* _text;
};

} // namespace tarvo
