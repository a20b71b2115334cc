// Texts of the chooser: UTF-16 units, as the language entries hold them, and
// their strict conversions to and from UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace setup
{

// The units of valid UTF-8; none for any malformed or overlong sequence.
std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes);

// Writes the text as UTF-8 with its NUL into buffer; false, rather than a cut
// text, when it does not fit or holds a unit without a UTF-8 form.
bool Utf8FromUtf16(std::u16string_view text, char* buffer, size_t size);

// Equal when the texts differ only in the case of ASCII letters.
bool EqualIgnoringCase(std::u16string_view left, std::u16string_view right);

} // namespace setup
