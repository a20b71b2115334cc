// New random identifiers in their 36-character text form.
#pragma once

#include "tarvo/string.h"

namespace tarvo
{

inline constexpr Int UUID_TEXT_CAPACITY = 37;
inline constexpr Int UUID_TEXT_LENGTH = 36;

// 16 bytes from the kernel's random source, marked as a random identifier
// (version 4, variant 10); false when no random bytes can be had.
Bool GenerateRandomUuid(UInt8 (&bytes)[16]);

// Groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits, the bytes in order.
void FormatUuidText(const UInt8 (&bytes)[16], char (&text)[UUID_TEXT_CAPACITY]);

// The strict text form: exactly 36 characters, "-" at 8, 13, 18 and 23 and
// hexadecimal digits of either case elsewhere; false (bytes unspecified) for
// any other text.
Bool ParseUuidText(const char (&text)[UUID_TEXT_LENGTH], UInt8 (&bytes)[16]);

// out = a new String of a new identifier's text form. Without random bytes
// out is null and the error carries the system's errno; without memory for
// the String, an out-of-memory error.
[[nodiscard]] ErrorMarker MakeUuidString(String*& out);

// As MakeUuidString; the error goes to the thread only.
String*& CreateUuidString(String*& out);

} // namespace tarvo
