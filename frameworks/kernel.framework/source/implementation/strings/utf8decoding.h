// The String layer's whole-text UTF-8 decoding.
#pragma once

#include "tarvo/streamconversion.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

namespace xstring
{
// Decodes the whole text into s as that decoding would, in the narrowest
// kind, at least Latin-1, that holds it. s has room for the text's bytes and
// holds its first `start` bytes, all ASCII, on entry; it holds all its bytes
// as Latin-1 when the text is refused.
ErrorMarker DecodeUtf8Text(String* s, const UChar* text, Int length, Int start);
} // namespace xstring

} // namespace tarvo
