// The file-system operations behind the file connection. The Urls must be
// "file" Urls (the source is checked first) except where noted; a failing
// system call gives an I/O error for the Url with the errno error as cause.
#pragma once

#include <sys/stat.h>

#include "tarvo/ioconnection.h"

namespace tarvo
{

class UrlObject;

// lstat of the Url's path (no scheme check).
ErrorMarker SysLinkStatus(const UrlObject* url, struct stat& status);

// Only the bits set in the mask change; LOCKED is the immutable inode flag,
// which is lifted for the mode change and put back unless the mask names it.
ErrorMarker SysSetFileAttributes(const UrlObject* url, IOATTRIBUTES flags, IOATTRIBUTES mask);
// MODIFIED or ACCESSED, the other time kept; CREATED is not settable here.
ErrorMarker SysSetFileTime(const UrlObject* url, IOTIMEMODE mode, const UniversalDateTime& time);
// An empty folder or any other entry; a link itself, never its target. With
// force the owner-write bit and the immutable flag are lifted for a second
// try, and put back when that fails too.
ErrorMarker SysDeleteFile(const UrlObject* url, Bool force);
// Creates the file, empty and private (mode 0600), and fails when any entry,
// a link included, has the name already: a private name nobody can plant.
ErrorMarker SysReserveFile(const UrlObject* url);
// One folder, mode 0755 less the umask.
ErrorMarker SysCreateDirectory(const UrlObject* url);
// Copies into a new file beside the destination that replaces it only once
// complete: a failed copy leaves the destination as it was.
ErrorMarker SysCopyFile(const UrlObject* source, const UrlObject* destination, Bool overwrite, Bool removeReadOnly);
// A rename; across file systems a copy of the file or folder tree and the
// removal of the source. Never replaces an existing destination.
ErrorMarker SysMoveFile(const UrlObject* source, const UrlObject* destination);
// Moves the folder's entries into the existing destination folder, then
// removes the emptied source folder.
ErrorMarker SysMoveDirectoryContents(const UrlObject* source, const UrlObject* destination);
// Never replaces an existing destination.
ErrorMarker SysRenameFile(const UrlObject* source, const UrlObject* destination);
// A rename that replaces an existing destination other than a folder; a
// link in its place is replaced itself, never written through.
ErrorMarker SysReplaceFile(const UrlObject* source, const UrlObject* destination);
// Opens the Url with the desktop's default application and waits for the launcher.
ErrorMarker SysOpenFileInFinder(const UrlObject* url);
// Opens the Url (OPEN_IN_APPLICATION first) or shows it in the file browser
// (SHOW_IN_FILE_BROWSER); neither flag is not implemented.
ErrorMarker SysShowInOS(const UrlObject* url, IOSHOWINOSFLAGS flags);
// Free bytes (those kept for the superuser included) and all bytes of the
// file system that holds the Url.
ErrorMarker SysGetFreeVolumeSpace(const UrlObject* url, Int& freeBytes, Int& totalBytes);
// The Url of the existing entry with every link on its path resolved (one
// reference), or null when the entry cannot be reached.
UrlObject* SysResolveSymbolicLink(const UrlObject* url);

} // namespace tarvo
