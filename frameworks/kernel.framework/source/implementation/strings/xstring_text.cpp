// Text entering and leaving a String: 32-bit characters and 8-bit bytes with
// or without a string decoding.
#include <emmintrin.h>

#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/strings/utf8decoding.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

using namespace xstring;

namespace
{

// Sixty-four bytes at a time without an early exit, so the loop stays on
// whole vector registers.
Bool HasHighByte(const UChar* bytes, Int count)
{
	using Lane = UInt __attribute__((vector_size(16)));
	Lane seen{};
	Int i = 0;
	for (; i + 64 <= count; i += 64)
	{
		Lane a, b, c, d;
		memcpy(&a, bytes + i, sizeof(a));
		memcpy(&b, bytes + i + 16, sizeof(b));
		memcpy(&c, bytes + i + 32, sizeof(c));
		memcpy(&d, bytes + i + 48, sizeof(d));
		seen |= (a | b) | (c | d);
	}
	UInt rest = seen[0] | seen[1];
	for (; i + 8 <= count; i += 8)
	{
		UInt word;
		memcpy(&word, bytes + i, sizeof(word));
		rest |= word;
	}
	for (; i < count; ++i)
		rest |= bytes[i];
	return (rest & 0x8080808080808080ULL) != 0;
}

// Copies the bytes and says whether they are all ASCII, a piece at a time
// so each piece is looked at while it is still in the cache.
STRINGKIND CopyBytes(UChar* to, const UChar* from, Int count)
{
	constexpr Int PIECE = 16384;
	Bool high = false;
	for (Int done = 0; done < count; done += PIECE)
	{
		const Int n = count - done < PIECE ? count - done : PIECE;
		memcpy(to + done, from + done, size_t(n));
		high = HasHighByte(to + done, n) || high;
	}
	return high ? STRINGKIND::LATIN1 : STRINGKIND::ASCII;
}

// Zero-extends 8- or 16-bit characters, sixteen at a time in vector
// registers, which the compiler does not do for this loop by itself.
template <typename T>
void WidenToUtf32(const T* from, Int count, Utf32Char* to)
{
	const __m128i zero = _mm_setzero_si128();
	const auto store = [to, zero](Int i, __m128i units) {
		_mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi16(units, zero));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 4), _mm_unpackhi_epi16(units, zero));
	};
	Int i = 0;
	for (; i + 16 <= count; i += 16)
	{
		const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
		if constexpr (sizeof(T) == 1)
		{
			store(i, _mm_unpacklo_epi8(a, zero));
			store(i + 8, _mm_unpackhi_epi8(a, zero));
		}
		else
		{
			store(i, a);
			store(i + 8, _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8)));
		}
	}
	for (; i < count; ++i)
		to[i] = from[i];
}

void MakeEmptyOfKind(String* s, STRINGKIND kind)
{
	s->_byteCount = 0;
	s->_kind = kind;
	s->_shift = ShiftOf(kind);
}

// The String takes the array's storage as its UTF32 text; the array is left empty.
void AdoptCharacters(String* s, AdapterArray<UInt32>& characters)
{
	ReleaseStorage(s);
	MakeEmptyOfKind(s, STRINGKIND::UTF32);
	if (characters._capacity > 0)
	{
		s->_text = reinterpret_cast<UChar*>(characters._data);
		s->_capacity = characters._capacity * 4;
		s->_byteCount = characters._count * 4;
		characters._data = reinterpret_cast<UInt32*>(&characters);
		characters._count = 0;
		characters._capacity = 0;
	}
}

} // namespace

ErrorMarker GetStringUtf32Buffer(const String* s, Utf32Buffer& buffer)
{
	const Int count = GetCount(s);
	if (!buffer.Resize(count, RESIZEFLAGS::NO_CONSTRUCT))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	Utf32Char* to = buffer.GetFirst();
	// One loop per width, so each widens without a test per character.
	switch (s->_shift & 63)
	{
	case 0:
		WidenToUtf32(s->_text, count, to);
		break;
	case 1:
		WidenToUtf32(reinterpret_cast<const UInt16*>(s->_text), count, to);
		break;
	default:
		memcpy(to, s->_text, size_t(count) * sizeof(Utf32Char));
		break;
	}
	return nullptr;
}

// The UTF-8 decoder's objects are recognised by their class.
Bool IsUtf8Decoding(const StreamConversion* decoding)
{
	const StreamConversion* utf8 = GetUtf8Decoder();
	return utf8 && GetConversionClass(decoding) == GetConversionClass(utf8);
}

ErrorMarker SetStringChars(String* s, const Char* text, Int length, const StreamConversion* decoding)
{
	MakeEmptyOfKind(s, STRINGKIND::ASCII);
	length = TextLength(text, length);
	if (length == 0)
		return nullptr;
	if (s->_capacity < length && !SetStorage(s, length))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	const auto* bytes = reinterpret_cast<const UChar*>(text);
	s->_byteCount = length;
	if (decoding && IsUtf8Decoding(decoding))
	{
		const Int ascii = CopyAsciiPrefix(s->_text, bytes, length);
		return ascii == length ? nullptr : DecodeUtf8Text(s, bytes, length, ascii);
	}
	s->_kind = CopyBytes(s->_text, bytes, length);
	if (!decoding)
		return nullptr;
	AdapterArray<UInt32> characters;
	if (ErrorMarker error = ConvertAll(decoding, bytes, length, MakeArrayAdapter(characters), CONVERSION_SIZE_HINT))
		return error;
	AdoptCharacters(s, characters);
	const STRINGKIND kind = KindOfCharacters(reinterpret_cast<const Utf32Char*>(s->_text), GetCount(s));
	// Narrowing needs no room: it cannot fail. Decoded text never comes out ASCII.
	if (kind != STRINGKIND::UTF32)
		ChangeKind(s, kind == STRINGKIND::ASCII ? STRINGKIND::LATIN1 : kind, 0);
	return nullptr;
}

ErrorMarker SetStringUtf8Chars(String* s, const Char* text, Int length)
{
	return SetStringChars(s, text, length, GetUtf8Decoder());
}

ErrorMarker SetStringUtf32Chars(String* s, const Utf32Char* characters, Int count)
{
	if (count == -1)
	{
		count = 0;
		if (characters)
			while (characters[count] != 0)
				++count;
	}
	if (count < 0 || (count > 0 && !characters))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	ReleaseStorage(s);
	MakeEmptyOfKind(s, KindOfCharacters(characters, count));
	if (count > 0 && !MakeRoom(s, 0, count << s->_shift))
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	for (Int i = 0; i < count; ++i)
		StoreChar(s, i, characters[i]);
	return nullptr;
}

} // namespace tarvo
