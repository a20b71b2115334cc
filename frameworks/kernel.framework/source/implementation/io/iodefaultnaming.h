// The naming rules every I/O handler inherits from its base class: appending
// a name or a relative Url to a Url's path and removing the last name. Each
// takes the handler's component first, as the handler slots do.
#pragma once

#include "tarvo/string.h"

namespace tarvo
{

class UrlObject;

// An empty name changes nothing; a name with '/', or with '\' outside "file"
// and "ftp" Urls, is refused. An empty path of a scheme-less Url makes it "relative".
ErrorMarker AppendNameByDefault(void* handler, UrlObject* url, const String* name);
// Only "relative" Urls are appended; '\' becomes '/' outside "file" and "ftp".
ErrorMarker AppendRelativeUrlByDefault(void* handler, UrlObject* url, const UrlObject* relative);
// An empty path has nothing to remove.
ErrorMarker RemoveNameByDefault(void* handler, UrlObject* url);

} // namespace tarvo
