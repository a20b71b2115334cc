// The diagnostic lines of the formatter and the scanner: the message formatted
// with the offending String as its one argument.
#pragma once

#include "tarvo/string.h"

namespace tarvo
{

// Prints the message (a format with one '@') filled with the String as a
// diagnostic with this unit's location; nothing when it cannot be formatted.
void ReportWithString(const char* message, const String* argument, Int line, const char* file);

} // namespace tarvo
