// What a file Url names on disk, the creation of folders and the input
// stream on a file, as the file connection answers them. Urls of other
// schemes have no connection here.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

class UrlObject;

enum class IODETECT : UInt32
{
	// No handler or no connection.
	UNKNOWN = 0,
	NONEXISTENT = 1,
	OTHER = 2,
	FILE = 3,
	// The link itself: links are not followed.
	LINK = 4,
	DIRECTORY = 5,
};

IODETECT UrlIoDetect(const UrlObject* url);

// Creates the folder the Url names; with createParents its missing parents
// first, from the top down. The folders made before an error stay.
ErrorMarker UrlIoCreateDirectory(const UrlObject* url, Bool createParents);

// An input stream (one reference) on the file the Url names; the shared
// null-return error for a Url without a file.
Result<InputStreamInterface*> UrlOpenInputStream(const UrlObject* url, OPENSTREAMFLAGS flags);

} // namespace tarvo
