// Strings to and from the platform's text. On this system the platform's
// strings are NUL-terminated UTF-8 texts.
#pragma once

#include "tarvo/string.h"

namespace tarvo
{

// A new reference to a String of the UTF-8 text; the shared empty String for
// a null text or a text that does not decode (null while that is unbound).
String* ConvertNSStringToString(const char* text);

// A new NUL-terminated UTF-8 text of the String (null stands for the empty
// String), freed with FreePlatformText; null after a stop when the String has
// no UTF-8 form or no memory can be had.
char* ConvertStringToCFString(const String* string);

void FreePlatformText(char* text);

} // namespace tarvo
