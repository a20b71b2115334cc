// The String layer's whole-text UTF-8 decoding.
#pragma once

#include <emmintrin.h>

#include "tarvo/streamconversion.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

namespace xstring
{
// Copies the bytes while they are ASCII, looking at each as it passes, and
// returns the index of the first one of 128 or above (count when there is
// none): what follows is decoded, not copied. Writes sixteen bytes at a
// time while sixteen are left. Inline: the ASCII text's whole conversion.
inline Int CopyAsciiPrefix(UChar* to, const UChar* from, Int count)
{
	const auto load = [from](Int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)); };
	const auto store = [to](Int i, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), bytes); };
	Int i = 0;
	for (; i + 64 <= count; i += 64)
	{
		const __m128i a = load(i), b = load(i + 16), c = load(i + 32), d = load(i + 48);
		if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
			break;
		store(i, a);
		store(i + 16, b);
		store(i + 32, c);
		store(i + 48, d);
	}
	for (; i + 16 <= count; i += 16)
	{
		const __m128i bytes = load(i);
		const UInt32 high = UInt32(_mm_movemask_epi8(bytes));
		store(i, bytes);
		if (high != 0)
			return i + __builtin_ctz(high);
	}
	for (; i < count && from[i] < 0x80; ++i)
		to[i] = from[i];
	return i;
}

// Decodes the whole text into s as that decoding would, in the narrowest
// kind, at least Latin-1, that holds it. s has room for the text's bytes and
// holds its first `start` bytes, all ASCII, on entry; it holds all its bytes
// as Latin-1 when the text is refused.
ErrorMarker DecodeUtf8Text(String* s, const UChar* text, Int length, Int start);
} // namespace xstring

} // namespace tarvo
