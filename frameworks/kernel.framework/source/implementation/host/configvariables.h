// The declared configuration variables: applying a declaration to the
// database, the table of every declared variable that phase 2 builds (on the
// system method table's memory), and setting declared variables by name.
#pragma once

#include "tarvo/configuration.h"

namespace tarvo
{

struct ConfigurationVariableTable
{
	ConfigurationVariableEntry* _entries;
	Int _count;
	Int _capacity;
	// Sorted by name (strcmp) since the last append.
	Bool _sorted;
};

// Appends the record to the table when it exists, then reads the key into the
// variable by its type; the query's result (any unknown type: true).
Bool ApplyConfigurationVariable(const ConfigurationVariableEntry* entry);

// The system table's form of ApplyConfigurationVariable: 1 or 0.
Int RegisterConfigurationVariable(const ConfigurationVariableEntry* entry);

// Creates the table of the database from a declaration table; false when out of memory.
Bool BuildConfigurationVariableTable(const ConfigurationTable& declarations);

// Frees the table's memory and forgets it.
void FreeConfigurationVariableTable();

// 0 before the table exists.
Int GetConfigurationVariableCount();

// A copy of record index of the sorted table; false before the table exists
// or with an index outside it.
Bool GetConfigurationVariable(Int index, ConfigurationVariableEntry* entry);

// Writes a Bool, Int, Float64 or String* (type STRING, shared by every String
// variable of either String type) into every declared variable of exactly
// that name and type; an illegal-argument error when none was written or the
// table does not exist yet.
ErrorMarker SetConfigurationVariable(const char* key, CONFIGTYPE type, const void* value);

} // namespace tarvo
