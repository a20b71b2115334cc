// What a file Url names on disk and the creation of folders, as the file
// connection answers them; Urls of other schemes are not files.
#pragma once

#include "tarvo/ioconnection.h"

namespace tarvo
{

class UrlObject;

IODETECT UrlIoDetect(const UrlObject* url);

// Creates the folder the Url names; with createParents its missing parents
// first, from the top down. The folders made before an error stay; each is
// appended to created (may be null) in the order made.
ErrorMarker UrlIoCreateDirectory(const UrlObject* url, Bool createParents, CreatedFolderList* created = nullptr);

} // namespace tarvo
