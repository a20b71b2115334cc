/*
 * Answers typed queries for configuration entries and records help for their keys. Each query
 * clears its outputs, looks up the key and returns the cached value of a checked entry, or else
 * parses the text without storing the outcome in the entry. The help functions forward to the
 * ConfigQuery functions and drop the result, except AddConfigHelpChoice, which itself marks
 * entries valid or invalid.
 */
#include "implementation/configurationslots.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "implementation/confighelp.h"
#include "implementation/configqueries.h"
#include "tarvo/errorlocation.h"

namespace tarvo
{

namespace
{

constexpr Int SLOT_KEPT = 1023;

// Clears the outputs and finds the entry; null: no entry.
template <typename T>
const ConfigEntry* BeginQuery(const char* key, T& value, Int32& source, Int32& state)
{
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
	if (entry->_state != CONFIGSTATE::UNCHECKED)
	{
		value = entry->*cache;
		// An out-of-range number still counts as success, and the caller learns of it from state.
		// For an invalid entry the cached value is written although the result is false.
		return entry->_state != CONFIGSTATE::INVALID;
	}
	Bool outOfRange = false;
	if (!parse(GetConfigValue(*entry), SLOT_KEPT, value, outOfRange))
	{
		// Only the caller's state changes; the entry stays unchecked, so the next query parses the
		// text again.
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
	// NaN is accepted as a number but reported as out of range.
	outOfRange = outOfRange || std::isnan(value);
	return true;
}

} // namespace

Bool QueryConfigBool(const char* key, Bool& value, Int32& source, Int32& state)
{
	const ConfigEntry* entry = BeginQuery(key, value, source, state);
	if (!entry)
		return false;
	if (entry->_state != CONFIGSTATE::UNCHECKED)
	{
		// Booleans share the integer cache, any nonzero number being true. Unlike the number
		// queries, only a valid entry succeeds.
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
	// The range comes last here, whereas ConfigQueryInt takes it before the category.
	ConfigQueryFloat(key, defaultValue, category, help, minimum, maximum);
}

ErrorMarker AddConfigHelpChoice(const char* key, const char* choice, Bool isDefault, Bool ignoreCase, Int32 category, const char* help)
{
	ParameterHelpEntry* helpEntry = nullptr;
	if (FindOrCreateHelpEntry(key, category, help, helpEntry) == HELPRECORD::NO_MEMORY)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	// Without a help entry the choice is not recorded, but the configured value is still checked
	// below.
	if (helpEntry)
		AddHelpChoice(*helpEntry, choice, isDefault);
	// Meant to be called once per allowed choice. With the value "b" and the choices "a", "b", "c"
	// the entry becomes invalid, then valid, and the third call leaves it alone because a valid
	// entry is not checked again.
	if (ConfigEntry* entry = FindConfigEntry(configDatabase, key); entry && entry->_state != CONFIGSTATE::VALID)
	{
		const char* const value = GetConfigValue(*entry);
		const Bool equal = ignoreCase ? strcasecmp(value, choice) == 0 : strcmp(value, choice) == 0;
		entry->_state = equal ? CONFIGSTATE::VALID : CONFIGSTATE::INVALID;
	}
	return nullptr;
}

} // namespace tarvo
