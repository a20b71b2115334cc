// The client table of "tarvo.DataDictionaryInterface#1": the slots the core's
// references call.
#pragma once

#include <cstddef>

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class DataDictionaryRecord;
class Data;

struct DataDictionaryInterfaceTable
{
	void (*Free)(DataDictionaryRecord* dictionary);
	DataDictionaryRecord* (*Alloc)(const SourceLocation* location);
	DataDictionaryRecord* (*Clone)(const SourceLocation* location, const DataDictionaryRecord* source);
	void* _slot3;
	// Stores a copy of the value under the key, replacing an existing one.
	ErrorMarker (*SetData)(DataDictionaryRecord* dictionary, const Data& key, const Data& value);
};

static_assert(offsetof(DataDictionaryInterfaceTable, SetData) == sizeof(void*) * 4);

extern DataDictionaryInterfaceTable dataDictionaryInterfaceTable;

struct InternedId;

// Typed setters: a copy of the value under the key. Without the value's
// registered type an illegal-argument error, and nothing is stored.
struct DataDictionary
{
	static ErrorMarker SetUInt32(DataDictionaryRecord* dictionary, const InternedId& key, const UInt32* value);
	static ErrorMarker SetBool(DataDictionaryRecord* dictionary, const InternedId& key, const Bool* value);
};

} // namespace tarvo
