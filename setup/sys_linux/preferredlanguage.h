// The user's preferred language, from the locale variables.
#pragma once

#include <optional>
#include <string>

namespace setup
{

// The tag of the first usable one of $LANGUAGE (its first element), $LC_ALL,
// $LC_MESSAGES and $LANG, lower case with '-' between its parts ("de-ch");
// "de-", "es-" and "fr-" tags give the bare language; C and POSIX give none.
std::optional<std::u16string> FindPreferredLanguage();

} // namespace setup
