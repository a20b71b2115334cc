// Typed, range-checked reading of configuration values. Each query records
// the key in the parameter help (while help is requested and a help text is
// given) and sets the entry's state, which the end-of-start report reads; a
// checked entry answers from its cache.
#pragma once

#include "implementation/host/configdatabase.h"

namespace tarvo
{

class String;

// "true"/"1" and "false"/"0" in any case; anything else is INVALID.
Bool ConfigQueryBool(const char* key, Bool& value, Int32 category, const char* help);

// One allowed word of a key: true when the value equals choice. Without an
// entry the answer is isDefault; an entry without value matches nothing.
Bool ConfigQueryChoice(const char* key, const char* choice, Bool matchCase, Bool isDefault, Int32 category, const char* help);

// A decimal number, clamped to [minimum, maximum] (then OUTOFRANGE).
Bool ConfigQueryInt(const char* key, Int& value, Int minimum, Int maximum, Int32 category, const char* help);

Bool ConfigQueryFloat(const char* key, Float64& value, Int32 category, const char* help, Float64 minimum, Float64 maximum);

// The entry's text decoded as UTF-8 (empty without value) replaces value,
// which keeps its String when there is no entry. False without an entry, when
// the help entry cannot be made or when the text does not decode.
Bool ConfigQueryString(const char* key, String*& value, Int32 category, const char* help);

// Parses of a value's first `kept` characters. A number outside the type's
// range saturates and sets outOfRange. False: no number.
Bool ParseConfigBool(const char* value, Bool& result);
Bool ParseConfigInt(const char* value, Int kept, Int& result, Bool& outOfRange);
Bool ParseConfigFloat(const char* value, Int kept, Float64& result, Bool& outOfRange);

} // namespace tarvo
