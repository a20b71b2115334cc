// The operating system's display name from its os-release file.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// At most this many bytes are read of one file.
inline constexpr Int OS_RELEASE_FILE_CAPACITY = 4096;
// A name with its NUL; a longer one counts as missing.
inline constexpr Int OS_NAME_CAPACITY = 256;

// The last PRETTY_NAME assignment of an os-release text, unquoted and with its
// backslash escapes resolved; false (name empty) when there is none or the
// last one is malformed, too long, empty or not valid UTF-8.
Bool ParseOsPrettyName(const char* text, Int length, char (&name)[OS_NAME_CAPACITY]);

// PRETTY_NAME of <root>/etc/os-release, else of <root>/usr/lib/os-release,
// else "Linux", as os-release defines it.
void ReadOsPrettyName(const char* root, char (&name)[OS_NAME_CAPACITY]);

} // namespace tarvo
