// The platform form of a URL text that is not a file path.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// Copies UTF-8 text, escaping every byte below 33 or above 127 and each of
// '%', '#', ';', '?', '[' and ']' as '%' and two upper-case hexadecimal
// digits (a character above 127 thus becomes the escapes of its UTF-8 bytes);
// false when the result does not fit capacity bytes with its NUL.
Bool EscapeUrlText(const char* text, char* escaped, Int capacity);

} // namespace tarvo
