// The folder iterator of "file" connections ("tarvo.IoFileBrowseClass").
#pragma once

#include "tarvo/iobrowse.h"

namespace tarvo
{

// A new iterator (one reference) over the folder of the connection, already
// on its first entry, or the error of its Init.
Result<IoBrowseObject*> OpenFileBrowseIterator(void* connection, GETBROWSEITERATORFLAGS flags);

} // namespace tarvo
