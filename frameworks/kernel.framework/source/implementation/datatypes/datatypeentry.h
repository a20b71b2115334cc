// A registry entry of "tarvo.DataTypes" whose value is a static DataType
// record: started, it enters the record under its name; stopped, it takes it
// out again and releases what the record owns.
#pragma once

#include "tarvo/datatype.h"
#include "tarvo/objectdefinition.h"

namespace tarvo
{

struct DataTypeEntry : ObjectDefinition
{
	// What users of the entry's declaration read: the record.
	DataType* _record;
	// Makes the record ready before it is entered (null: nothing to do).
	ErrorMarker (*_get)(DataType* record);
};

// Defines the entry "tarvo.DataTypes:<record name>" in the unit.
void DefineDataTypeEntry(DataTypeEntry* entry, DataType* record, TranslationUnitEntity* unit, const char* sourcePath);

} // namespace tarvo
