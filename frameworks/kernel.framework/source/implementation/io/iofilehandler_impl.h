// The "file" handler: system paths into Urls and back, and file connections.
#pragma once

#include "tarvo/id.h"
#include "tarvo/string.h"
#include "tarvo/url.h"

namespace tarvo
{

class UrlObject;

// The "file" handler's system paths: a path from '/' makes a "file" Url,
// any other a "relative" one; a Url reaching into another gives none.
ErrorMarker SetFileSystemPath(void* handler, UrlObject* url, const String* path);
Result<String*> GetFileSystemPath(void* handler, const UrlObject* url);

// SystemPathText's bytes of the Url. When the file handler answers for an
// ASCII path without NUL, "/" and the path's bytes, in inlineText when they
// fit into its inlineSize bytes with their NUL, else in one block, without
// the handler's String and its conversion; anything else, errors included,
// goes through SystemPathText. A text other than inlineText is freed with
// FreePlatformText.
Result<char*> FileSystemPathText(const UrlObject* url, char* inlineText, Int inlineSize);

// What the streams' opening keeps on its stack for a path.
inline constexpr Int INLINE_PATH_TEXT_SIZE = 2048;

inline constexpr const char* IO_HANDLER_BASE_CLASS_ID = "tarvo.IoHandlerObjectBaseClass";

} // namespace tarvo
