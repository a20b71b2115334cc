// The configuration database: key/value texts from the start-path defaults,
// "config.txt", the process environment and the command line, sorted so that
// one lookup finds the winning value. It is built before the kernel's
// allocators and has no locks: it is filled and read on the starting thread.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

enum class CONFIGSOURCE : Int32
{
	APPLICATION = 0,
	CONFIGFILE = 1,
	ENVIRONMENT = 2,
	COMMANDLINE = 3,
};

enum class CONFIGSTATE : Int32
{
	// No typed query has read it.
	UNCHECKED = 0,
	// Not accepted, not a declared choice, or a reference that names no key.
	INVALID = 1,
	VALID = 2,
	// A number outside its declared range; it was clamped.
	OUTOFRANGE = 3,
};

struct ConfigEntry
{
	// Lower-cased key.
	char* _name;
	// Null: no value given (reads as the empty text).
	char* _value;
	// CRC-32C of the name.
	UInt32 _hash;
	Int _sequence;
	// Last bool (0/1) or integer a typed query read.
	Int _numberCache;
	Float64 _floatCache;
	Bool _resolving;
	Bool _referenced;
	// Resolution has finished.
	Bool _resolved;
	// A reference was left in place because it could not end.
	Bool _keptPlaceholder;
	CONFIGSOURCE _source;
	CONFIGSTATE _state;
};

struct ConfigurationVariableTable;

struct ConfigDatabase
{
	ConfigEntry** _entries;
	Int _count;
	Int _capacity;
	Int _nextSequence;
	Bool _sorted;
	ConfigurationVariableTable* _declaredVariables;
	// 0 regular, 1 dev, 2 module, 3 extension, 4 impl, -1 all.
	Int32 _helpMode;
};

inline constexpr ConfigDatabase EMPTY_CONFIG_DATABASE{nullptr, 0, 1, 0, true, nullptr, 0};

extern ConfigDatabase configDatabase;

class String;

// The configured temporary and preferences folders; phase 2 moves the folders there.
extern String* g_tempPath;
extern String* g_prefsPath;

// Set by the pre-scan when the command line asks for the parameter help.
extern Bool ConfigHelpRequested;

// Bit 0: a help form with a leading minus is not the parameter help, and the
// help lists the application's own "-help". Bit 1: undeclared keys are not
// reported.
extern UInt ConfigurationOptionWord;

inline constexpr UInt CONFIGOPTION_OWN_HELP = 1;
inline constexpr UInt CONFIGOPTION_QUIET_UNDECLARED = 2;

// The entry order: hash (unsigned), name (signed bytes, NUL included), newer first.
Bool ConfigEntryLess(const ConfigEntry* a, const ConfigEntry* b);

// A new entry with the next sequence number, or null (nothing left behind).
// length -1: NUL-terminated.
ConfigEntry* AddConfigEntry(ConfigDatabase& database, const char* key, Int length);

// Stores a copy of length bytes of text as the entry's value; false when out
// of memory (the entry keeps its old value).
Bool SetConfigEntryValue(ConfigEntry& entry, const char* text, Int length);

// Sorts when needed.
void SortConfigDatabase(ConfigDatabase& database);

// The newest entry of the key (any case), or null.
ConfigEntry* FindConfigEntry(ConfigDatabase& database, const char* key);
// Its index in the sorted array, -1 without an entry, CONFIG_NO_MEMORY when
// memory is short.
inline constexpr Int CONFIG_NO_MEMORY = -2;
Int FindConfigEntryIndex(ConfigDatabase& database, const char* key, Int length);

// Whether an entry of the lower-case key holds "true" or "1" (any case),
// walking the entries in array order.
Bool IsConfigSwitchSet(const ConfigDatabase& database, const char* key);

void ClearConfigDatabase(ConfigDatabase& database);

// Replaces count bytes at position of the value by text (null: empty);
// false, value unchanged, when the range lies outside or memory is short.
Bool ReplaceConfigText(ConfigEntry& entry, Int position, Int count, const char* text, Int textLength);

// The value, or the empty text.
inline const char* GetConfigValue(const ConfigEntry& entry)
{
	return entry._value ? entry._value : "";
}

// "configuration file value", "environment variable", "command line argument"
// or "application value".
const char* GetConfigSourceText(CONFIGSOURCE source);

} // namespace tarvo
