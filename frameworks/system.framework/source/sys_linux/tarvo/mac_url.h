// Urls to and from the platform's URL text: a "file" Url is its system path,
// any other Url its text form with the characters a URL may not hold escaped.
// A text is NUL-terminated UTF-8, freed with FreePlatformText.
#pragma once

#include "tarvo/mac_strings.h"

namespace tarvo
{

// Null stands for the shared empty Url. Failures give the Url layer's error
// or an out-of-memory error; the text may then still be set.
Result<char*> ConvertUrlToNSURL(const UrlObject* url);

// The Url's system path as a heap text of any length; the Url layer's error,
// an illegal-argument error for a path holding U+0000, or an out-of-memory error.
Result<char*> SystemPathText(const UrlObject* url);

// The same, with the text freed and null whenever the error is set.
Result<char*> ConvertUrlToNSURLResult(const UrlObject* url);

// A new Url of the text, set from it with the system-path fallback (its
// outcome is not examined); an empty text gives an out-of-memory error.
Result<UrlObject*> ConvertCFURLToUrl(const char* text);

} // namespace tarvo
