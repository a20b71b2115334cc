#include "sys_linux/preferredlanguage.h"

#include <cstdlib>
#include <cstring>

namespace setup
{

namespace
{

// Values of this length or more count as unset, as in the host.
constexpr size_t VALUE_LIMIT = 256;
constexpr const char* LOCALE_VARIABLES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
constexpr const char16_t* SHORT_LANGUAGES[] = {u"de", u"es", u"fr"};

bool IsTagCharacter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The tag of one variable's value; none when unset, empty, overlong or malformed.
std::optional<std::u16string> ReadTag(const char* variable)
{
	const char* value = getenv(variable);
	if (!value || strnlen(value, VALUE_LIMIT) >= VALUE_LIMIT)
		return std::nullopt;
	// $LANGUAGE is a ':'-separated list; its first element counts.
	const size_t end = strcspn(value, strcmp(variable, "LANGUAGE") == 0 ? ":.@" : ".@");
	if (end == 0)
		return std::nullopt;
	std::u16string tag;
	for (size_t i = 0; i < end; ++i)
	{
		const char c = value[i];
		if (!IsTagCharacter(c))
			return std::nullopt;
		tag += c == '_' ? u'-' : c >= 'A' && c <= 'Z' ? char16_t(c - 'A' + 'a') : char16_t(c);
	}
	return tag;
}

} // namespace

std::optional<std::u16string> FindPreferredLanguage()
{
	for (const char* variable : LOCALE_VARIABLES)
	{
		std::optional<std::u16string> tag = ReadTag(variable);
		if (!tag)
			continue;
		if (*tag == u"c" || *tag == u"posix")
			return std::nullopt;
		for (const char16_t* shortLanguage : SHORT_LANGUAGES)
		{
			if (tag->size() > 2 && tag->compare(0, 2, shortLanguage) == 0 && (*tag)[2] == u'-')
				return std::u16string(shortLanguage);
		}
		return tag;
	}
	return std::nullopt;
}

} // namespace setup
