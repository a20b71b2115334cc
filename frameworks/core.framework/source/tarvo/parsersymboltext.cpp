/*
 * Turns parser symbols into text from one packed list of names, whose order must follow the symbol
 * values.
 */
#include "tarvo/textparser.h"

#include <iterator>

namespace tarvo
{

namespace
{

constexpr UInt symbolValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
// One name per value, each ended by a zero byte; an empty name ends the list.
constexpr char symbolNames[] = "NONE\0ENDOFFILE\0IDENTIFIER\0STRING\0STRINGCHR\0NUMBER\0NEWLINE\0CURLYBRACKET_OPEN\0CURLYBRACKET_CLOSE\0"
							   "PARENTHESE_OPEN\0PARENTHESE_CLOSE\0SQUAREBRACKET_OPEN\0SQUAREBRACKET_CLOSE\0SLASH\0EQUAL\0COMMA\0SEMICOLON\0COLON\0"
							   "PLUS\0TILDE\0PREPROCESSOR\0MULTIPLY\0PIPE\0AMPERSAND\0ILLEGAL\0";

// The highest value, 24, needs 25 entries; the names themselves are not counted by this check.
static_assert(std::size(symbolValues) == UInt(PARSERSYMBOL::ILLEGAL) + 1);

} // namespace

String*& ParserSymbolToString(String*& result, PARSERSYMBOL symbol)
{
	stringInterfaceTable.EnumToString(result, UInt(symbol), "PARSERSYMBOL", 1, false, symbolValues, symbolNames);
	return result;
}

const char* GetParserSymbolName(PARSERSYMBOL symbol)
{
	const char* name = symbolNames;
	// Symbol 2 steps over "NONE" and "ENDOFFILE" to reach "IDENTIFIER"; a symbol past the last
	// stops at the empty name and returns it.
	for (UInt i = 0; i < UInt(symbol) && *name; ++i)
		name += __builtin_strlen(name) + 1;
	return name;
}

} // namespace tarvo
