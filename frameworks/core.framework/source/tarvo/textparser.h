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

// The symbol kind's name, as "tarvo.StringInterface#1" slot 42 writes it.
String*& ParserSymbolToString(String*& result, PARSERSYMBOL symbol);

} // namespace tarvo
