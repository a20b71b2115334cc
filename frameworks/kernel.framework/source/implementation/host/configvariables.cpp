/*
 * Reads declared configuration variables from the database by type, and lets callers list them and
 * set them by name. While configDatabase._declaredVariables is null, a declaration is only
 * queried; once BuildConfigurationVariableTable has set it, ApplyConfigurationVariable also
 * records each new declaration there. An append marks the table unsorted, and listing or setting
 * sorts it again first, so both work in name order. Records point at their variables without
 * owning them, so a variable must live as long as its record.
 */
#include "implementation/host/configvariables.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "implementation/host/configdatabase.h"
#include "implementation/host/configqueries.h"
#include "tarvo/baseref.h"
#include "tarvo/errorlocation.h"
#include "tarvo/stringrecord.h"
#include "tarvo/system.h"

namespace tarvo
{

namespace
{

constexpr Int GROWTH_ROUNDING = 16;

Bool AppendVariable(ConfigurationVariableTable& table, const ConfigurationVariableEntry& entry)
{
	if (table._count == table._capacity)
	{
		// Grows by about half and rounds up to a multiple of 16: 0 gives 16, 16 gives 32 (25
		// rounded up), 32 gives 64 (49 rounded up).
		const Int capacity = ((3 * table._capacity + 3) / 2 + GROWTH_ROUNDING - 1) / GROWTH_ROUNDING * GROWTH_ROUNDING;
		void* entries = systemMethodTable.Realloc(table._entries, capacity * Int(sizeof(ConfigurationVariableEntry)), TARVO_SOURCE_LOCATION);
		if (!entries)
			return false;
		// The fields change only after Realloc succeeded, so after a failure the table still
		// describes its old block.
		table._entries = static_cast<ConfigurationVariableEntry*>(entries);
		table._capacity = capacity;
	}
	table._entries[table._count++] = entry;
	table._sorted = false;
	return true;
}

void SortVariables(ConfigurationVariableTable& table)
{
	if (table._sorted)
		return;
	// std::sort is not stable: records of the same name end up adjacent, but in no fixed order
	// among themselves.
	std::sort(table._entries, table._entries + table._count,
		[](const ConfigurationVariableEntry& a, const ConfigurationVariableEntry& b) { return strcmp(a._name, b._name) < 0; });
	table._sorted = true;
}

void WriteVariable(const ConfigurationVariableEntry& entry, const void* value)
{
	switch (entry._type)
	{
		case CONFIGTYPE::BOOL:
			*static_cast<Bool*>(entry._variable) = *static_cast<const Bool*>(value);
			break;
		case CONFIGTYPE::INT:
			*static_cast<Int*>(entry._variable) = *static_cast<const Int*>(value);
			break;
		case CONFIGTYPE::FLOAT:
			*static_cast<Float64*>(entry._variable) = *static_cast<const Float64*>(value);
			break;
		default:
		{
			// The variable shares the String.
			String* const shared = const_cast<String*>(*static_cast<const String* const*>(value));
			String*& variable = *static_cast<String**>(entry._variable);
			// The new reference is taken before the old one is released, so setting the String the
			// variable already holds cannot drop its last reference. A null String empties the
			// variable.
			if (shared)
				AddReference(shared);
			if (variable)
				ReleaseStringRef(variable);
			variable = shared;
			break;
		}
	}
}

// Both String types take a String.
Bool TypeTakes(CONFIGTYPE recordType, CONFIGTYPE type)
{
	if (type == CONFIGTYPE::STRING)
		return recordType == CONFIGTYPE::STRING || recordType == CONFIGTYPE::STRING32;
	return recordType == type;
}

// The declared default text of a String record, as the variable's String.
void SetDefaultString(String*& variable, const ConfigurationVariableEntry& entry)
{
	// The text goes into a new String first; the variable is replaced only when that worked, so a
	// failure leaves its old content.
	String* made = nullptr;
	if (!MakeStringWritable(&made, true))
		return;
	// For String records _maximumOrDefault carries the address of the default text, UTF-8 or
	// UTF-32 by type, not a limit.
	const ErrorMarker error = entry._type == CONFIGTYPE::STRING
		? stringInterfaceTable.SetUtf8Chars(made, reinterpret_cast<const Char*>(entry._maximumOrDefault), -1)
		: stringInterfaceTable.SetUtf32Chars(made, reinterpret_cast<const Utf32Char*>(entry._maximumOrDefault), -1);
	if (error)
	{
		ReleaseStringRef(made);
		return;
	}
	if (variable)
		ReleaseStringRef(variable);
	variable = made;
}

} // namespace

Bool ApplyConfigurationVariable(const ConfigurationVariableEntry* entry)
{
	// Recording comes before the query: when the append fails, the variable is not read at all,
	// and when the query fails, the record stays.
	if (ConfigurationVariableTable* table = configDatabase._declaredVariables)
		if (!AppendVariable(*table, *entry))
			return false;
	switch (entry->_type)
	{
		case CONFIGTYPE::BOOL:
			return ConfigQueryBool(entry->_name, *static_cast<Bool*>(entry->_variable), entry->_flags, entry->_help);
		case CONFIGTYPE::INT:
			return ConfigQueryInt(entry->_name, *static_cast<Int*>(entry->_variable), entry->_minimum, entry->_maximumOrDefault, entry->_flags,
				entry->_help);
		case CONFIGTYPE::FLOAT:
			// Float limits travel as bit patterns in the Int fields, so they are reinterpreted,
			// not converted: 1.0 is stored as 0x3FF0000000000000.
			return ConfigQueryFloat(entry->_name, *static_cast<Float64*>(entry->_variable), entry->_flags, entry->_help,
				std::bit_cast<Float64>(entry->_minimum), std::bit_cast<Float64>(entry->_maximumOrDefault));
		case CONFIGTYPE::STRING:
		case CONFIGTYPE::STRING32:
		{
			// Without an entry the variable keeps the default; when even that
			// cannot be made it keeps what it held, and the result is false anyway.
			String*& variable = *static_cast<String**>(entry->_variable);
			SetDefaultString(variable, *entry);
			return ConfigQueryString(entry->_name, variable, entry->_flags, entry->_help);
		}
		default:
			return true;
	}
}

Int RegisterConfigurationVariable(const ConfigurationVariableEntry* entry)
{
	return ApplyConfigurationVariable(entry) ? 1 : 0;
}

Bool BuildConfigurationVariableTable(const ConfigurationTable& declarations)
{
	auto* table = static_cast<ConfigurationVariableTable*>(systemMethodTable.Alloc(Int(sizeof(ConfigurationVariableTable)), TARVO_SOURCE_LOCATION));
	if (!table)
		return false;
	*table = ConfigurationVariableTable{nullptr, 0, 0, true};
	for (Int i = 0; i < declarations.GetCount(); ++i)
	{
		if (!AppendVariable(*table, declarations.GetEntry(i)))
		{
			systemMethodTable.Free(table->_entries);
			systemMethodTable.Free(table);
			return false;
		}
	}
	// The table is published only when complete; after a failed append the database's pointer is
	// unchanged.
	configDatabase._declaredVariables = table;
	return true;
}

void FreeConfigurationVariableTable()
{
	if (ConfigurationVariableTable* table = configDatabase._declaredVariables)
	{
		systemMethodTable.Free(table->_entries);
		systemMethodTable.Free(table);
		configDatabase._declaredVariables = nullptr;
	}
}

Int GetConfigurationVariableCount()
{
	const ConfigurationVariableTable* table = configDatabase._declaredVariables;
	return table ? table->_count : 0;
}

Bool GetConfigurationVariable(Int index, ConfigurationVariableEntry* entry)
{
	ConfigurationVariableTable* table = configDatabase._declaredVariables;
	if (!table || index < 0 || index >= table->_count)
		return false;
	// Even this read may reorder the table. An index keeps its meaning only until the next append,
	// so do not declare variables in the middle of an enumeration.
	SortVariables(*table);
	*entry = table->_entries[index];
	return true;
}

ErrorMarker SetConfigurationVariable(const char* key, CONFIGTYPE type, const void* value)
{
	ConfigurationVariableTable* table = configDatabase._declaredVariables;
	Bool written = false;
	if (table && type != CONFIGTYPE::STRING32)
	{
		SortVariables(*table);
		const ConfigurationVariableEntry* const end = table->_entries + table->_count;
		// Finds the first record of the name; the loop then visits all its duplicates. With "a"
		// declared once as INT and once as BOOL, setting a BOOL writes only the second. The
		// database entry itself is not changed.
		const ConfigurationVariableEntry* record = std::lower_bound(static_cast<const ConfigurationVariableEntry*>(table->_entries), end, key,
			[](const ConfigurationVariableEntry& a, const char* name) { return strcmp(a._name, name) < 0; });
		for (; record != end && strcmp(record->_name, key) == 0; ++record)
		{
			if (TypeTakes(record->_type, type))
			{
				WriteVariable(*record, value);
				written = true;
			}
		}
	}
	return written ? nullptr : CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
}

} // namespace tarvo
