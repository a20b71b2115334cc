// The client table of "tarvo.IoTextParserInterface#1" (tarvo/coreclienttables.h)
// and the text of the parser's symbol kinds.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

// The kinds of symbol the text parser reads.
enum class PARSERSYMBOL : UInt8
{
	NONE,
	ENDOFFILE,
	IDENTIFIER,
	STRING,
	STRINGCHR,
	NUMBER,
	NEWLINE,
	CURLYBRACKET_OPEN,
	CURLYBRACKET_CLOSE,
	PARENTHESE_OPEN,
	PARENTHESE_CLOSE,
	SQUAREBRACKET_OPEN,
	SQUAREBRACKET_CLOSE,
	SLASH,
	EQUAL,
	COMMA,
	SEMICOLON,
	COLON,
	PLUS,
	TILDE,
	PREPROCESSOR,
	MULTIPLY,
	PIPE,
	AMPERSAND,
	ILLEGAL,
};

// Flags of a parser's initialisation.
struct PARSERFLAGS
{
	// Line breaks are NEWLINE symbols instead of white space.
	static constexpr UInt32 NEWLINES = 1;
	// Closing sets the stream back to the first character not consumed.
	static constexpr UInt32 REWIND_WHEN_DONE = 2;
	// An escape character before itself keeps both in a double-quoted string.
	static constexpr UInt32 KEEP_ESCAPED_ESCAPE = 0x40000000;
};

// Flags of one GetSymbol.
struct GETSYMBOLFLAGS
{
	// Digits are identifier characters; "-" and "." are ILLEGAL.
	static constexpr UInt32 NO_NUMBERS = 1;
	// Quotes start STRING and STRINGCHR symbols.
	static constexpr UInt32 STRINGS = 2;
};

// The symbol kind's name, as "tarvo.StringInterface#1" slot 42 writes it.
String*& ParserSymbolToString(String*& result, PARSERSYMBOL symbol);

// The same name as a static text; "" for a value outside the kinds.
const char* GetParserSymbolName(PARSERSYMBOL symbol);

} // namespace tarvo
