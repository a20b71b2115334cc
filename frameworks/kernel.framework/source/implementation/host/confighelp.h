// The parameter help table: one entry per declared key name, recorded while
// the command line asks for help, printed and emptied at the end of the start.
// It lives on the C library's heap like the database.
#pragma once

#include "implementation/host/configmemory.h"
#include "tarvo/hashmap.h"

namespace tarvo
{

inline constexpr Int HELP_TEXT_SIZE = 1024;

// A key name, copied (at most 1023 characters).
struct HelpName
{
	char _text[HELP_TEXT_SIZE];

	HelpName(const char* name);
};

struct HelpNameHash
{
	// h = h * 31 + byte over the kept characters.
	static UInt Hash(const char* name);
	static UInt Hash(const HelpName& name) { return Hash(name._text); }
};

struct HelpNameEqual
{
	static Bool Equal(const HelpName& a, const char* b);
	static Bool Equal(const HelpName& a, const HelpName& b) { return Equal(a, b._text); }
};

struct ParameterHelpEntry
{
	// The declaring caller's text, not copied.
	const char* _help;
	// Printed after the name, for example "=[true|false] (default false)".
	char _valueFormat[HELP_TEXT_SIZE];
	// Printed after the value format; only choices with a default fill it.
	char _defaultText[HELP_TEXT_SIZE];
	Int32 _category;
};

using ParameterHelpTable = HashMap<HelpName, ParameterHelpEntry, HelpNameHash, HelpNameEqual, ConfigMallocAllocator>;

ParameterHelpTable& GetParameterHelpTable();

enum class HELPRECORD
{
	// Help is not being recorded.
	NONE,
	CREATED,
	EXISTING,
	NO_MEMORY,
};

// Finds or creates the entry of name; a new entry gets the help text and the
// category.
HELPRECORD FindOrCreateHelpEntry(const char* name, Int32 category, const char* help, ParameterHelpEntry*& entry);

// A new entry with its value format, or nothing when the name has one already.
// False only when an entry was needed and could not be made.
Bool RecordHelp(const char* name, Int32 category, const char* help, const char* valueFormat);

// Appends the choice to the list in the value format ("=[a|b|c]"), and with
// isDefault " (default <choice>)" to the default text; both stop at 1023.
void AddHelpChoice(ParameterHelpEntry& entry, const char* choice, Bool isDefault);

// Appends text, keeping at most 1023 characters.
void AppendHelpText(char (&buffer)[HELP_TEXT_SIZE], const char* text);

} // namespace tarvo
