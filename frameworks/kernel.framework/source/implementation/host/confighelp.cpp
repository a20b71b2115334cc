/*
 * Collects the help texts of declared keys in one table that is created on first use. A query
 * finds or creates the entry of its key, and only the creating call sets the help text and
 * category. The value format and default text then grow by bounded appends. Names, hashes and
 * comparisons all stop at the same length, so a long name finds its own cut copy.
 */
#include "implementation/host/confighelp.h"

#include <cstring>

#include "implementation/host/configdatabase.h"

namespace tarvo
{

namespace
{

// One byte of each buffer is reserved for the terminating NUL.
constexpr size_t KEPT = size_t(HELP_TEXT_SIZE - 1);

} // namespace

HelpName::HelpName(const char* name)
{
	const size_t length = strnlen(name, KEPT);
	memcpy(_text, name, length);
	_text[length] = 0;
}

UInt HelpNameHash::Hash(const char* name)
{
	UInt hash = 0;
	// The limit must match the one in the HelpName constructor; otherwise an overlong name and its
	// stored copy would hash differently.
	for (size_t i = 0; i < KEPT && name[i]; ++i)
		hash = hash * 31 + UInt8(name[i]);
	return hash;
}

Bool HelpNameEqual::Equal(const HelpName& a, const char* b)
{
	return strncmp(a._text, b, KEPT) == 0;
}

ParameterHelpTable& GetParameterHelpTable()
{
	// Never destroyed: the table is emptied explicitly, and a static
	// destructor must not run after the C heap's users are gone.
	alignas(ParameterHelpTable) static unsigned char storage[sizeof(ParameterHelpTable)];
	static ParameterHelpTable* const table = new (storage) ParameterHelpTable();
	return *table;
}

HELPRECORD FindOrCreateHelpEntry(const char* name, Int32 category, const char* help, ParameterHelpEntry*& entry)
{
	entry = nullptr;
	// Without a help text the key stays out of the table even while help is requested.
	if (!ConfigHelpRequested || !help)
		return HELPRECORD::NONE;
	Bool created = false;
	const auto result = GetParameterHelpTable().FindOrInsert(name, created);
	if (!result._node)
		return HELPRECORD::NO_MEMORY;
	entry = &result._node->GetValue();
	if (!created)
		return HELPRECORD::EXISTING;
	entry->_help = help;
	entry->_category = category;
	return HELPRECORD::CREATED;
}

Bool RecordHelp(const char* name, Int32 category, const char* help, const char* valueFormat)
{
	ParameterHelpEntry* entry = nullptr;
	const HELPRECORD record = FindOrCreateHelpEntry(name, category, help, entry);
	if (record == HELPRECORD::CREATED)
		AppendHelpText(entry->_valueFormat, valueFormat);
	// NONE and EXISTING count as success, so a query goes on to read its value when nothing new is
	// recorded.
	return record != HELPRECORD::NO_MEMORY;
}

void AppendHelpText(char (&buffer)[HELP_TEXT_SIZE], const char* text)
{
	size_t length = strnlen(buffer, KEPT);
	for (; length < KEPT && *text; ++text)
		buffer[length++] = *text;
	buffer[length] = 0;
}

void AddHelpChoice(ParameterHelpEntry& entry, const char* choice, Bool isDefault)
{
	const size_t length = strlen(entry._valueFormat);
	if (length == 0)
		AppendHelpText(entry._valueFormat, "=[");
	else
		entry._valueFormat[length - 1] = '|';
	AppendHelpText(entry._valueFormat, choice);
	AppendHelpText(entry._valueFormat, "]");
	if (isDefault)
	{
		AppendHelpText(entry._defaultText, " (default ");
		AppendHelpText(entry._defaultText, choice);
		AppendHelpText(entry._defaultText, ")");
	}
}

} // namespace tarvo
