/*
 * Reads typed values from the global database. A query first records its key for the help, then
 * looks up the winning entry, parses or compares its text, and leaves a state behind for the later
 * report. Numbers and bools are parsed once and answered from the entry's cache afterwards,
 * whereas choices and strings go back to the text on each call. The value passed in serves as the
 * default shown in the help, so callers must set it before the call.
 */
#include "implementation/host/configqueries.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "implementation/host/confighelp.h"
#include "tarvo/streamconversion.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

namespace
{

constexpr Int BOOL_KEPT = 31;
constexpr Int INT_KEPT = 127;

// The first kept characters of text, NUL-terminated, in a caller's buffer.
template <size_t N>
const char* KeepPrefix(const char* text, Int kept, char (&buffer)[N])
{
	// The smaller of the wanted length and the buffer's room wins, which leaves space for the NUL.
	const size_t length = strnlen(text, size_t(kept) < N - 1 ? size_t(kept) : N - 1);
	memcpy(buffer, text, length);
	buffer[length] = 0;
	return buffer;
}

Bool IsChecked(const ConfigEntry& entry)
{
	return entry._state != CONFIGSTATE::UNCHECKED;
}

// The integer and float queries: parse once, clamp, cache.
template <typename T>
Bool QueryNumber(const char* key, T& value, T minimum, T maximum, Int32 category, const char* help, const char* format, T ConfigEntry::*cache,
	Bool (*parse)(const char*, Int, T&, Bool&))
{
	// Recording comes before the lookup, so the help also lists keys that nobody has set.
	if (!RecordHelp(key, category, help, format))
		return false;
	ConfigEntry* entry = FindConfigEntry(configDatabase, key);
	if (!entry)
		return false;
	// The cache holds the number as the first query clamped it; a later query with another range
	// gets that number unchanged.
	if (IsChecked(*entry))
	{
		value = entry->*cache;
		return entry->_state == CONFIGSTATE::VALID || entry->_state == CONFIGSTATE::OUTOFRANGE;
	}
	T number{};
	Bool outOfRange = false;
	if (!parse(GetConfigValue(*entry), INT_KEPT, number, outOfRange))
	{
		entry->_state = CONFIGSTATE::INVALID;
		return false;
	}
	// With a range of 1 to 256 the text "900" yields 256 and OUTOFRANGE. The query still returns
	// true, as the clamped number is usable.
	if (number < minimum || number > maximum)
	{
		number = number < minimum ? minimum : maximum;
		outOfRange = true;
	}
	entry->_state = outOfRange ? CONFIGSTATE::OUTOFRANGE : CONFIGSTATE::VALID;
	entry->*cache = number;
	value = number;
	return true;
}

// "=[string]", and the current value as its default when it is not empty.
void SetStringValueFormat(ParameterHelpEntry& entry, const String* value)
{
	AppendHelpText(entry._valueFormat, "=[string]");
	if (!value || stringInterfaceTable.GetLength(value) == 0)
		return;
	char text[HELP_TEXT_SIZE];
	// A value that cannot be encoded into the buffer is listed without its default.
	if (stringInterfaceTable.EncodeToBuffer(value, CharBuffer{text, HELP_TEXT_SIZE}, GetUtf8Encoder())._error)
		return;
	AppendHelpText(entry._valueFormat, " (default \"");
	AppendHelpText(entry._valueFormat, text);
	AppendHelpText(entry._valueFormat, "\")");
}

} // namespace

Bool ParseConfigBool(const char* value, Bool& result)
{
	char text[BOOL_KEPT + 1];
	// Cutting at 31 characters cannot create a match, since the longest accepted word has five.
	KeepPrefix(value, BOOL_KEPT, text);
	if (strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0)
		result = false;
	else if (strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0)
		result = true;
	else
		return false;
	return true;
}

Bool ParseConfigInt(const char* value, Int kept, Int& result, Bool& outOfRange)
{
	char text[1024];
	KeepPrefix(value, kept, text);
	char* end = nullptr;
	// strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for an
	// overflow of this number.
	errno = 0;
	const long long number = strtoll(text, &end, 10);
	// Only a text without any leading number fails: "12abc" reads as 12, the empty text is
	// rejected.
	if (end == text)
		return false;
	outOfRange = errno == ERANGE;
	result = Int(number);
	return true;
}

Bool ParseConfigFloat(const char* value, Int kept, Float64& result, Bool& outOfRange)
{
	char text[1024];
	KeepPrefix(value, kept, text);
	char* end = nullptr;
	errno = 0;
	const Float64 number = strtod(text, &end);
	if (end == text)
		return false;
	// Underflow to a tiny value is still that value; only an overflow saturates.
	outOfRange = errno == ERANGE && std::isinf(number);
	result = number;
	return true;
}

Bool ConfigQueryBool(const char* key, Bool& value, Int32 category, const char* help)
{
	// The format must be chosen here, before the value is overwritten with the configured one.
	if (!RecordHelp(key, category, help, value ? "=[true|false] (default true)" : "=[true|false] (default false)"))
		return false;
	ConfigEntry* entry = FindConfigEntry(configDatabase, key);
	if (!entry)
		return false;
	if (IsChecked(*entry))
	{
		value = entry->_numberCache != 0;
		return entry->_state == CONFIGSTATE::VALID;
	}
	Bool parsed = false;
	if (!ParseConfigBool(GetConfigValue(*entry), parsed))
	{
		entry->_state = CONFIGSTATE::INVALID;
		return false;
	}
	entry->_state = CONFIGSTATE::VALID;
	entry->_numberCache = parsed ? 1 : 0;
	value = parsed;
	return true;
}

Bool ConfigQueryChoice(const char* key, const char* choice, Bool matchCase, Bool isDefault, Int32 category, const char* help)
{
	ParameterHelpEntry* helpEntry = nullptr;
	if (FindOrCreateHelpEntry(key, category, help, helpEntry) == HELPRECORD::NO_MEMORY)
		return false;
	if (helpEntry && choice)
		AddHelpChoice(*helpEntry, choice, false);
	ConfigEntry* entry = FindConfigEntry(configDatabase, key);
	if (!entry)
		return isDefault;
	// A key is queried once per allowed word, and INVALID stands until one matches. With the value
	// "b" and the words "a" and "b", the first call sets INVALID and the second VALID; a later
	// mismatch leaves VALID alone.
	if (!IsChecked(*entry))
		entry->_state = CONFIGSTATE::INVALID;
	if (!choice || !entry->_value)
		return false;
	const Bool equal = matchCase ? strcmp(entry->_value, choice) == 0 : strcasecmp(entry->_value, choice) == 0;
	if (equal)
		entry->_state = CONFIGSTATE::VALID;
	return equal;
}

Bool ConfigQueryInt(const char* key, Int& value, Int minimum, Int maximum, Int32 category, const char* help)
{
	// Three 64-bit numbers of up to 20 characters and the fixed text need at most 76, so 128 bytes
	// suffice.
	char format[INT_KEPT + 1];
	snprintf(format, sizeof(format), "=[%" PRId64 "..%" PRId64 "] (default %" PRId64 ")", minimum, maximum, value);
	return QueryNumber(key, value, minimum, maximum, category, help, format, &ConfigEntry::_numberCache, &ParseConfigInt);
}

Bool ConfigQueryFloat(const char* key, Float64& value, Int32 category, const char* help, Float64 minimum, Float64 maximum)
{
	// %f writes the largest doubles with over 300 digits, hence the much bigger buffer than for
	// integers.
	char format[HELP_TEXT_SIZE];
	snprintf(format, sizeof(format), "=[%f..%f] (default %f)", minimum, maximum, value);
	return QueryNumber(key, value, minimum, maximum, category, help, format, &ConfigEntry::_floatCache, &ParseConfigFloat);
}

Bool ConfigQueryString(const char* key, String*& value, Int32 category, const char* help)
{
	ParameterHelpEntry* helpEntry = nullptr;
	const HELPRECORD record = FindOrCreateHelpEntry(key, category, help, helpEntry);
	if (record == HELPRECORD::NO_MEMORY)
		return false;
	if (record == HELPRECORD::CREATED)
		SetStringValueFormat(*helpEntry, value);
	ConfigEntry* entry = FindConfigEntry(configDatabase, key);
	if (!entry)
		return false;
	// Any text is acceptable as a string, so the entry counts as VALID even if the decoding below
	// fails.
	if (!IsChecked(*entry))
		entry->_state = CONFIGSTATE::VALID;
	// Decoding into a separate reference keeps the caller's String intact on failure; the old one
	// is released only once its replacement exists.
	String* read = nullptr;
	if (!String::FromCText(read, GetConfigValue(*entry)))
		return false;
	if (value)
		ReleaseStringRef(value);
	value = read;
	return true;
}

} // namespace tarvo
