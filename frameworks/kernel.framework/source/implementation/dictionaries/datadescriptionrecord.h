// The record behind "tarvo.DataDescriptionInterface#1": entry dictionaries
// keyed by a copy of their identifier value.
#pragma once

#include "implementation/documents/mapaccesstable.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/baseref.h"
#include "tarvo/interfacevalues.h"

namespace tarvo
{

using DescriptionEntryMap = HashMap<Data, DataDictionaryReference, DataKeyHash, DataKeyEqual>;

struct InterfaceImplementation;

class DataDescriptionObject
{
public:
	// The map's destructor releases every entry.
	DescriptionEntryMap _entries;
};

// The entry map's access table, filled once; true when this call filled it.
extern GuardedMapAccessTable descriptionMapAccessTable;
[[nodiscard]] Bool InitDescriptionMapAccessTable();
MapAccess* AccessDescriptionMap(void* member, MapAccess* accessor);

// The twelve slots.
void FreeDescription(DataDescriptionObject* description);
DataDescriptionObject* AllocDescription(const SourceLocation* location);
DataDescriptionObject* CloneDescription(const SourceLocation* location, const DataDescriptionObject* source);
Int GetDescriptionEntryCount(const DataDescriptionObject* description);
Result<DataDescriptionEntryArray> GetDescriptionEntries(const DataDescriptionObject* description);
Result<DataDictionaryRecord*> GetDescriptionEntry(const DataDescriptionObject* description, const Data& key);
ErrorMarker SetDescriptionEntry(DataDescriptionObject* description, DataDictionaryRecord* dictionary);
void EraseDescriptionEntry(DataDescriptionObject* description, const Data& key);
void ResetDescription(DataDescriptionObject* description);
Bool AreDescriptionsEqual(const DataDescriptionObject* a, const DataDescriptionObject* b, Int32 mode);
String* DescriptionToString(const DataDescriptionObject* description, const FormatStatement* statement);
ErrorMarker DescribeDescription(DataSerializeObject* stream);

void FillDataDescriptionTable(DataDescriptionInterfaceTable& table);

// The reference type of descriptions.
void BuildDataDescriptionType(DataType* type, const Id& id, InterfaceImplementation* implementation);

} // namespace tarvo
