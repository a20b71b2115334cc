// The name of the application's preferences folder: the startup folder's last
// name and a hash of its whole path, so two installations never share one.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// CRC-32C over the code points of the lower-cased startup path, each as four
// bytes, lowest first.
UInt32 HashPreferencesPath(const UInt32* codePoints, Int count);

// "<last name of the path, ':' made '_'>_<hash as 8 upper-case hex digits>";
// false when it does not fit capacity bytes with its NUL.
Bool FormatPreferencesFolderName(const char* startupPath, UInt32 hash, char* name, Int capacity);

} // namespace tarvo
