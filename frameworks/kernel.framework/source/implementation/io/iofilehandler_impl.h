// The naming rules of the Url schemes that have a handler here: "file" turns
// system paths into Urls and back; "relative" and "authority" only name.
// Other schemes have no handler.
#pragma once

#include "tarvo/id.h"
#include "tarvo/string.h"
#include "tarvo/url.h"

namespace tarvo
{

class UrlObject;

struct UrlSchemeHandler
{
	ErrorMarker (*_setSystemPath)(UrlObject* url, const String* path);
	Result<String*> (*_getSystemPath)(const UrlObject* url);
	// The name is not empty.
	ErrorMarker (*_appendName)(UrlObject* url, const String* name);
	ErrorMarker (*_removeName)(UrlObject* url);
	// The relative Url is not empty.
	ErrorMarker (*_appendRelative)(UrlObject* url, const UrlObject* relative);
};

// Null for a scheme without handler.
const UrlSchemeHandler* FindUrlSchemeHandler(const Id& scheme);

// The naming rules of handlers that have none of their own.
extern const UrlSchemeHandler defaultNamingOperations;

inline constexpr const char* IO_HANDLER_BASE_CLASS_ID = "tarvo.IoHandlerObjectBaseClass";

} // namespace tarvo
