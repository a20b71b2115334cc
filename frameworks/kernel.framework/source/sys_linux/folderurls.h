// The application's folders as Urls: the start paths kept in the
// ApplicationGlobals, every folder kind, unique names and the file browser.
#pragma once

#include "implementation/host/folderkind.h"
#include "tarvo/urlref.h"

namespace tarvo
{

// The bundle's file-system path as a new String reference; the empty String
// when it cannot be found.
String* GetBundlePath();

// A new Url: a copy of base (null: the shared empty Url) with the name appended.
Result<UrlObject*> AppendUrlName(const UrlObject* base, const String* name);
// As above, with the name as UTF-8 text.
Result<UrlObject*> AppendUrlName(const UrlObject* base, const char* name);

// A new Url set from the system path with the Url's set-from-text operation
// (its outcome is not examined); null without memory.
UrlObject* MakeUrlOfSystemPath(const char* path);

// Fills the arguments and the start folders of the ApplicationGlobals; an
// argument that is not UTF-8 ends it with the decoder's error and no folder set.
ErrorMarker InitStartPaths();

// A new reference to the folder's Url; without ApplicationGlobals, or for a
// kind above 11, the stop "Stop" and the empty Url without error.
Result<UrlObject*> GetFolderUrlByKind(FOLDERKIND kind);

// Sets the temporary and the preferences folder from the configured paths
// (null or empty: that folder stays as it is). Without ApplicationGlobals, or
// when a Url cannot be made, nothing changes.
void SetConfiguredFolders(const String* temporaryPath, const String* prefsPath);

// base with a new random identifier's text appended as a name.
Result<UrlObject*> MakeUniqueUrl(const UrlObject* base);

// Shows the Url in the file browser; an error only when it has no platform form.
ErrorMarker RevealInFileBrowser(const UrlObject* url);

} // namespace tarvo
