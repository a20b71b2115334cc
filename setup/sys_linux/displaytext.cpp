/*
 * Shows an entry text in three steps: drop one final line break, replace in place each unit that
 * must not reach the screen, then convert the rest to UTF-8.
 */
#include "sys_linux/displaytext.h"

#include "sys_linux/utf16text.h"

namespace setup
{

namespace
{

constexpr char16_t REPLACEMENT = 0xFFFD;

bool IsHighSurrogate(char16_t unit)
{
	return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
	return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string DisplayText(std::u16string_view text)
{
	if (!text.empty() && text.back() == u'\n')
		text.remove_suffix(1);
	if (!text.empty() && text.back() == u'\r')
		text.remove_suffix(1);
	std::u16string shown(text);
	for (size_t i = 0; i < shown.size(); ++i)
	{
		const char16_t unit = shown[i];
		// A valid surrogate pair is one character, so both halves are kept and skipped together.
		if (IsHighSurrogate(unit) && i + 1 < shown.size() && IsLowSurrogate(shown[i + 1]))
			++i;
		else if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || IsHighSurrogate(unit) || IsLowSurrogate(unit))
			shown[i] = REPLACEMENT;
	}
	std::string bytes(shown.size() * 3 + 1, '\0');
	// Every unit now has its UTF-8 form, which takes at most three bytes a unit.
	static_cast<void>(Utf8FromUtf16(shown, bytes.data(), bytes.size()));
	// NUL units were replaced above, so the first NUL is the terminator.
	bytes.resize(bytes.find('\0'));
	return bytes;
}

} // namespace setup
