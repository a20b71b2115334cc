// The user's language from the locale environment.
#pragma once

#include "tarvo/string.h"

namespace tarvo
{

// Longer locale values count as unset.
inline constexpr Int LANGUAGE_CAPACITY = 256;

// The first set of $LANGUAGE (its first element), $LC_ALL, $LC_MESSAGES and
// $LANG without codeset and modifier, '_' made '-', in lower case; "de-",
// "es-" and "fr-" tags give "de", "es" and "fr". "C", "POSIX" and nothing set
// give the empty text. language holds LANGUAGE_CAPACITY bytes.
void FindSystemLanguage(char* language);

// The same as a new String reference (the shared empty String when none).
String* GetSystemLanguage();

} // namespace tarvo
