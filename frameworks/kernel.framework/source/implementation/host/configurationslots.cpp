/*
 * Carries out the interface's operations on the process's configDatabase, with keys and texts as C
 * strings. Queries start with BeginQuery and then take either the cached value of an entry that
 * was already checked or a fresh parse of its text; they leave the entry itself unchanged. The
 * help operations for the value types go through the ordinary ConfigQuery functions and drop what
 * these deliver. AddConfigHelpChoice works on the help entry directly and is the one operation
 * here that writes an entry's state.
 */
#include "implementation/host/configurationslots.h"

#include <cmath>

#include "implementation/host/confighelp.h"
#include "implementation/host/configqueries.h"
#include "tarvo/countedblock.h"
#include "tarvo/errorlocation.h"
#include "tarvo/stringrecord.h"

namespace tarvo
{

namespace
{

constexpr Int SLOT_KEPT = 1023;

// Clears the outputs and finds the entry; null: no entry.
template <typename T>
const ConfigEntry* BeginQuery(const char* key, T& value, Int32& source, Int32& state)
{
	// Overwrites without releasing, so a String output must be released before this call.
	value = T{};
	source = 0;
	state = 0;
	const ConfigEntry* entry = FindConfigEntry(configDatabase, key);
	if (entry)
	{
		source = Int32(entry->_source);
		state = Int32(entry->_state);
	}
	return entry;
}

// Int and Float: the cache of a checked entry, else a parse of the value.
template <typename T>
Bool QueryNumberEntry(const char* key, T& value, Int32& source, Int32& state, T ConfigEntry::*cache, Bool (*parse)(const char*, Int, T&, Bool&))
{
	const ConfigEntry* entry = BeginQuery(key, value, source, state);
	if (!entry)
		return false;
	// A checked entry delivers its cache even when it is INVALID, together with the result false.
	// OUTOFRANGE still counts as success, unlike in QueryConfigBool, which accepts VALID alone.
	if (entry->_state != CONFIGSTATE::UNCHECKED)
	{
		value = entry->*cache;
		return entry->_state != CONFIGSTATE::INVALID;
	}
	Bool outOfRange = false;
	if (!parse(GetConfigValue(*entry), SLOT_KEPT, value, outOfRange))
	{
		// Changes only the caller's output. The entry stays UNCHECKED, so the next query parses
		// the text again.
		state = Int32(CONFIGSTATE::INVALID);
		return false;
	}
	if (outOfRange)
		state = Int32(CONFIGSTATE::OUTOFRANGE);
	return true;
}

Bool ParseFloatOrNan(const char* text, Int kept, Float64& value, Bool& outOfRange)
{
	if (!ParseConfigFloat(text, kept, value, outOfRange))
		return false;
	// NaN fails every ordered comparison and would slip through a range check, so it is flagged
	// here. The query then still returns true, with NaN as the value and OUTOFRANGE as the state.
	outOfRange = outOfRange || std::isnan(value);
	return true;
}

// Both texts decoded as UTF-8 and compared as Strings, so that case is ignored
// beyond ASCII too; a text that does not decode equals nothing.
Bool TextsEqual(const char* a, const char* b, Bool ignoreCase)
{
	String* left = nullptr;
	String* right = nullptr;
	Bool equal = false;
	// If the first conversion fails the second is not tried and its pointer stays null, which is
	// why the loop below tests each pointer before releasing it.
	if (String::FromCText(left, a) && String::FromCText(right, b))
		equal = stringInterfaceTable.Compare(left, right, ignoreCase ? COMPAREMODE::NOCASE : COMPAREMODE::RAW, 0, -2) == 0;
	for (String* s : {left, right})
		if (s)
			ReleaseStringRef(s);
	return equal;
}

} // namespace

Bool QueryConfigBool(const char* key, Bool& value, Int32& source, Int32& state)
{
	const ConfigEntry* entry = BeginQuery(key, value, source, state);
	if (!entry)
		return false;
	if (entry->_state != CONFIGSTATE::UNCHECKED)
	{
		// Booleans share the integer cache; any number other than 0 reads as true.
		value = entry->_numberCache != 0;
		return entry->_state == CONFIGSTATE::VALID;
	}
	if (!ParseConfigBool(GetConfigValue(*entry), value))
	{
		state = Int32(CONFIGSTATE::INVALID);
		return false;
	}
	return true;
}

Bool QueryConfigInt(const char* key, Int& value, Int32& source, Int32& state)
{
	return QueryNumberEntry(key, value, source, state, &ConfigEntry::_numberCache, &ParseConfigInt);
}

Bool QueryConfigFloat(const char* key, Float64& value, Int32& source, Int32& state)
{
	return QueryNumberEntry(key, value, source, state, &ConfigEntry::_floatCache, &ParseFloatOrNan);
}

Bool QueryConfigString(const char* key, String*& value, Int32& source, Int32& state)
{
	// Must come before BeginQuery, which sets the pointer to null and would lose the old
	// reference.
	if (value)
		ReleaseStringRef(value);
	const ConfigEntry* entry = BeginQuery(key, value, source, state);
	if (!entry)
		return false;
	// Strings report no check state: even an INVALID entry delivers its text with state 0. The
	// source set by BeginQuery is kept.
	state = 0;
	return String::FromCText(value, GetConfigValue(*entry)) != nullptr;
}

void AddConfigHelpForBool(const char* key, Bool defaultValue, Int32 category, const char* help)
{
	ConfigQueryBool(key, defaultValue, category, help);
}

void AddConfigHelpForInt(const char* key, Int defaultValue, Int minimum, Int maximum, Int32 category, const char* help)
{
	ConfigQueryInt(key, defaultValue, minimum, maximum, category, help);
}

void AddConfigHelpForFloat(const char* key, Float64 defaultValue, Float64 minimum, Float64 maximum, Int32 category, const char* help)
{
	// The bounds come after the help text here, whereas ConfigQueryInt takes them before the
	// category.
	ConfigQueryFloat(key, defaultValue, category, help, minimum, maximum);
}

void AddConfigHelpForString(const char* key, const String* defaultValue, Int32 category, const char* help)
{
	// The query replaces its value; the caller's String stays as it is.
	String* value = const_cast<String*>(defaultValue);
	// Takes a reference of its own, so that the release at the end gives up this one and not the
	// caller's, whether or not the query has replaced the value.
	if (value)
		AddReference(value);
	ConfigQueryString(key, value, category, help);
	if (value)
		ReleaseStringRef(value);
}

ErrorMarker AddConfigHelpChoice(const char* key, const char* choice, Bool isDefault, Bool ignoreCase, Int32 category, const char* help)
{
	ParameterHelpEntry* helpEntry = nullptr;
	if (FindOrCreateHelpEntry(key, category, help, helpEntry) == HELPRECORD::NO_MEMORY)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// Without a help entry the choice is not recorded, but the configured value is still checked
	// against it below.
	if (helpEntry)
		AddHelpChoice(*helpEntry, choice, isDefault);
	// Runs once per choice, and VALID is final. With the value "b" and the choices "a", "b" and
	// "c" declared in turn, the state goes to INVALID, then to VALID, and "c" no longer changes
	// it.
	if (ConfigEntry* entry = FindConfigEntry(configDatabase, key); entry && entry->_state != CONFIGSTATE::VALID)
	{
		entry->_state = TextsEqual(GetConfigValue(*entry), choice, ignoreCase) ? CONFIGSTATE::VALID : CONFIGSTATE::INVALID;
	}
	return nullptr;
}

} // namespace tarvo
