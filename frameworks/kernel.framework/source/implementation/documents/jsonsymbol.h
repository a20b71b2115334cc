// The token kinds of the JSON and XML document readers and their names, as
// messages print them.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class String;

enum class JSON_SYMBOL : Int32
{
	ENDOFFILE,
	STRING,
	NUMBER,
	COLON,
	STRUCT_OPEN,
	STRUCT_CLOSE,
	ARRAY_OPEN,
	ARRAY_CLOSE,
	COMMA,
};

// The token kind's bare name, as "tarvo.StringInterface#1" slot 42 writes it.
String*& JsonSymbolToString(String*& result, JSON_SYMBOL symbol);

// The same name as a static text; "" for a value outside the kinds.
const char* GetJsonSymbolName(JSON_SYMBOL symbol);

} // namespace tarvo
