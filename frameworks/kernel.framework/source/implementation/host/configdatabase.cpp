/*
 * Keeps configuration entries in a growing array of pointers and finds them by lower-cased name.
 * Adding appends an entry with its CRC-32C hash and a rising sequence number and marks the array
 * unsorted; the next lookup sorts it, then does a binary search. Several entries may share a key,
 * and a lookup gives the newest. Entries keep their address while the array grows or is sorted,
 * but an index holds only until an add is followed by another sort.
 */
#include "implementation/host/configdatabase.h"

#include <algorithm>
#include <cstring>

#include "implementation/host/configmemory.h"
#include "sys_linux/crc32c.h"

namespace tarvo
{

constinit ConfigDatabase configDatabase = EMPTY_CONFIG_DATABASE;
constinit Bool ConfigHelpRequested = false;
constinit UInt ConfigurationOptionWord = 0;

namespace
{

constexpr char LowerCase(char c)
{
	return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

Int TextLength(const char* text, Int length)
{
	return length < 0 ? Int(strlen(text)) : length;
}

// Lower-cases the key into a fresh text.
char* CopyLowerCase(const char* key, Int length)
{
	char* name = ConfigCopyText(key, size_t(length));
	if (name)
		for (Int i = 0; i < length; ++i)
			name[i] = LowerCase(name[i]);
	return name;
}

Bool GrowEntries(ConfigDatabase& database)
{
	// A cleared database has capacity 1 and no array, so growth allocates 2 places, then 4, then
	// 8. A capacity of 0 would never grow.
	const Int capacity = database._capacity * 2;
	auto* entries = static_cast<ConfigEntry**>(ConfigAlloc(size_t(capacity) * sizeof(ConfigEntry*)));
	if (!entries)
		return false;
	if (database._entries)
	{
		memcpy(entries, database._entries, size_t(database._count) * sizeof(ConfigEntry*));
		ConfigFree(database._entries);
	}
	database._entries = entries;
	database._capacity = capacity;
	return true;
}

// Signed bytes, the terminating NUL included.
int CompareNames(const char* a, const char* b)
{
	for (;; ++a, ++b)
	{
		// Bytes above 127 compare as negative, even below the NUL: 0xC3 is -61, so a name
		// continued by it sorts before the shorter name.
		const auto x = Int8(*a);
		const auto y = Int8(*b);
		if (x != y)
			return x < y ? -1 : 1;
		if (x == 0)
			return 0;
	}
}

} // namespace

Bool ConfigEntryLess(const ConfigEntry* a, const ConfigEntry* b)
{
	if (a->_hash != b->_hash)
		return a->_hash < b->_hash;
	const int names = CompareNames(a->_name, b->_name);
	if (names != 0)
		return names < 0;
	// The newer entry comes first. Sequence numbers differ within a database, so no two entries
	// tie and the unstable std::sort still gives one fixed order.
	return a->_sequence > b->_sequence;
}

ConfigEntry* AddConfigEntry(ConfigDatabase& database, const char* key, Int length)
{
	length = TextLength(key, length);
	auto* entry = static_cast<ConfigEntry*>(ConfigAlloc(sizeof(ConfigEntry)));
	if (!entry)
		return nullptr;
	*entry = ConfigEntry{};
	entry->_name = CopyLowerCase(key, length);
	const Bool full = !database._entries || database._count >= database._capacity;
	// The count and the sequence change only once both the name and the room are secured, so a
	// failure adds nothing.
	if (!entry->_name || (full && !GrowEntries(database)))
	{
		ConfigFree(entry->_name);
		ConfigFree(entry);
		return nullptr;
	}
	entry->_hash = ExtendCrc32c(0, entry->_name, length);
	entry->_sequence = database._nextSequence++;
	database._entries[database._count++] = entry;
	database._sorted = false;
	return entry;
}

Bool SetConfigEntryValue(ConfigEntry& entry, const char* text, Int length)
{
	char* value = ConfigCopyText(text, size_t(TextLength(text, length)));
	if (!value)
		return false;
	// Freed after the copy, so text may point into the old value, and a failed copy keeps that
	// value.
	ConfigFree(entry._value);
	entry._value = value;
	return true;
}

void SortConfigDatabase(ConfigDatabase& database)
{
	if (database._sorted || database._count < 2)
		return;
	std::sort(database._entries, database._entries + database._count, &ConfigEntryLess);
	database._sorted = true;
}

ConfigEntry* FindConfigEntry(ConfigDatabase& database, const char* key)
{
	const Int index = FindConfigEntryIndex(database, key, -1);
	return index < 0 ? nullptr : database._entries[index];
}

Int FindConfigEntryIndex(ConfigDatabase& database, const char* key, Int length)
{
	SortConfigDatabase(database);
	length = TextLength(key, length);
	char* name = CopyLowerCase(key, length);
	if (!name)
		return CONFIG_NO_MEMORY;
	// A probe newer than every entry sorts before all entries of its key.
	ConfigEntry probe{};
	probe._name = name;
	probe._hash = ExtendCrc32c(0, name, length);
	probe._sequence = Int(0x7fffffffffffffffLL);
	ConfigEntry** const end = database._entries + database._count;
	// With entries 2 and 5 of one key the order is probe, 5, 2, so the search lands on 5. For an
	// absent key it lands on the next larger entry or the end, hence the check that follows.
	ConfigEntry** const found = database._count ? std::lower_bound(database._entries, end, &probe, &ConfigEntryLess) : end;
	const Bool match = found != end && (*found)->_hash == probe._hash && strcmp((*found)->_name, name) == 0;
	ConfigFree(name);
	return match ? found - database._entries : -1;
}

Bool IsConfigSwitchSet(const ConfigDatabase& database, const char* key)
{
	constexpr Int KEPT = 31;
	// The scan needs no order, so the database can stay const, but the key must already be lower
	// case. One matching entry with "true" or "1" is enough, whatever a newer one says.
	for (Int i = 0; i < database._count; ++i)
	{
		const ConfigEntry* entry = database._entries[i];
		if (strcmp(entry->_name, key) != 0 || !entry->_value)
			continue;
		char text[KEPT + 1];
		Int n = 0;
		// Cutting the value at 31 characters cannot create a match, as both accepted texts are far
		// shorter.
		for (; n < KEPT && entry->_value[n]; ++n)
			text[n] = LowerCase(entry->_value[n]);
		text[n] = 0;
		if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0)
			return true;
	}
	return false;
}

void ClearConfigDatabase(ConfigDatabase& database)
{
	for (Int i = 0; i < database._count; ++i)
	{
		ConfigEntry* entry = database._entries[i];
		ConfigFree(entry->_name);
		ConfigFree(entry->_value);
		ConfigFree(entry);
	}
	ConfigFree(database._entries);
	database._entries = nullptr;
	database._count = 0;
	database._capacity = 1;
	database._nextSequence = 0;
	database._sorted = true;
}

Bool ReplaceConfigText(ConfigEntry& entry, Int position, Int count, const char* text, Int textLength)
{
	if (!text)
	{
		text = "";
		textLength = 0;
	}
	textLength = TextLength(text, textLength);
	const char* const old = GetConfigValue(entry);
	const Int length = Int(strlen(old));
	// Comparing count with what is left after position avoids a sum that could overflow. A
	// position equal to the length appends.
	if (position < 0 || count < 0 || position > length || count > length - position)
		return false;
	// Replacing 3 characters at position 2 of "abcdef" by "XY" gives 6 - 3 + 2 = 5 characters,
	// "abXYf".
	const Int newLength = length - count + textLength;
	auto* value = static_cast<char*>(ConfigAlloc(size_t(newLength) + 1));
	if (!value)
		return false;
	memcpy(value, old, size_t(position));
	memcpy(value + position, text, size_t(textLength));
	memcpy(value + position + textLength, old + position + count, size_t(length - position - count));
	value[newLength] = 0;
	// The old value goes last because its head and tail, and perhaps text itself, are copied from
	// it.
	ConfigFree(entry._value);
	entry._value = value;
	return true;
}

const char* GetConfigSourceText(CONFIGSOURCE source)
{
	// The answers are string literals, so the caller must not free them.
	switch (source)
	{
		case CONFIGSOURCE::CONFIGFILE:
			return "configuration file value";
		case CONFIGSOURCE::ENVIRONMENT:
			return "environment variable";
		case CONFIGSOURCE::COMMANDLINE:
			return "command line argument";
		default:
			return "application value";
	}
}

} // namespace tarvo
