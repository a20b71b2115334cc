#include "implementation/documents/jsonsymbol.h"

#include <iterator>

#include "tarvo/coreclienttables.h"

namespace tarvo
{

namespace
{

constexpr UInt symbolValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
// One name per value, each ended by a zero byte; an empty name ends the list.
constexpr char symbolNames[] = "ENDOFFILE\0STRING\0NUMBER\0COLON\0STRUCT_OPEN\0STRUCT_CLOSE\0ARRAY_OPEN\0ARRAY_CLOSE\0COMMA\0";

static_assert(std::size(symbolValues) == UInt(JSON_SYMBOL::COMMA) + 1);

} // namespace

String*& JsonSymbolToString(String*& result, JSON_SYMBOL symbol)
{
	// A plain enumeration of 4-byte values: no flag set.
	stringInterfaceTable.EnumToString(result, UInt(symbol), "JSON_SYMBOL", 4, false, symbolValues, symbolNames);
	return result;
}

const char* GetJsonSymbolName(JSON_SYMBOL symbol)
{
	const char* name = symbolNames;
	for (UInt value : symbolValues)
	{
		if (value == UInt(symbol))
			return name;
		while (*name)
			++name;
		++name;
	}
	return "";
}

} // namespace tarvo
