// printf-style formatting into a fixed character buffer, for the lowest
// layers that cannot build Strings (debug output, thread dumps, statistics).
#pragma once

#include <cstdarg>

#include "tarvo/apibase.h"

namespace tarvo
{

// Formats into buffer and returns the number of characters written before the
// terminating zero. A text that does not fit is cut to size - 1 characters and
// terminated. An encoding error leaves the empty text and gives 0, so that the
// count never covers bytes nobody wrote. A size below 1 writes nothing and
// gives 0.
Int FormatToBuffer(char* buffer, Int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
Int FormatToBufferV(char* buffer, Int size, const char* format, va_list arguments) __attribute__((format(printf, 3, 0)));

} // namespace tarvo
