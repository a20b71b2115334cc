// Entry texts as the front ends show them.
#pragma once

#include <string>
#include <string_view>

namespace setup
{

// The text as UTF-8 without its final line break, every other control
// character (C0, DEL, C1) and every unit without a UTF-8 form shown as U+FFFD:
// a language file must not drive the terminal.
std::string DisplayText(std::u16string_view text);

} // namespace setup
