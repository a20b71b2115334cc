// The client table of "tarvo.DataDictionaryInterface#1": the slots the core's
// references call.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/sourcelocation.h"

namespace tarvo
{

class DataDictionaryRecord;

struct DataDictionaryInterfaceTable
{
	void (*Free)(DataDictionaryRecord* dictionary);
	DataDictionaryRecord* (*Alloc)(const SourceLocation* location);
	DataDictionaryRecord* (*Clone)(const SourceLocation* location, const DataDictionaryRecord* source);
};

extern DataDictionaryInterfaceTable dataDictionaryInterfaceTable;

} // namespace tarvo
