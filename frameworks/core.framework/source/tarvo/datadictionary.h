// The client table of "tarvo.DataDictionaryInterface#1" (tarvo/coreclienttables.h)
// and the typed setters of the core.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

class Data;

struct InternedId;

// Typed setters: a copy of the value under the key. Without the value's
// registered type an illegal-argument error, and nothing is stored.
struct DataDictionary
{
	static ErrorMarker SetUInt32(DataDictionaryRecord* dictionary, const InternedId& key, const UInt32* value);
	static ErrorMarker SetBool(DataDictionaryRecord* dictionary, const InternedId& key, const Bool* value);
};

} // namespace tarvo
