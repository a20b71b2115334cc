// The client table of "tarvo.UrlInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/id.h"

namespace tarvo
{

// The Url schemes the system knows by name; a Url may carry any other.
inline constexpr Id URLSCHEME_HANDLER = Id("handler");
inline constexpr Id URLSCHEME_FILESYSTEM = Id("file");
inline constexpr Id URLSCHEME_AUTHORITY = Id("authority");
inline constexpr Id URLSCHEME_RELATIVE = Id("relative");
inline constexpr Id URLSCHEME_VOLUME = Id("volume");
inline constexpr Id URLSCHEME_NETWORK = Id("network");
inline constexpr Id URLSCHEME_STORAGE = Id("storage");
inline constexpr Id URLSCHEME_ZIP = Id("zip");
inline constexpr Id URLSCHEME_GZIP = Id("gzip");
inline constexpr Id URLSCHEME_MEMORY = Id("memory");
inline constexpr Id URLSCHEME_TCP = Id("tcp");
inline constexpr Id URLSCHEME_WEBSOCKET = Id("webSocket");
inline constexpr Id URLSCHEME_WEBSOCKETSECURE = Id("webSocketSecure");
inline constexpr Id URLSCHEME_HTTP = Id("http");
inline constexpr Id URLSCHEME_HTTPS = Id("https");
inline constexpr Id URLSCHEME_FTP = Id("ftp");
inline constexpr Id URLSCHEME_SFTP = Id("sftp");
inline constexpr Id URLSCHEME_PERFORCE = Id("perforce");
inline constexpr Id URLSCHEME_CRYPTO = Id("crypto");
inline constexpr Id URLSCHEME_CACHE = Id("cache");
inline constexpr Id URLSCHEME_PIPE = Id("pipe");
inline constexpr Id URLSCHEME_STDOUT = Id("stdout");
inline constexpr Id URLSCHEME_STDERR = Id("stderr");
inline constexpr Id URLSCHEME_STDIN = Id("stdin");
inline constexpr Id URLSCHEME_APKASSET = Id("apkasset");

// The options a Url reads and writes itself, each a String: the user and
// password of a host authority and the text after '?'.
extern InternedId& urlUserNameKey;
extern InternedId& urlUserPasswordKey;
extern InternedId& urlQueryKey;
// A Bool: the file streams read and write without their buffers.
extern InternedId& urlUnbufferedFileKey;
// A Bool: a "cache" Url keeps its copy in memory instead of a temporary file.
extern InternedId& urlCacheInRamKey;

} // namespace tarvo
