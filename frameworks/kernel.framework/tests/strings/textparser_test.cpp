// The text parser on scripted input streams: its symbols, lines, comments and
// strings, the current-symbol queries and number getters, its refusals, and
// where a rewinding close leaves a shared stream.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "encodings/conversionfixture.h"
#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/strings/textparser.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/registrylookup.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/textparser.h"

namespace tarvo::conversiontest
{
namespace
{

using Symbols = std::vector<std::pair<PARSERSYMBOL, std::string>>;

// Runs the text parser through ioTextParserInterfaceTable on scripted stream doubles and compares
// symbols, texts, line counts, errors and stream positions. Open loads the script, makes a parser
// and initialises it, which already reads the first symbol; tests then look at the current symbol
// before they ask for the next, as ReadAll does. The stream doubles keep their script and position
// in static state, so SetUp resets them and a test can still ask for the position after the parser
// has closed. Parsers from NewParser and strings from Text are recorded in the fixture and
// released in TearDown.
class TextParserTest : public ConversionFixture
{
protected:
	void SetUp() override { StreamDoubles::Reset(); }

	void TearDown() override
	{
		// A parser that a test has released itself must be out of _parsers by now, or its
		// reference would be dropped twice.
		for (IoTextParserObject* parser : _parsers)
			ReleaseIoTextParserRef(parser);
		for (String* text : _strings)
			ReleaseStringRef(text);
	}

	IoTextParserObject* NewParser()
	{
		IoTextParserObject* parser = ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		EXPECT_NE(parser, nullptr);
		if (parser)
			_parsers.push_back(parser);
		return parser;
	}

	// The reference added here belongs to the fixture and goes in TearDown, so callers pass the
	// result on without releasing it.
	String* Text(const std::string& utf8)
	{
		String* text = CreateString(TARVO_SOURCE_LOCATION);
		AddReference(text);
		EXPECT_EQ(SetStringUtf8Chars(text, utf8.data(), Int(utf8.size())), nullptr);
		_strings.push_back(text);
		return text;
	}

	// A parser on the pieces, the first symbol read with firstFlags.
	IoTextParserObject* Open(std::vector<std::string> pieces, UInt32 flags, UInt32 firstFlags = 0, const char* escapes = nullptr,
		StreamConversion* conversion = nullptr)
	{
		StreamDoubles::Reset(std::move(pieces));
		// Seeking is switched on after Reset. InitialisationRefusals sets up its stream without
		// this step and has REWIND_WHEN_DONE refused.
		StreamDoubles::seekable = true;
		IoTextParserObject* parser = NewParser();
		void* stream = StreamDoubles::NewInput();
		// Null escapes are passed on as a null String, which means no escape characters at all,
		// not a default set.
		const ErrorMarker error = InitTextParserFromStream(parser, static_cast<InputStreamObject*>(stream), flags, escapes ? Text(escapes) : nullptr,
			reinterpret_cast<const StreamConversionObject*>(conversion), firstFlags);
		// The caller's reference goes as soon as the parser is initialised; later reads and the
		// rewinding close work through the parser's own hold on the stream.
		ReleaseObjectRef(stream);
		EXPECT_EQ(error, nullptr) << MessageOf(error);
		return parser;
	}

	// NUL characters included.
	static std::string SymbolText(IoTextParserObject* parser)
	{
		// The returned String comes with a reference for the caller, which is why it is released
		// below once its text has been copied.
		String* text = ioTextParserInterfaceTable.GetSymbolString(parser);
		if (!text)
			return "<no text>";
		const ByteArrayResult utf8 = stringInterfaceTable.EncodeUtf8ToArray(text);
		// The length comes from the array's count, so a NUL inside a symbol does not cut the text.
		// A failed conversion gives a marker that no expected text matches.
		std::string result = utf8._array ? std::string(utf8._array->_data, size_t(utf8._array->_count)) : "<unconverted>";
		FreeByteArray(utf8._array);
		ReleaseStringRef(text);
		return result;
	}

	// The current symbol and every later one up to the end.
	static Symbols ReadAll(IoTextParserObject* parser, UInt32 flags)
	{
		Symbols symbols;
		// The limit keeps a parser that never reports the end from hanging the test. The longest
		// list compared has 18 symbols, the 17 punctuation characters and the end, so 64 leaves
		// ample room.
		for (Int i = 0; i < 64; ++i)
		{
			const PARSERSYMBOL kind = ioTextParserInterfaceTable.GetSymbolType(parser);
			// The current symbol is stored before the end is tested, because ENDOFFILE can carry
			// text: an unclosed \"abc ends as ENDOFFILE with the text abc.
			symbols.emplace_back(kind, SymbolText(parser));
			if (kind == PARSERSYMBOL::ENDOFFILE)
				break;
			// The flags apply to the symbol being read now. The first one was read inside Open, so
			// its firstFlags must match these for a uniform result.
			const Result<PARSERSYMBOL> next = ioTextParserInterfaceTable.GetSymbol(parser, flags);
			EXPECT_EQ(next._error, nullptr) << MessageOf(next._error);
			if (next._error)
				break;
		}
		return symbols;
	}

	// Where a rewinding close after the first symbol "abc" leaves the stream.
	Int PositionAfterAbc(const std::string& bytes)
	{
		// The first piece ends after seven bytes, inside a character of the wide encodings. In
		// UTF-32 that is the 4-byte mark and three bytes of a; in UTF-16 it is the 2-byte mark, a,
		// b and half of c. The decoder must carry the rest over, and the byte count must still be
		// right.
		IoTextParserObject* parser = Open({bytes.substr(0, 7), bytes.substr(7)}, PARSERFLAGS::REWIND_WHEN_DONE);
		EXPECT_TRUE(ioTextParserInterfaceTable.IsSymbolText(parser, "abc"));
		EXPECT_EQ(ioTextParserInterfaceTable.Close(parser), nullptr);
		return StreamDoubles::Position(nullptr)._value;
	}

	// The blocks the allocator has out, once the errors handed to the
	// thread so far are let go: a new error may take a ring slot or free one.
	Int LiveBlocks()
	{
		ReleaseRingErrors(&GetSharedErrorRing());
		return _allocator.GetLiveBlockCount();
	}

	std::vector<IoTextParserObject*> _parsers;
	std::vector<String*> _strings;
};

constexpr UInt32 NO_NUMBERS = GETSYMBOLFLAGS::NO_NUMBERS;
constexpr UInt32 STRINGS = GETSYMBOLFLAGS::STRINGS;
// The usual last element of an expected list. A case that ends within an open string lists its own
// ENDOFFILE with the collected text instead.
const std::pair<PARSERSYMBOL, std::string> EOF_{PARSERSYMBOL::ENDOFFILE, ""};

TEST_F(TextParserTest, TheLexerTable)
{
	struct Case
	{
		std::string input;
		// Fixed for the parser's whole life at initialisation, whereas symbolFlags is passed anew
		// with each symbol read.
		UInt32 parserFlags;
		UInt32 symbolFlags;
		Symbols expected;
		// The line after everything is read: 1 plus the line breaks met, including those inside
		// strings and comments.
		Int line;
	};
	using K = PARSERSYMBOL;
	const Case cases[] = {
		{"ab_1 = 12;", 0, 0, {{K::IDENTIFIER, "ab_1"}, {K::EQUAL, "="}, {K::NUMBER, "12"}, {K::SEMICOLON, ";"}, EOF_}, 1},
		{"ab_1 = 12;", 0, NO_NUMBERS, {{K::IDENTIFIER, "ab_1"}, {K::EQUAL, "="}, {K::IDENTIFIER, "12"}, {K::SEMICOLON, ";"}, EOF_}, 1},
		{"- .", 0, NO_NUMBERS, {{K::ILLEGAL, "-"}, {K::ILLEGAL, "."}, EOF_}, 1},
		{"0x1F", 0, 0, {{K::NUMBER, "0x1F"}, EOF_}, 1},
		{"1x", 0, 0, {{K::NUMBER, "1"}, {K::IDENTIFIER, "x"}, EOF_}, 1},
		{"-", 0, 0, {{K::NUMBER, "-"}, EOF_}, 1},
		{"12g", 0, 0, {{K::NUMBER, "12"}, {K::IDENTIFIER, "g"}, EOF_}, 1},
		{"1e+5", 0, 0, {{K::NUMBER, "1e+5"}, EOF_}, 1},
		{"{}()[]/=,;:+~#*|&", 0, 0,
			{{K::CURLYBRACKET_OPEN, "{"}, {K::CURLYBRACKET_CLOSE, "}"}, {K::PARENTHESE_OPEN, "("}, {K::PARENTHESE_CLOSE, ")"},
				{K::SQUAREBRACKET_OPEN, "["}, {K::SQUAREBRACKET_CLOSE, "]"}, {K::SLASH, "/"}, {K::EQUAL, "="}, {K::COMMA, ","},
				{K::SEMICOLON, ";"}, {K::COLON, ":"}, {K::PLUS, "+"}, {K::TILDE, "~"}, {K::PREPROCESSOR, "#"}, {K::MULTIPLY, "*"},
				{K::PIPE, "|"}, {K::AMPERSAND, "&"}, EOF_},
			1},
		{"$", 0, 0, {{K::ILLEGAL, "$"}, EOF_}, 1},
		{"\xC3\xA9", 0, 0, {{K::NONE, "\xC3\xA9"}, EOF_}, 1},
		{"\"a\\\"b\"", 0, STRINGS, {{K::STRING, "a\"b"}, EOF_}, 1},
		{"\"a\\\\b\"", 0, STRINGS, {{K::STRING, "a\\b"}, EOF_}, 1},
		{"\"a\\\\b\"", PARSERFLAGS::KEEP_ESCAPED_ESCAPE, STRINGS, {{K::STRING, "a\\\\b"}, EOF_}, 1},
		{"\"a\\nb\"", 0, STRINGS, {{K::STRING, "a\\nb"}, EOF_}, 1},
		{"'x' 'a\\'", 0, STRINGS, {{K::STRINGCHR, "x"}, {K::STRINGCHR, "a\\"}, EOF_}, 1},
		{"\"a\r\nb\"", 0, STRINGS, {{K::STRING, "a\r\nb"}, EOF_}, 2},
		{"\"abc", 0, STRINGS, {{K::ENDOFFILE, "abc"}}, 1},
		{"a \"\" ''", 0, STRINGS, {{K::IDENTIFIER, "a"}, {K::STRING, ""}, {K::STRINGCHR, ""}, EOF_}, 1},
		{"\"a\"", 0, 0, {{K::ILLEGAL, "\""}, {K::IDENTIFIER, "a"}, {K::ILLEGAL, "\""}, EOF_}, 1},
		{"/* x **/ a", 0, 0, {{K::IDENTIFIER, "a"}, EOF_}, 1},
		{"/* x \n*/ a /* open", 0, 0, {{K::IDENTIFIER, "a"}, EOF_}, 2},
		{"// c\nb", 0, 0, {{K::IDENTIFIER, "b"}, EOF_}, 2},
		{"a/b", 0, 0, {{K::IDENTIFIER, "a"}, {K::SLASH, "/"}, {K::IDENTIFIER, "b"}, EOF_}, 1},
		{"a/", 0, 0, {{K::IDENTIFIER, "a"}, EOF_}, 1},
		{"\r\n\r\n\r\nx", 0, 0, {{K::IDENTIFIER, "x"}, EOF_}, 4},
		{"a\n\rb", 0, 0, {{K::IDENTIFIER, "a"}, {K::IDENTIFIER, "b"}, EOF_}, 2},
		{"a\n\nb", 0, 0, {{K::IDENTIFIER, "a"}, {K::IDENTIFIER, "b"}, EOF_}, 3},
		{"a\nb", PARSERFLAGS::NEWLINES, 0, {{K::IDENTIFIER, "a"}, {K::NEWLINE, "\n"}, {K::IDENTIFIER, "b"}, EOF_}, 2},
		{"a // c\nb", PARSERFLAGS::NEWLINES, 0, {{K::IDENTIFIER, "a"}, {K::NEWLINE, "\n"}, {K::IDENTIFIER, "b"}, EOF_}, 2},
		{std::string("a\0b", 3), 0, 0, {{K::IDENTIFIER, "a"}, {K::ILLEGAL, std::string(1, '\0')}, {K::IDENTIFIER, "b"}, EOF_}, 1},
		{std::string("\"a\0b\" c", 7), 0, STRINGS, {{K::STRING, std::string("a\0b", 3)}, {K::IDENTIFIER, "c"}, EOF_}, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.input);
		// The escape set is a lone backslash for each case. It acts in double-quoted strings
		// before a quote or another backslash; before n both characters stay. In single quotes it
		// is plain text, so 'a\\' closes at its second quote. KEEP_ESCAPED_ESCAPE leaves a doubled
		// backslash doubled.
		IoTextParserObject* parser = Open({c.input}, c.parserFlags, c.symbolFlags, "\\");
		EXPECT_EQ(ReadAll(parser, c.symbolFlags), c.expected);
		EXPECT_EQ(ioTextParserInterfaceTable.GetLineNumber(parser), c.line);
	}
}

TEST_F(TextParserTest, ANewParserAndTheSymbolNames)
{
	IoTextParserObject* parser = NewParser();
	// Before any initialisation the parser already answers these queries, with ILLEGAL as its
	// symbol and 1 as its line.
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbolType(parser), PARSERSYMBOL::ILLEGAL);
	EXPECT_EQ(ioTextParserInterfaceTable.GetLineNumber(parser), 1);
	// The position in this array is the numeric value of the symbol, so the names must follow the
	// enumerators in order from zero; a new enumerator in the middle shifts all later ones.
	const char* names[] = {"NONE", "ENDOFFILE", "IDENTIFIER", "STRING", "STRINGCHR", "NUMBER", "NEWLINE", "CURLYBRACKET_OPEN",
		"CURLYBRACKET_CLOSE", "PARENTHESE_OPEN", "PARENTHESE_CLOSE", "SQUAREBRACKET_OPEN", "SQUAREBRACKET_CLOSE", "SLASH", "EQUAL", "COMMA",
		"SEMICOLON", "COLON", "PLUS", "TILDE", "PREPROCESSOR", "MULTIPLY", "PIPE", "AMPERSAND", "ILLEGAL"};
	for (Int i = 0; i < Int(std::size(names)); ++i)
	{
		String* text = MakeText("");
		ParserSymbolToString(text, PARSERSYMBOL(i));
		EXPECT_EQ(text ? TakeUtf8(text) : "", names[i]);
		EXPECT_STREQ(GetParserSymbolName(PARSERSYMBOL(i)), names[i]);
	}
}

TEST_F(TextParserTest, FlagsLinesAndHandedBackSymbols)
{
	IoTextParserObject* parser = Open({"a\nb c"}, PARSERFLAGS::NEWLINES);
	EXPECT_TRUE(ioTextParserInterfaceTable.GetSymbolFlag(parser)) << "nothing came before the first symbol";
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::NEWLINE);
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::IDENTIFIER);
	EXPECT_TRUE(ioTextParserInterfaceTable.GetSymbolFlag(parser)) << "a line break came before b";
	// Hands back b, so the next read gives b once more and not c. The flag for white space before
	// a symbol and the line count must survive this round trip.
	ioTextParserInterfaceTable.UngetSymbol(parser);
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::IDENTIFIER);
	EXPECT_TRUE(ioTextParserInterfaceTable.IsSymbolText(parser, "b"));
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::IDENTIFIER);
	EXPECT_TRUE(ioTextParserInterfaceTable.GetSymbolFlag(parser)) << "a blank came before c";
	EXPECT_EQ(ioTextParserInterfaceTable.GetLineNumber(parser), 2) << "the line break handed back and read again counts once";
}

TEST_F(TextParserTest, ALineBreakSplitAcrossBufferFillsCountsOnce)
{
	// The carriage return is the 2,000th character, its line feed the first of the next fill.
	const std::string text = "x" + std::string(1998, ' ') + "\r\ny";
	IoTextParserObject* parser = Open({text}, 0);
	EXPECT_EQ(ReadAll(parser, 0), (Symbols{{PARSERSYMBOL::IDENTIFIER, "x"}, {PARSERSYMBOL::IDENTIFIER, "y"}, EOF_}));
	// Were the carriage return forgotten at the refill, the line feed would count as a second
	// break and the result would be 3.
	EXPECT_EQ(ioTextParserInterfaceTable.GetLineNumber(parser), 2);
}

// Each sample, placed so that the end of the first 2,000-character fill
// falls before, inside and after every one of its characters, gives its
// symbols and line count: runs of identifier, number, string and blank
// characters, comments, line-break pairs and multi-byte characters split by
// the fill, and symbols that end the input.
TEST_F(TextParserTest, SymbolsAreTheSameWhereverAFillEnds)
{
	struct Case
	{
		std::string sample;
		// Each character of this text is an escape by itself. With only the currency sign given, a
		// backslash is ordinary text, so in the last case the quote after it closes the string.
		const char* escapes;
		Symbols expected;
		Int line;
	};
	using K = PARSERSYMBOL;
	const Case cases[] = {
		{"{\"name_1\": \"v w\\\"x\\\\y\", 'c': -12.5e+3, 0x1F;a/b}", "\\",
			{{K::CURLYBRACKET_OPEN, "{"}, {K::STRING, "name_1"}, {K::COLON, ":"}, {K::STRING, "v w\"x\\y"}, {K::COMMA, ","},
				{K::STRINGCHR, "c"}, {K::COLON, ":"}, {K::NUMBER, "-12.5e+3"}, {K::COMMA, ","}, {K::NUMBER, "0x1F"}, {K::SEMICOLON, ";"},
				{K::IDENTIFIER, "a"}, {K::SLASH, "/"}, {K::IDENTIFIER, "b"}, {K::CURLYBRACKET_CLOSE, "}"}, EOF_},
			1},
		{"alpha_beta_gamma 1234567890\t \"a quoted string of some length\" end", "\\",
			{{K::IDENTIFIER, "alpha_beta_gamma"}, {K::NUMBER, "1234567890"}, {K::STRING, "a quoted string of some length"},
				{K::IDENTIFIER, "end"}, EOF_},
			1},
		{"// c\n/* d\r\n*/ \xC3\xA9\xE2\x82\xAC \"\xC3\xA9\r\nz\xF0\x9F\x98\x80\" tail\n\r12", "\\",
			{{K::NONE, "\xC3\xA9"}, {K::NONE, "\xE2\x82\xAC"}, {K::STRING, "\xC3\xA9\r\nz\xF0\x9F\x98\x80"}, {K::IDENTIFIER, "tail"},
				{K::NUMBER, "12"}, EOF_},
			5},
		// Line breaks alone and in pairs after each shape of symbol, one
		// ending a run handed back where it lies and read again.
		{"a\r\nb;c\n\rd e\r\rf g\n\n1 'x'\n\"s\"\r\n;", "\\",
			{{K::IDENTIFIER, "a"}, {K::IDENTIFIER, "b"}, {K::SEMICOLON, ";"}, {K::IDENTIFIER, "c"}, {K::IDENTIFIER, "d"}, {K::IDENTIFIER, "e"},
				{K::IDENTIFIER, "f"}, {K::IDENTIFIER, "g"}, {K::NUMBER, "1"}, {K::STRINGCHR, "x"}, {K::STRING, "s"}, {K::SEMICOLON, ";"}, EOF_},
			9},
		// More escape characters than the block scan holds, one beyond ASCII.
		{"\"b^\"c\xC2\xA4\"d!!\" \"e\"", "^\xC2\xA4!?~", {{K::STRING, "b\"c\"d!"}, {K::STRING, "e"}, EOF_}, 1},
		{"\"q\xC2\xA4\"\" \"r\xC2\xA4\xC2\xA4s\\\"", "\xC2\xA4", {{K::STRING, "q\""}, {K::STRING, "r\xC2\xA4s\\"}, EOF_}, 1},
	};
	constexpr Int FILL = 2000;
	for (const Case& c : cases)
	{
		// Counts characters, not bytes, because a fill is measured in characters: UTF-8
		// continuation bytes have 10 as their top bits and are left out, so \\xC3\\xA9 counts
		// once.
		const Int characters = Int(std::count_if(c.sample.begin(), c.sample.end(), [](char b) { return (UChar(b) & 0xC0) != 0x80; }));
		// The sample starts at character index start. At the first value it ends at index 1999,
		// one character short of the fill's end; at the last value, 2001, the fill ends one
		// character before the sample begins. The steps between put the boundary at each place
		// inside it.
		for (Int start = FILL - characters - 1; start <= FILL + 1; ++start)
		{
			SCOPED_TRACE(c.sample + " from " + std::to_string(start));
			// The x takes one character, hence start - 1 blanks. It is also the symbol that Open
			// reads, so ReadAll begins with it and the sample is reached by later reads.
			IoTextParserObject* parser = Open({"x" + std::string(size_t(start - 1), ' ') + c.sample}, 0, STRINGS, c.escapes);
			Symbols expected{{K::IDENTIFIER, "x"}};
			expected.insert(expected.end(), c.expected.begin(), c.expected.end());
			EXPECT_EQ(ReadAll(parser, STRINGS), expected);
			EXPECT_EQ(ioTextParserInterfaceTable.GetLineNumber(parser), c.line);
		}
	}
}

// Quoted strings under each size of escape set: none, one, two to four (one
// beyond ASCII) and more. Each sample is shifted by one to eight blanks so
// that every stop (quote, escape, line break) falls on each place of a group
// of characters scanned together, and a character that only shares its low
// byte with a stop stays text. The first symbols give the text arrays room,
// so that a string can be read whole from the buffer.
TEST_F(TextParserTest, QuotedStringsUnderEachEscapeSet)
{
	struct Case
	{
		const char* escapes;
		std::string sample;
		Symbols expected;
	};
	using K = PARSERSYMBOL;
	const Case cases[] = {
		{nullptr, "\"ab\\\"c 'd\"e'", {{K::STRING, "ab\\"}, {K::IDENTIFIER, "c"}, {K::STRINGCHR, "d\"e"}, EOF_}},
		{"\\", "\"abcdefg\\\"hij\\\\k\" 'l\\'", {{K::STRING, "abcdefg\"hij\\k"}, {K::STRINGCHR, "l\\"}, EOF_}},
		{"\\^", "\"abc^\"de\\\"f^^g\\^h\"", {{K::STRING, "abc\"de\"f^g\\^h"}, EOF_}},
		{"\\^!\xC2\xA4", "\"a!\"bcdef\xC2\xA4\"g^\"\xC4\xA2\xC4\x8A\"", {{K::STRING, "a\"bcdef\"g\"\xC4\xA2\xC4\x8A"}, EOF_}},
		{"\\^!?~", "\"ab~\"cdefg?\"h\"", {{K::STRING, "ab\"cdefg\"h"}, EOF_}},
		{"\\", "\"a\r\nbcdefgh\" \"ijklmn", {{K::STRING, "a\r\nbcdefgh"}, {K::ENDOFFILE, "ijklmn"}}},
	};
	for (const Case& c : cases)
	{
		for (size_t shift = 0; shift < 8; ++shift)
		{
			SCOPED_TRACE(c.sample + " after " + std::to_string(shift));
			// The prefix supplies three symbols and shift + 1 blanks, so the quoted text moves on
			// by one character per turn.
			IoTextParserObject* parser = Open({"x y \"z\"" + std::string(shift + 1, ' ') + c.sample}, 0, STRINGS, c.escapes);
			Symbols expected{{K::IDENTIFIER, "x"}, {K::IDENTIFIER, "y"}, {K::STRING, "z"}};
			expected.insert(expected.end(), c.expected.begin(), c.expected.end());
			EXPECT_EQ(ReadAll(parser, STRINGS), expected);
		}
	}
}

// Characters from UTF-32 input that share their low bits with a blank, an
// identifier or number character, a quote or a line break, up to values
// beyond Unicode, are symbols of their own outside strings and plain text
// inside them, wherever they fall in a group of characters scanned together.
// The first symbols give the text arrays room, so that the rest are read
// whole from the buffer.
TEST_F(TextParserTest, WideCharactersSharingLowBitsWithAsciiClasses)
{
	// Cut to its low byte, each value looks like something else: 0x120 and 0x10020 like a blank,
	// 0x130 like the digit 0, 0x15F like an underscore, 0x161 and 0x80000061 like the letter a,
	// 0xFFFFFF22 like a double quote. A scan that narrows characters before it compares them would
	// misread these.
	const UInt32 wide[] = {0x120, 0x130, 0x15F, 0x161, 0x10020, 0x80000061, 0xFFFFFF22};
	for (const UInt32 w : wide)
	{
		for (size_t shift = 0; shift < 8; ++shift)
		{
			SCOPED_TRACE(std::to_string(w) + " after " + std::to_string(shift));
			// The wide character follows an identifier, a number and the text of a string, and
			// then stands between blanks, so it is tried as the end of each kind of run.
			const std::u32string text = U"x y \"z\"" + std::u32string(shift + 1, U' ') + U"ab" + char32_t(w) + U"c 12" + char32_t(w) + U"3 \"d" + char32_t(w) +
				U"\" " + char32_t(w) + U"\te";
			// The UTF-32 little-endian mark, given with its length because it contains NULs.
			// UTF-32 units can carry the values above 0x10FFFF, which valid UTF-8 cannot.
			std::string bytes("\xFF\xFE\0\0", 4);
			for (const char32_t c : text)
				for (Int i = 0; i < 4; ++i)
					bytes += char((UInt32(c) >> (8 * i)) & 0xFF);
			IoTextParserObject* parser = Open({bytes}, 0, STRINGS, "\\");
			std::vector<PARSERSYMBOL> kinds;
			std::vector<Int> lengths;
			for (Int i = 0; i < 16 && kinds.size() < 16; ++i)
			{
				kinds.push_back(ioTextParserInterfaceTable.GetSymbolType(parser));
				String* symbol = ioTextParserInterfaceTable.GetSymbolString(parser);
				// Lengths are compared in place of the texts, and -1 marks a symbol without a
				// String.
				lengths.push_back(symbol ? xstring::GetCount(symbol) : -1);
				if (symbol)
					ReleaseStringRef(symbol);
				if (kinds.back() == PARSERSYMBOL::ENDOFFILE)
					break;
				EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, STRINGS)._error, nullptr);
			}
			using K = PARSERSYMBOL;
			// The wide character is NONE outside the string and splits the runs around it: ab and
			// c stay two identifiers, 12 and 3 two numbers. Inside the quotes it joins d, which is
			// why that string has length 2.
			EXPECT_EQ(kinds, (std::vector<K>{K::IDENTIFIER, K::IDENTIFIER, K::STRING, K::IDENTIFIER, K::NONE, K::IDENTIFIER, K::NUMBER, K::NONE, K::NUMBER, K::STRING, K::NONE,
								 K::IDENTIFIER, K::ENDOFFILE}));
			EXPECT_EQ(lengths, (std::vector<Int>{1, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1, 0}));
			EXPECT_EQ(ioTextParserInterfaceTable.GetLineNumber(parser), 1);
		}
	}
}

// The buffer position after each symbol: a run's end is taken and handed
// back, a closing quote taken, and the end of the input leaves an empty fill.
TEST_F(TextParserTest, TheBufferPositionAfterEachSymbol)
{
	IoTextParserObject* parser = Open({"ab cd;\"e\" x"}, 0, STRINGS);
	// In the input, the blank after ab is at index 2 and the semicolon at 5. Reading ab takes the
	// blank to find the end of the run, so the position is 3; reading cd takes the semicolon,
	// giving 6. The semicolon is then served from what was handed back and the position stays 6.
	// The closing quote at index 8 gives 9. The x runs into the end of the input, which leaves
	// position 0.
	const std::pair<PARSERSYMBOL, Int> expected[] = {{PARSERSYMBOL::IDENTIFIER, 3}, {PARSERSYMBOL::IDENTIFIER, 6},
		{PARSERSYMBOL::SEMICOLON, 6}, {PARSERSYMBOL::STRING, 9}, {PARSERSYMBOL::IDENTIFIER, 0}, {PARSERSYMBOL::ENDOFFILE, 0}};
	for (const auto& [kind, position] : expected)
	{
		SCOPED_TRACE(GetParserSymbolName(kind));
		EXPECT_EQ(ioTextParserInterfaceTable.GetSymbolType(parser), kind);
		EXPECT_EQ(ioTextParserInterfaceTable.GetBufferPosition(parser)._value, position);
		// The result is dropped because the next turn checks the kind through GetSymbolType.
		static_cast<void>(ioTextParserInterfaceTable.GetSymbol(parser, STRINGS));
	}
}

TEST_F(TextParserTest, SkipLineCollectsTheRestOfTheLine)
{
	IoTextParserObject* parser = Open({"a rest of it\n\n  b"}, 0);
	// With true the skipped characters become the symbol text. They start with the blank that
	// ended a, since it had been handed back, and stop before the line break.
	Result<Bool> skipped = ioTextParserInterfaceTable.SkipLine(parser, true);
	EXPECT_TRUE(skipped._value);
	EXPECT_EQ(SymbolText(parser), " rest of it");
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::IDENTIFIER);
	EXPECT_EQ(SymbolText(parser), "b");
	EXPECT_FALSE(ioTextParserInterfaceTable.SkipLine(parser, false)._value) << "the end of the input";

	parser = Open({"a x y\nb"}, PARSERFLAGS::NEWLINES);
	skipped = ioTextParserInterfaceTable.SkipLine(parser, true);
	EXPECT_TRUE(skipped._value);
	// The current symbol becomes a NEWLINE that carries the skipped text. The break itself is
	// still to come: the next read gives a second NEWLINE, and the one after that gives b.
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbolType(parser), PARSERSYMBOL::NEWLINE);
	EXPECT_EQ(SymbolText(parser), " x y");
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::NEWLINE);
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::IDENTIFIER);
}

TEST_F(TextParserTest, ReadCharGivesZeroForANulAndAtTheEnd)
{
	IoTextParserObject* parser = Open({std::string("a \0b", 4)}, 0);
	// Open has consumed a and handed back the blank, so the blank comes first. The second and the
	// last zero look alike and neither brings an error, so a caller cannot tell a NUL from the end
	// by the value.
	const UInt32 expected[] = {' ', 0, 'b', 0};
	for (const UInt32 c : expected)
	{
		const Result<UInt32> read = ioTextParserInterfaceTable.ReadChar(parser);
		EXPECT_EQ(read._error, nullptr);
		EXPECT_EQ(read._value, c);
	}
}

TEST_F(TextParserTest, NumberGetters)
{
	IoTextParserObject* parser = Open({"12 0x1F 1.5 -1 x"}, 0);
	// The outputs start with values other than the expected ones, so that a getter which writes
	// nothing is noticed.
	Int32 i32 = -7;
	EXPECT_EQ(ioTextParserInterfaceTable.GetInt32(parser, &i32), nullptr);
	EXPECT_EQ(i32, 12);
	static_cast<void>(ioTextParserInterfaceTable.GetSymbol(parser, 0));
	Int i64 = 0;
	EXPECT_EQ(ioTextParserInterfaceTable.GetInt64(parser, &i64), nullptr);
	EXPECT_EQ(i64, 31);
	static_cast<void>(ioTextParserInterfaceTable.GetSymbol(parser, 0));
	Float64 f64 = 0;
	EXPECT_EQ(ioTextParserInterfaceTable.GetFloat64(parser, &f64), nullptr);
	EXPECT_EQ(f64, 1.5);
	// The getters do not move on: this reads the same 1.5 as the Float64 getter above, and only
	// GetSymbol leads to the next number.
	Float32 f32 = 0;
	EXPECT_EQ(ioTextParserInterfaceTable.GetFloat32(parser, &f32), nullptr);
	EXPECT_EQ(f32, 1.5f);
	static_cast<void>(ioTextParserInterfaceTable.GetSymbol(parser, 0));
	UInt32 u32 = 9;
	const ErrorMarker negative = ioTextParserInterfaceTable.GetUInt32(parser, &u32);
	EXPECT_EQ(MessageOf(negative), "StringToInt: Number must be unsigned.");
	// A failed conversion still writes the output, replacing the 9 with zero. The same holds
	// below, where the symbol is not a number at all and is refused with another message.
	EXPECT_EQ(u32, 0u);
	static_cast<void>(ioTextParserInterfaceTable.GetSymbol(parser, 0));
	UInt u64 = 9;
	const ErrorMarker refused = ioTextParserInterfaceTable.GetUInt64(parser, &u64);
	EXPECT_TRUE(IsErrorOf(refused, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(refused), "invalid symbol");
	EXPECT_EQ(u64, 0u);
}

TEST_F(TextParserTest, SymbolTextComparisons)
{
	IoTextParserObject* parser = Open({"ab \xC3\xA9\xE2\x82\xAC"}, 0);
	EXPECT_TRUE(ioTextParserInterfaceTable.IsSymbolText(parser, "ab"));
	// The comparison needs equal length, so neither a longer text nor a mere prefix of the symbol
	// matches.
	EXPECT_FALSE(ioTextParserInterfaceTable.IsSymbolText(parser, "abc"));
	EXPECT_FALSE(ioTextParserInterfaceTable.IsSymbolText(parser, "a"));
	EXPECT_TRUE(ioTextParserInterfaceTable.IsSymbolString(parser, Text("ab")));
	EXPECT_FALSE(ioTextParserInterfaceTable.IsSymbolString(parser, Text("ba")));
	// é alone: NONE; a byte of 0x80 or above never matches.
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::NONE);
	// 0xE9 is the code of this very character in Latin-1, so a plain comparison of values would
	// match here.
	EXPECT_FALSE(ioTextParserInterfaceTable.IsSymbolText(parser, "\xE9"));
	EXPECT_TRUE(ioTextParserInterfaceTable.IsSymbolString(parser, Text("\xC3\xA9")));
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::NONE);
	EXPECT_TRUE(ioTextParserInterfaceTable.IsSymbolString(parser, Text("\xE2\x82\xAC"))) << "a 16-bit String";
}

TEST_F(TextParserTest, CheckSymbolNamesBothKindsAndTheLine)
{
	IoTextParserObject* parser = Open({"a\nb\nc d"}, 0);
	EXPECT_EQ(ioTextParserInterfaceTable.CheckSymbol(parser, PARSERSYMBOL::IDENTIFIER, 0), nullptr);
	EXPECT_EQ(ioTextParserInterfaceTable.CheckSymbol(parser, PARSERSYMBOL::IDENTIFIER, 0), nullptr);
	const ErrorMarker error = ioTextParserInterfaceTable.CheckSymbol(parser, PARSERSYMBOL::SEMICOLON, 0);
	EXPECT_TRUE(IsErrorOf(error, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(error), "(3): symbol #SEMICOLON required, but IDENTIFIER found.");
}

TEST_F(TextParserTest, InitialisationRefusals)
{
	// One parser serves all attempts: after the two refused initialisations it must still accept a
	// usable stream.
	IoTextParserObject* parser = NewParser();
	ErrorMarker error = ioTextParserInterfaceTable.InitFromStream(parser, nullptr, 0, nullptr, nullptr);
	EXPECT_TRUE(IsErrorOf(error, nullptrErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(error), "invalid input stream.");

	StreamDoubles::Reset({"a"});
	void* stream = StreamDoubles::NewInput();
	error = ioTextParserInterfaceTable.InitFromStream(parser, static_cast<InputStreamObject*>(stream), PARSERFLAGS::REWIND_WHEN_DONE, nullptr, nullptr);
	EXPECT_TRUE(IsErrorOf(error, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(error), "REWIND_WHEN_DONE set, but stream does not support Seek");

	// The first symbol is read with flags 0: a double quote is ILLEGAL.
	StreamDoubles::Reset({"\"a\""});
	// The stream made earlier now delivers the new script, because Reset replaces the static state
	// behind it. The flags no longer ask for a rewind, so a stream that cannot seek is accepted.
	EXPECT_EQ(ioTextParserInterfaceTable.InitFromStream(parser, static_cast<InputStreamObject*>(stream), 0, nullptr, nullptr), nullptr);
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbolType(parser), PARSERSYMBOL::ILLEGAL);
	ReleaseObjectRef(stream);

	error = ioTextParserInterfaceTable.InitFromUrl(parser, nullptr, 0, nullptr, nullptr);
	EXPECT_NE(error, nullptr) << "the empty Url opens no stream";
}

TEST_F(TextParserTest, TheImplementationIsRegisteredUnderTheGeneratedHashes)
{
	const auto* implementation =
		static_cast<const InterfaceImplementation*>(FindDefinition(Int32(EntityBase::KIND::INTERFACE), Id("tarvo.IoTextParserInterface#1")));
	ASSERT_NE(implementation, nullptr);
	// Compares addresses, not contents: the record has to point at the generated array itself.
	EXPECT_EQ(implementation->_methodHashes, ioTextParserInterfaceMethodHashes);
	EXPECT_EQ(implementation->_slotCount, 24);
	EXPECT_STREQ(implementation->_implementationName, "IoTextParserObjectImpl");
	EXPECT_STREQ(implementation->_configurationKey, "tarvo.IoTextParserInterface");
}

TEST_F(TextParserTest, AParserOnAFileNamesItsUrlInMessages)
{
	testkit::TemporaryFolder folder;
	// The same three lines as in CheckSymbolNamesBothKindsAndTheLine, so the messages differ just
	// in the Url put before the line.
	UrlObject* url = MakeUrl(folder.Make("resource.txt", "a\nb\nc d"));
	IoTextParserObject* parser = NewParser();
	ASSERT_EQ(ioTextParserInterfaceTable.InitFromUrl(parser, url, 0, nullptr, nullptr), nullptr);
	EXPECT_EQ(ioTextParserInterfaceTable.CheckSymbol(parser, PARSERSYMBOL::IDENTIFIER, 0), nullptr);
	EXPECT_EQ(ioTextParserInterfaceTable.CheckSymbol(parser, PARSERSYMBOL::IDENTIFIER, 0), nullptr);
	const ErrorMarker error = ioTextParserInterfaceTable.CheckSymbol(parser, PARSERSYMBOL::SEMICOLON, 0);
	EXPECT_EQ(MessageOf(error), TakeUtf8(urlInterfaceTable.GetUrl(url)) + "(3): symbol #SEMICOLON required, but IDENTIFIER found.");
	ReleaseUrlRef(url);

	UrlObject* missing = MakeUrl(folder.Path() + "/missing.txt");
	// The parser comes from NewParser and is thus released in TearDown even though its
	// initialisation fails.
	EXPECT_NE(ioTextParserInterfaceTable.InitFromUrl(NewParser(), missing, 0, nullptr, nullptr), nullptr);
	ReleaseUrlRef(missing);
}

// Where a rewinding close leaves the stream: the blank after "abc", handed
// back after the first symbol, is the first character not consumed.
TEST_F(TextParserTest, ARewindingCloseLeavesTheStreamAtTheFirstUnconsumedCharacter)
{
	struct Case
	{
		const char* name;
		// What follows abc. It starts with a blank, which ends the symbol, and has a two-byte
		// character near the front, so characters and bytes differ in what has been read ahead.
		std::string rest;
		const char* conversion;
	};
	// The 2,100 letters make the input longer than one fill of 2,000 characters, so the buffer
	// holds only part of it when the parser closes.
	const std::string longRest = " \xC3\xA9 " + std::string(2100, 'z');
	const Case cases[] = {
		{"short", " \xC3\xA9 tail", nullptr},
		{"long", longRest, nullptr},
		{"given utf8", longRest, "string.utf8.dec"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		StreamConversion* conversion = c.conversion ? Create(c.conversion) : nullptr;
		// The symbol itself is split over the first two pieces, so abc has to be put together from
		// two reads of the stream.
		IoTextParserObject* parser = Open({"ab", "c" + c.rest.substr(0, 5), c.rest.substr(5)}, PARSERFLAGS::REWIND_WHEN_DONE, 0, nullptr, conversion);
		// The parser goes on using the conversion in the calls below, so it must hold a reference
		// of its own by now.
		if (conversion)
			ReleaseObjectRef(conversion);
		EXPECT_TRUE(ioTextParserInterfaceTable.IsSymbolText(parser, "abc"));
		EXPECT_EQ(ioTextParserInterfaceTable.Close(parser), nullptr);
		// The bytes have no mark and a, b and c take one each, hence 3. The stream itself had
		// moved further, since the parser reads ahead.
		EXPECT_EQ(StreamDoubles::Position(nullptr)._value, 3);
	}
}

// With everything consumed there is nothing to move back.
TEST_F(TextParserTest, ARewindingCloseAtTheEndStaysThere)
{
	IoTextParserObject* parser = Open({"a"}, PARSERFLAGS::REWIND_WHEN_DONE);
	EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::ENDOFFILE);
	EXPECT_EQ(ioTextParserInterfaceTable.Close(parser), nullptr);
	EXPECT_EQ(StreamDoubles::Position(nullptr)._value, 1);
}

// The same in the wide encodings with their marks, decoded by the default
// "utftext.dec": width bytes per character, little endian.
std::string WideText(Int width, const std::string& mark)
{
	// All characters used here lie below 0x10000, so with a width of 2 each is one UTF-16 unit and
	// no surrogates are needed.
	const std::u32string text = U"abc \u00E9 " + std::u32string(2100, U'z');
	std::string bytes = mark;
	// The low byte goes first: at width 2, U+00E9 becomes E9 00.
	for (const char32_t c : text)
		for (Int i = 0; i < width; ++i)
			bytes += char((UInt32(c) >> (8 * i)) & 0xFF);
	return bytes;
}

TEST_F(TextParserTest, ARewindingCloseCountsUtf32Bytes)
{
	// The mark takes 4 bytes and abc takes 3 times 4, together 16. The position counts bytes of
	// the stream with the mark included.
	EXPECT_EQ(PositionAfterAbc(WideText(4, std::string("\xFF\xFE\0\0", 4))), 16);
}

TEST_F(TextParserTest, ARewindingCloseCountsUtf16Bytes)
{
	// The mark takes 2 bytes and abc takes 3 times 2, together 8.
	EXPECT_EQ(PositionAfterAbc(WideText(2, "\xFF\xFE")), 8);
}

TEST_F(TextParserTest, FreeGivesEverythingBack)
{
	IoTextParserObject* parser = Open({"a b c"}, PARSERFLAGS::REWIND_WHEN_DONE, 0, "\\");
	// Takes the parser off the fixture's list, so that the release below is the last one and
	// TearDown does not repeat it.
	_parsers.clear();
	ReleaseIoTextParserRef(parser);
	EXPECT_EQ(StreamDoubles::Position(nullptr)._value, 1) << "the last release closes with the rewind";
}

// The parser block first, then its class table: without the table the
// parser is still made, with the caller's location, and its initialisation
// fails for want of memory; Free gives back all of it.
TEST_F(TextParserTest, AClassTableThatCannotBeAllocated)
{
	// The escapes, the script and the stream are all made before the blocks are counted, so the
	// two counts differ only by what the parser leaves behind.
	String* escapes = Text("\\");
	StreamDoubles::Reset({"a b"});
	void* stream = StreamDoubles::NewInput();
	const Int live = LiveBlocks();
	// Lets one allocation through, the parser block, and refuses the one after it, the class
	// table.
	_allocator.FailOneAllocationAfter(1);
	// The declaration of line has to stay directly below this call: it subtracts one from __LINE__
	// to name the line of the call, and anything put between them, even a comment, would break the
	// comparison. Alloc is called directly, not through NewParser, because the parser is released
	// in the test itself.
	IoTextParserObject* parser = ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	const Int line = __LINE__ - 1;
	ASSERT_NE(parser, nullptr);
	EXPECT_EQ(_allocator.GetLastLocation()->GetLine(), line);
	const ErrorMarker error = ioTextParserInterfaceTable.InitFromStream(parser, static_cast<InputStreamObject*>(stream), 0, escapes, nullptr);
	EXPECT_TRUE(IsErrorOf(error, outOfMemoryErrorInterfaceDeclaration)) << MessageOf(error);
	ReleaseIoTextParserRef(parser);
	EXPECT_EQ(LiveBlocks(), live);
	ReleaseObjectRef(stream);
}

// Allocations refused from each point of a parser's whole life on: the
// refusal comes back as an out-of-memory error (or no parser) and nothing is
// left behind.
TEST_F(TextParserTest, RefusedAllocationsAreReportedAndLeaveNothing)
{
	String* escapes = Text("\\");
	// Covers the parts that may need memory: an escaped quote, a comment, an identifier longer
	// than a fill of 2,000 characters, and a second, longer string.
	const std::string text = "ab \"x\\\"y\" 12 /* c */ ;\n" + std::string(2100, 'z') + " \"" + std::string(40, 's') + "\" end";
	// Each round allows one more allocation than the round before, so the refusal moves through
	// the parser's life until a round needs no more than it is given. That round is the only
	// regular way out of the loop.
	for (Int successes = 0;; ++successes)
	{
		SCOPED_TRACE(successes);
		StreamDoubles::Reset({text.substr(0, 100), text.substr(100)});
		StreamDoubles::seekable = true;
		void* stream = StreamDoubles::NewInput();
		const Int live = LiveBlocks();
		ErrorMarker error = nullptr;
		// Starts at 1 because the initialisation reads the first symbol; the loop below adds one
		// for each further read, the end included.
		Int symbols = 1;
		_allocator.FailAllocationsAfter(successes);
		IoTextParserObject* parser = ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		if (parser)
		{
			error = ioTextParserInterfaceTable.InitFromStream(parser, static_cast<InputStreamObject*>(stream), PARSERFLAGS::REWIND_WHEN_DONE,
				escapes, nullptr);
			while (!error && ioTextParserInterfaceTable.GetSymbolType(parser) != PARSERSYMBOL::ENDOFFILE)
			{
				error = ioTextParserInterfaceTable.GetSymbol(parser, STRINGS)._error;
				++symbols;
			}
			// After an error Close is left out, and the release alone must give everything back.
			if (!error)
				error = ioTextParserInterfaceTable.Close(parser);
			ReleaseIoTextParserRef(parser);
		}
		// Ends the refusals before the checks and the next round, which allocate themselves.
		_allocator.StopFailing();
		const Bool done = parser && !error;
		// Without a parser there is no error to look at; a null from Alloc counts as the refusal.
		if (parser && error)
		{
			EXPECT_TRUE(IsErrorOf(error, outOfMemoryErrorInterfaceDeclaration)) << MessageOf(error);
		}
		EXPECT_EQ(LiveBlocks(), live);
		ReleaseObjectRef(stream);
		if (done)
		{
			EXPECT_EQ(symbols, 8) << "ab, \"x\\\"y\", 12, ;, z..., \"s...\", end and the end";
			// Makes sure that several rounds did fail; if the allocator refused nothing, the first
			// round would succeed and prove nothing.
			EXPECT_GT(successes, 3);
			break;
		}
	}
}

// A symbol of the longest allowed length is read whole; one character more
// stops with an error naming the line and the limit.
TEST_F(TextParserTest, TheSymbolLengthLimit)
{
	struct Case
	{
		const char* input;
		UInt32 flags;
		PARSERSYMBOL kind;
		// Null marks the cases beyond the limit, for which kind is not looked at.
		const char* text;
	};
	// With a limit of 5, abcde passes and abcdef fails. For strings the quotes do not count but
	// blanks do: \"a c e\" has five characters, and one more blank before the closing quote makes
	// six.
	const Case cases[] = {
		{"x\nabcde ;", 0, PARSERSYMBOL::IDENTIFIER, "abcde"},
		{"x\nabcdef ;", 0, PARSERSYMBOL::NONE, nullptr},
		{"x\n12345 ;", 0, PARSERSYMBOL::NUMBER, "12345"},
		{"x\n123456 ;", 0, PARSERSYMBOL::NONE, nullptr},
		{"x\n\"a c e\" ;", STRINGS, PARSERSYMBOL::STRING, "a c e"},
		{"x\n\"a c e \" ;", STRINGS, PARSERSYMBOL::NONE, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.input);
		IoTextParserObject* parser = Open({c.input}, 0);
		SetTextParserSymbolLimit(parser, 5);
		const Result<PARSERSYMBOL> read = ioTextParserInterfaceTable.GetSymbol(parser, c.flags);
		if (c.text)
		{
			ASSERT_EQ(read._error, nullptr) << MessageOf(read._error);
			EXPECT_EQ(read._value, c.kind);
			EXPECT_EQ(SymbolText(parser), c.text);
			// A symbol of exactly the limit must leave the parser in order, so the semicolon
			// follows as usual.
			EXPECT_EQ(ioTextParserInterfaceTable.GetSymbol(parser, 0)._value, PARSERSYMBOL::SEMICOLON);
		}
		else
		{
			EXPECT_TRUE(IsErrorOf(read._error, illegalStateErrorInterfaceDeclaration));
			EXPECT_EQ(MessageOf(read._error), "(2): symbol longer than 5 characters.");
		}
	}
}

} // namespace
} // namespace tarvo::conversiontest
