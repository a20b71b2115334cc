/*
 * Derives a language tag from the locale variables. FindSystemLanguage asks ReadTag for one
 * variable after the other, and the first well-formed value decides; GetSystemLanguage wraps that
 * text in a String.
 */
#include "sys_linux/systemlanguage.h"

#include <cstdlib>
#include <cstring>

#include "tarvo/mac_strings.h"

namespace tarvo
{

namespace
{

constexpr const char* LOCALE_VARIABLES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
constexpr const char* SHORT_LANGUAGES[] = {"de", "es", "fr"};

char LowerAscii(char c)
{
	return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

Bool IsTagCharacter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The language tag of one variable's value; false when unset, overlong or malformed.
Bool ReadTag(const char* variable, char* tag)
{
	const char* value = getenv(variable);
	if (!value)
		return false;
	const size_t length = strnlen(value, size_t(LANGUAGE_CAPACITY));
	if (length >= size_t(LANGUAGE_CAPACITY))
		return false;
	// $LANGUAGE is a ':'-separated list; the first element counts.
	size_t end = strcspn(value, strcmp(variable, "LANGUAGE") == 0 ? ":.@" : ".@");
	// An empty first part, as in ".UTF-8", counts as unset, so the caller tries the next variable.
	if (end == 0)
		return false;
	for (size_t i = 0; i < end; ++i)
	{
		if (!IsTagCharacter(value[i]))
			return false;
		tag[i] = value[i] == '_' ? '-' : LowerAscii(value[i]);
	}
	tag[end] = 0;
	return true;
}

} // namespace

void FindSystemLanguage(char* language)
{
	language[0] = 0;
	char tag[LANGUAGE_CAPACITY];
	for (const char* variable : LOCALE_VARIABLES)
	{
		if (!ReadTag(variable, tag))
			continue;
		// This ends the search instead of moving on: with LC_ALL=C.UTF-8 a later LANG is not
		// looked at.
		if (strcmp(tag, "c") == 0 || strcmp(tag, "posix") == 0)
			return;
		for (const char* shortLanguage : SHORT_LANGUAGES)
		{
			// "de_DE.UTF-8" arrives here as "de-de" and becomes "de", while "pt-br" is kept whole.
			// A one-letter tag fails at its terminator, before tag[2] is read.
			if (tag[0] == shortLanguage[0] && tag[1] == shortLanguage[1] && tag[2] == '-')
			{
				strcpy(language, shortLanguage);
				return;
			}
		}
		strcpy(language, tag);
		return;
	}
}

String* GetSystemLanguage()
{
	char language[LANGUAGE_CAPACITY];
	FindSystemLanguage(language);
	return ConvertNSStringToString(language);
}

} // namespace tarvo
