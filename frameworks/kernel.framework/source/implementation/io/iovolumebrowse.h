// The iterator of "volume" connections ("tarvo.IoVolumeBrowseClass").
#pragma once

#include "tarvo/iobrowse.h"

namespace tarvo
{

inline constexpr const char* VOLUME_BROWSE_CLASS_ID = "tarvo.IoVolumeBrowseClass";

// A new "file" Url (one reference) of the system path, or the error of
// setting it.
Result<UrlObject*> MakeFileUrlOfSystemPath(const String* path);

// A new iterator (one reference) over the mounted volumes for the
// connection, already on the first volume, or the error of its Init.
Result<IoBrowseObject*> OpenVolumeBrowseIterator(void* connection, GETBROWSEITERATORFLAGS flags);

} // namespace tarvo
