// What the operations of the configuration interface do once their String
// keys and values are UTF-8 texts: read a key without changing its entry,
// declare a key at run time, and add a choice to a key's help.
#pragma once

#include "implementation/host/configdatabase.h"

namespace tarvo
{

class String;

// The value, the entry's source and state; the entry itself is never changed.
// Bool: true only for a valid value. Int and Float: true unless invalid; a
// number outside the type's range saturates, and Float's NaN, with the out
// state OUTOFRANGE.
Bool QueryConfigBool(const char* key, Bool& value, Int32& source, Int32& state);
Bool QueryConfigInt(const char* key, Int& value, Int32& source, Int32& state);
Bool QueryConfigFloat(const char* key, Float64& value, Int32& source, Int32& state);
// String: value released first (null: empty), then the entry's text decoded as
// UTF-8; the out state stays 0. False without an entry or when it does not decode.
Bool QueryConfigString(const char* key, String*& value, Int32& source, Int32& state);

// Declare a key at run time: its help entry, and the state that keeps it out
// of the report. They succeed also without an entry.
void AddConfigHelpForBool(const char* key, Bool defaultValue, Int32 category, const char* help);
void AddConfigHelpForInt(const char* key, Int defaultValue, Int minimum, Int maximum, Int32 category, const char* help);
void AddConfigHelpForFloat(const char* key, Float64 defaultValue, Float64 minimum, Float64 maximum, Int32 category, const char* help);
void AddConfigHelpForString(const char* key, const String* defaultValue, Int32 category, const char* help);

// One choice of a key: recorded in the help (with isDefault its default
// text), and an entry that is not yet valid becomes valid when its value
// equals the choice (both read as UTF-8; with ignoreCase in any case), else
// invalid. An out-of-memory error when the help
// entry cannot be made.
ErrorMarker AddConfigHelpChoice(const char* key, const char* choice, Bool isDefault, Bool ignoreCase, Int32 category, const char* help);

} // namespace tarvo
