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
	// The value under the key, passed as an InternedId Data; without the
	// registered InternedId type an illegal-argument error, and nothing is stored.
	[[nodiscard]] static ErrorMarker SetValue(DataDictionaryRecord* dictionary, const InternedId& key, const Data& value);

	static ErrorMarker SetUInt32(DataDictionaryRecord* dictionary, const InternedId& key, const UInt32* value);
	[[nodiscard]] static ErrorMarker SetBool(DataDictionaryRecord* dictionary, const InternedId& key, const Bool* value);
};

// The same for an object that implements "tarvo.DataDictionaryObjectInterface#1";
// one that does not gives a function-not-implemented error.
[[nodiscard]] ErrorMarker SetBoolOption(void* object, const InternedId& key, const Bool* value);

} // namespace tarvo
