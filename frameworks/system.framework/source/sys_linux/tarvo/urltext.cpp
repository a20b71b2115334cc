/*
 * Escapes URL text byte by byte, in one pass into a fixed buffer.
 */
#include "tarvo/urltext.h"

#include <cstring>

namespace tarvo
{

namespace
{

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char ESCAPED_MARKS[] = "%#;?[]";

Bool NeedsEscape(UChar c)
{
	return c < 33 || c > 127 || strchr(ESCAPED_MARKS, c) != nullptr;
}

} // namespace

Bool EscapeUrlText(const char* text, char* escaped, Int capacity)
{
	Int length = 0;
	for (const char* c = text; *c; ++c)
	{
		const UChar byte = UChar(*c);
		const Bool escape = NeedsEscape(byte);
		// Staying strictly below capacity leaves room for the NUL: at capacity 4, "abc" fits but
		// "a " would need 5 bytes.
		if (length + (escape ? 3 : 1) >= capacity)
			return false;
		if (!escape)
		{
			escaped[length++] = char(byte);
			continue;
		}
		escaped[length++] = '%';
		escaped[length++] = HEX_DIGITS[byte >> 4];
		escaped[length++] = HEX_DIGITS[byte & 0xF];
	}
	// Only empty text with no capacity at all gets caught here.
	if (length >= capacity)
		return false;
	escaped[length] = 0;
	return true;
}

} // namespace tarvo
