/*
 * Converts between UTF-8 and UTF-16 and compares texts without regard to ASCII case. Both
 * conversions refuse a text as a whole at its first bad unit or sequence instead of replacing it.
 */
#include "sys_linux/utf16text.h"

namespace setup
{

namespace
{

bool IsContinuation(unsigned char byte)
{
	return (byte & 0xC0) == 0x80;
}

char16_t FoldAscii(char16_t unit)
{
	return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit;
}

} // namespace

std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes)
{
	std::u16string text;
	// UTF-8 never gives more units than it has bytes, so this is enough.
	text.reserve(bytes.size());
	size_t i = 0;
	while (i < bytes.size())
	{
		const unsigned char lead = static_cast<unsigned char>(bytes[i]);
		size_t length;
		char32_t value;
		// The smallest value that needs this length; it exposes overlong forms. C0 80 decodes to
		// 0, which is below 0x80, and is refused.
		char32_t least;
		if (lead < 0x80)
		{
			text += char16_t(lead);
			++i;
			continue;
		}
		if ((lead & 0xE0) == 0xC0)
		{
			length = 2;
			value = lead & 0x1F;
			least = 0x80;
		}
		else if ((lead & 0xF0) == 0xE0)
		{
			length = 3;
			value = lead & 0x0F;
			least = 0x800;
		}
		else if ((lead & 0xF8) == 0xF0)
		{
			length = 4;
			value = lead & 0x07;
			least = 0x10000;
		}
		else
			return std::nullopt;
		if (bytes.size() - i < length)
			return std::nullopt;
		for (size_t k = 1; k < length; ++k)
		{
			const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
			if (!IsContinuation(next))
				return std::nullopt;
			value = (value << 6) | (next & 0x3F);
		}
		if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
			return std::nullopt;
		if (value >= 0x10000)
		{
			// U+1F600 leaves 0xF600 here, which gives the pair D83D DE00.
			value -= 0x10000;
			text += char16_t(0xD800 + (value >> 10));
			text += char16_t(0xDC00 + (value & 0x3FF));
		}
		else
			text += char16_t(value);
		i += length;
	}
	return text;
}

// After false the buffer may hold part of the text without a NUL, so it must not be read.
bool Utf8FromUtf16(std::u16string_view text, char* buffer, size_t size)
{
	size_t used = 0;
	auto put = [&](char32_t value, size_t length) {
		// A character that would fill the buffer exactly is refused too, since the NUL needs one
		// more byte.
		if (size - used <= length)
			return false;
		static constexpr unsigned char LEADS[] = {0, 0, 0xC0, 0xE0, 0xF0};
		// Fills from the last byte to the first, as the lowest six bits go last: U+00E9 gives A9,
		// then the lead C3.
		for (size_t k = length - 1; k > 0; --k)
		{
			buffer[used + k] = char(0x80 | (value & 0x3F));
			value >>= 6;
		}
		buffer[used] = char(LEADS[length] | value);
		used += length;
		return true;
	};
	if (size == 0)
		return false;
	for (size_t i = 0; i < text.size(); ++i)
	{
		char32_t value = text[i];
		size_t length = value < 0x80 ? 1 : value < 0x800 ? 2 : 3;
		if (value >= 0xDC00 && value <= 0xDFFF)
			return false;
		if (value >= 0xD800 && value <= 0xDBFF)
		{
			if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
				return false;
			// The increment consumes the low surrogate, so the loop does not meet it again as a
			// lone one.
			value = 0x10000 + ((value - 0xD800) << 10) + (text[++i] - 0xDC00);
			length = 4;
		}
		if (!put(value, length))
			return false;
	}
	buffer[used] = 0;
	return true;
}

bool EqualIgnoringCase(std::u16string_view left, std::u16string_view right)
{
	if (left.size() != right.size())
		return false;
	for (size_t i = 0; i < left.size(); ++i)
	{
		if (FoldAscii(left[i]) != FoldAscii(right[i]))
			return false;
	}
	return true;
}

} // namespace setup
