// The text parser's kernel-side entries beyond "tarvo.IoTextParserInterface#1":
// the initialisations that take the first symbol's flags, for the string
// resources, whose first symbol may be a quoted string.
#pragma once

#include "tarvo/textparser.h"

namespace tarvo
{

// As the interface's InitFromUrl and InitFromStream, the first symbol read
// with firstSymbolFlags (GETSYMBOLFLAGS) instead of 0.
ErrorMarker InitTextParserFromUrl(IoTextParserObject* parser, const UrlObject* url, UInt32 flags, const String* escapes,
	const StreamConversionObject* conversion, UInt32 firstSymbolFlags);
ErrorMarker InitTextParserFromStream(IoTextParserObject* parser, InputStreamObject* stream, UInt32 flags, const String* escapes,
	const StreamConversionObject* conversion, UInt32 firstSymbolFlags);

// The longest symbol text; a longer one stops GetSymbol with an error.
inline constexpr Int MAX_SYMBOL_LENGTH = 16777216;

// Lowers the parser's symbol limit below MAX_SYMBOL_LENGTH, so that the
// limit can be reached without megabytes of input.
void SetTextParserSymbolLimit(IoTextParserObject* parser, Int limit);

} // namespace tarvo
