// New random identifiers in their 36-character text form.
#pragma once

#include "tarvo/string.h"

namespace tarvo
{

inline constexpr Int UUID_TEXT_CAPACITY = 37;

// 16 bytes from the kernel's random source, marked as a random identifier
// (version 4, variant 10); false when no random bytes can be had.
Bool GenerateRandomUuid(UInt8 (&bytes)[16]);

// Groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits, the bytes in order.
void FormatUuidText(const UInt8 (&bytes)[16], char (&text)[UUID_TEXT_CAPACITY]);

// out = a new String of a new identifier's text form; null when no random
// bytes or no String can be had.
String*& CreateUuidString(String*& out);

} // namespace tarvo
