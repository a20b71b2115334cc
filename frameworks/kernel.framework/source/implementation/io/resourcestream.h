// Opening a file of the application's resource folder as an input stream.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/inputstream.h"

namespace tarvo
{

// An input stream (one reference) on the named file of the resource folder.
// When the open itself fails, where names the file (one reference); it stays
// null when the file could not be named.
using ResourceStreamFunction = Result<InputStreamInterface*> (*)(const char* name, String*& where);

// The function that opens resource files; returns the one it replaces. By
// default the file input stream on the resource folder's Url.
ResourceStreamFunction SetResourceStreamFunction(ResourceStreamFunction function);

Result<InputStreamInterface*> OpenResourceStream(const char* name, String*& where);

} // namespace tarvo
