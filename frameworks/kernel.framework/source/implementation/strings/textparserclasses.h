// The text parser's character classes, and the tables its reading of a
// whole symbol from the buffer derives from them: per character a byte of
// class bits, per first character the shape and kind of its symbol.
#pragma once

#include <array>

#include "tarvo/textparser.h"

namespace tarvo::textparserclasses
{

constexpr Int CLASS_COUNT = 128;
constexpr UInt8 IDENTIFIER_CLASS = 3;

// Class 1 for NUL, 3 for identifier characters, the symbol kind for line
// breaks and punctuation, 0 for the rest.
constexpr std::array<UInt8, CLASS_COUNT> CLASSES = [] {
	std::array<UInt8, CLASS_COUNT> classes{};
	classes[0] = 1;
	for (UInt32 c = 'a'; c <= 'z'; ++c)
		classes[c] = IDENTIFIER_CLASS;
	for (UInt32 c = 'A'; c <= 'Z'; ++c)
		classes[c] = IDENTIFIER_CLASS;
	for (UInt32 c = '0'; c <= '9'; ++c)
		classes[c] = IDENTIFIER_CLASS;
	classes['_'] = IDENTIFIER_CLASS;
	classes['\n'] = classes['\r'] = UInt8(PARSERSYMBOL::NEWLINE);
	const char symbols[] = "{}()[]/=,;:+~#*|&";
	for (Int i = 0; symbols[i]; ++i)
		classes[UInt8(symbols[i])] = UInt8(Int(PARSERSYMBOL::CURLYBRACKET_OPEN) + i);
	return classes;
}();

constexpr Bool IsNumberCharacter(UInt32 c)
{
	return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '+' || c == '-' || c == '.';
}

constexpr Bool IsNumberStart(UInt32 c)
{
	return c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// Class bits; NO_BIT is never set, so that a symbol continuing with it
// ends after its first character.
constexpr UInt8 IDENTIFIER_BIT = 0x01;
constexpr UInt8 NUMBER_BIT = 0x02;
constexpr UInt8 IN_DOUBLE_QUOTES_BIT = 0x04;
constexpr UInt8 IN_SINGLE_QUOTES_BIT = 0x08;
constexpr UInt8 NO_BIT = 0x80;

// The bits of characters 0 to 127 and, at 128, of every character above;
// a parser's own copy takes its escape characters out of double quotes.
constexpr std::array<UInt8, CLASS_COUNT + 1> CHARACTER_BITS = [] {
	std::array<UInt8, CLASS_COUNT + 1> bits{};
	for (UInt32 c = 0; c <= UInt32(CLASS_COUNT); ++c)
	{
		UInt8 b = 0;
		if (c < UInt32(CLASS_COUNT) && CLASSES[c] == IDENTIFIER_CLASS)
			b |= IDENTIFIER_BIT;
		if (IsNumberCharacter(c))
			b |= NUMBER_BIT;
		if (c != '\n' && c != '\r')
		{
			if (c != '"')
				b |= IN_DOUBLE_QUOTES_BIT;
			if (c != '\'')
				b |= IN_SINGLE_QUOTES_BIT;
		}
		bits[c] = b;
	}
	return bits;
}();

// How a symbol goes on after its first character: SINGLE ends there, RUN
// takes the characters with the start's bit and hands the next one back,
// QUOTED takes those up to the closing quote, OTHER is left to the reading
// one character at a time (comments and line breaks).
enum class SHAPE : UInt8
{
	SINGLE,
	RUN,
	QUOTED,
	OTHER,
};

// Four bytes, read in one load.
struct alignas(4) SymbolStart
{
	UInt8 _continues;
	SHAPE _shape;
	PARSERSYMBOL _kind;
};

constexpr Int FLAG_VARIANTS = 4;
static_assert((GETSYMBOLFLAGS::NO_NUMBERS | GETSYMBOLFLAGS::STRINGS) == UInt32(FLAG_VARIANTS - 1));

// Per GETSYMBOLFLAGS and first character (128 for all above), as the
// reading one character at a time decides; the kind of a one-character
// symbol also for the starts left to that reading.
constexpr std::array<std::array<SymbolStart, CLASS_COUNT + 1>, FLAG_VARIANTS> SYMBOL_STARTS = [] {
	std::array<std::array<SymbolStart, CLASS_COUNT + 1>, FLAG_VARIANTS> starts{};
	for (UInt32 flags = 0; flags < UInt32(FLAG_VARIANTS); ++flags)
	{
		for (UInt32 c = 0; c <= UInt32(CLASS_COUNT); ++c)
		{
			const UInt8 cls = c < UInt32(CLASS_COUNT) ? CLASSES[c] : 0;
			// A symbol of this one character: its class's kind, NONE above ASCII.
			const Bool punctuation = cls >= UInt8(PARSERSYMBOL::NEWLINE) && cls <= UInt8(PARSERSYMBOL::AMPERSAND);
			SymbolStart start{NO_BIT, SHAPE::SINGLE,
				c == UInt32(CLASS_COUNT) ? PARSERSYMBOL::NONE : punctuation ? PARSERSYMBOL(cls) : PARSERSYMBOL::ILLEGAL};
			if (c == '/' || c == '\n' || c == '\r')
				start._shape = SHAPE::OTHER;
			else if ((flags & GETSYMBOLFLAGS::NO_NUMBERS) == 0 && IsNumberStart(c))
				start = {NUMBER_BIT, SHAPE::RUN, PARSERSYMBOL::NUMBER};
			else if (cls == IDENTIFIER_CLASS)
				start = {IDENTIFIER_BIT, SHAPE::RUN, PARSERSYMBOL::IDENTIFIER};
			else if ((flags & GETSYMBOLFLAGS::STRINGS) != 0 && c == '"')
				start = {IN_DOUBLE_QUOTES_BIT, SHAPE::QUOTED, PARSERSYMBOL::STRING};
			else if ((flags & GETSYMBOLFLAGS::STRINGS) != 0 && c == '\'')
				start = {IN_SINGLE_QUOTES_BIT, SHAPE::QUOTED, PARSERSYMBOL::STRINGCHR};
			starts[flags][c] = start;
		}
	}
	return starts;
}();

// The character's entry in a table of CLASS_COUNT + 1.
inline UInt32 ClassIndex(UInt32 c)
{
	return c < UInt32(CLASS_COUNT) ? c : UInt32(CLASS_COUNT);
}

} // namespace tarvo::textparserclasses
