/*
 * Expands "%{key}" and "%{inherit}" inside configuration values, one reference at a time.
 * ResolveConfigEntry repeats ResolveStep on an entry until nothing is left to replace, and
 * Substitute first recurses into the entry referred to, so that its text is finished before it is
 * copied. The flags _resolving, _resolved and _keptPlaceholder on the entries carry the progress
 * between these calls and end cycles.
 */
#include <cstring>
#include <strings.h>

#include "implementation/host/configsources.h"

namespace tarvo
{

namespace
{

constexpr Int MAX_DEPTH = 49;
constexpr char INHERIT[] = "%{inherit}";
constexpr Int INHERIT_LENGTH = 10;

// The reference could not end (the target is still being resolved, or kept a
// reference itself): it stays in place and this value resolves no further.
void KeepPlaceholder(ConfigEntry& entry)
{
	entry._state = CONFIGSTATE::INVALID;
	entry._keptPlaceholder = true;
}

Bool IsUsable(const ConfigEntry& target)
{
	return target._resolved && !target._keptPlaceholder;
}

// "%{inherit}" with no older entry goes together with one separator.
Bool RemoveInherit(ConfigEntry& entry, Int position)
{
	const char* const value = entry._value;
	const Int length = Int(strlen(value));
	// At the end of the value the separator before the reference goes: "a;%{inherit}" has position
	// 2 and length 12, so 11 characters from position 1 are removed and "a" stays.
	if (position > 0 && position + INHERIT_LENGTH == length && value[position - 1] == ';')
		return ReplaceConfigText(entry, position - 1, INHERIT_LENGTH + 1, nullptr, 0);
	// Elsewhere blanks and one separator after it go: "a;%{inherit} ;b" becomes "a;b".
	Int end = position + INHERIT_LENGTH;
	while (end < length && (value[end] == ' ' || value[end] == '\t'))
		++end;
	if (end < length && value[end] == ';')
		++end;
	return ReplaceConfigText(entry, position, end - position, nullptr, 0);
}

// Replaces the reference at [position, position + count) by the target's
// value. The result tells whether to go on with the value.
enum class STEP
{
	FAILED,
	DONE,
	AGAIN,
};

STEP Substitute(ConfigDatabase& database, ConfigEntry& entry, Int targetIndex, Int depth, Int position, Int count)
{
	if (!ResolveConfigEntry(database, targetIndex, depth + 1))
		return STEP::FAILED;
	ConfigEntry& target = *database._entries[targetIndex];
	// With A=%{B} and B=%{A}, started at A, the inner call for A returns with _resolved still
	// false. B therefore keeps its text, and A keeps its own because B did.
	if (!IsUsable(target))
	{
		KeepPlaceholder(entry);
		return STEP::DONE;
	}
	target._referenced = true;
	return ReplaceConfigText(entry, position, count, GetConfigValue(target), -1) ? STEP::AGAIN : STEP::FAILED;
}

STEP ResolveStep(ConfigDatabase& database, Int index, Int depth)
{
	ConfigEntry& entry = *database._entries[index];
	const char* const value = GetConfigValue(entry);
	if (strlen(value) < 2)
		return STEP::DONE;
	const char* const open = strstr(value, "%{");
	const char* const close = open ? strchr(open + 2, '}') : nullptr;
	if (!close)
		return STEP::DONE;
	const Int position = open - value;
	if (strncasecmp(open, INHERIT, INHERIT_LENGTH) == 0)
	{
		// Relies on the sort: entries of the same name must be neighbours, the older one at the
		// higher index.
		const Int older = index + 1;
		if (older < database._count && strcmp(database._entries[older]->_name, entry._name) == 0)
			return Substitute(database, entry, older, depth, position, INHERIT_LENGTH);
		return RemoveInherit(entry, position) ? STEP::AGAIN : STEP::FAILED;
	}
	const Int target = FindConfigEntryIndex(database, open + 2, close - open - 2);
	if (target == CONFIG_NO_MEMORY)
		return STEP::FAILED;
	// An unknown key leaves its text in place but the entry still counts as resolved. A value that
	// copies this text meets the same unknown key in its next step and becomes INVALID too.
	if (target < 0)
	{
		entry._state = CONFIGSTATE::INVALID;
		return STEP::DONE;
	}
	return Substitute(database, entry, target, depth, position, close - open + 1);
}

} // namespace

Bool ResolveConfigEntry(ConfigDatabase& database, Int index, Int depth)
{
	// Depth grows by one per nested reference: 0 to 49 are worked on, 50 fails the whole
	// resolution.
	if (depth > MAX_DEPTH)
		return false;
	if (index >= database._count || !database._entries[index])
		return true;
	ConfigEntry& entry = *database._entries[index];
	// The flag stays set after success, so this return also serves entries already finished
	// through an earlier reference.
	if (entry._resolving)
		return true;
	entry._resolving = true;
	for (;;)
	{
		switch (ResolveStep(database, index, depth))
		{
			case STEP::FAILED:
				return false;
			case STEP::DONE:
				entry._resolved = true;
				return true;
			case STEP::AGAIN:
				break;
		}
	}
}

Bool ResolveConfigDatabase(ConfigDatabase& database)
{
	SortConfigDatabase(database);
	for (Int i = 0; i < database._count; ++i)
		if (!ResolveConfigEntry(database, i, 0))
			return false;
	return true;
}

} // namespace tarvo
