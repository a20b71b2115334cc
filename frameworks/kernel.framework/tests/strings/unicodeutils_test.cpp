// The Unicode utilities: the built-in canonical data, loading the data file
// (fixture and the installed file), case mapping, decomposition and order.
#include <filesystem>
#include <vector>

#include "tarvo/configuration.h"
#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

// Lines of the published format; the chunk tests cut it at every position.
const std::string FIXTURE_DATA =
	"0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;\n"
	"0043;LATIN CAPITAL LETTER C;Lu;0;L;;;;;N;;;;0063;\n"
	"0045;LATIN CAPITAL LETTER E;Lu;0;L;;;;;N;;;;0065;\r\n"
	"0048;LATIN CAPITAL LETTER H;Lu;0;L;;;;;N;;;;0068;\r\n"
	"004C;LATIN CAPITAL LETTER L;Lu;0;L;;;;;N;;;;006C;\n"
	"004F;LATIN CAPITAL LETTER O;Lu;0;L;;;;;N;;;;006F;\n"
	"0061;LATIN SMALL LETTER A;Ll;0;L;;;;;N;;;0041;;0041\n"
	"0062;LATIN SMALL LETTER B;Ll;0;L;;;;;N;;;0042;;0042\n"
	"0063;LATIN SMALL LETTER C;Ll;0;L;;;;;N;;;0043;;0043\n"
	"0065;LATIN SMALL LETTER E;Ll;0;L;;;;;N;;;0045;;0045\n"
	"0068;LATIN SMALL LETTER H;Ll;0;L;;;;;N;;;0048;;0048\n"
	"006C;LATIN SMALL LETTER L;Ll;0;L;;;;;N;;;004C;;004C\n"
	"006F;LATIN SMALL LETTER O;Ll;0;L;;;;;N;;;004F;;004F\n"
	"00C4;LATIN CAPITAL LETTER A WITH DIAERESIS;Lu;0;L;0041 0308;;;;N;;;;00E4;\n"
	"00C5;LATIN CAPITAL LETTER A WITH RING ABOVE;Lu;0;L;0041 030A;;;;N;;;;00E5;\n"
	"00DC;LATIN CAPITAL LETTER U WITH DIAERESIS;Lu;0;L;0055 0308;;;;N;;;;00FC;\n"
	"00E9;LATIN SMALL LETTER E WITH ACUTE;Ll;0;L;0065 0301;;;;N;;;00C9;;00C9\n"
	"00FF;LATIN SMALL LETTER Y WITH DIAERESIS;Ll;0;L;0079 0308;;;;N;;;0178;;0178\n"
	"0178;LATIN CAPITAL LETTER Y WITH DIAERESIS;Lu;0;L;0059 0308;;;;N;;;;00FF;\n"
	"01D5;LATIN CAPITAL LETTER U WITH DIAERESIS AND MACRON;Lu;0;L;00DC 0304;;;;N;;;;01D6;\n"
	"2126;OHM SIGN;Lu;0;L;03A9;;;;N;OHM;;;03C9;\n"
	"D401;NOT A REAL LINE;Lo;0;L;;;;;N;;;;;\n"
	"1D400;MATHEMATICAL BOLD CAPITAL A;Lu;0;L;<font> 0041;;;;N;;;;1D41A;\n"
	"00e8;LATIN SMALL LETTER E WITH GRAVE;Ll;0;L;;;;;N;;;;;\n"
	"E000;CYCLE ONE;Co;0;L;E001;;;;N;;;;;\n"
	"E001;CYCLE TWO;Co;0;L;E000;;;;N;;;;;\n"
	"FB01;LATIN SMALL LIGATURE FI;Ll;0;L;<compat> 0066 0069;;;;N;;;;;";

// The tests read the loaded tables through the free functions and through unicodeUtilsTable, the
// table of function pointers, so both ways in are covered.
class UnicodeUtils : public TextFixture
{
protected:
	std::string LoadFixture() { return LoadData(FIXTURE_DATA); }

	// Takes over the result's String: it is released here, so a caller must not use or release it
	// afterwards. A null String becomes the text "<null>", so that a comparison fails readably
	// instead of reading through null.
	static std::u32string Decomposed(StringResult result)
	{
		EXPECT_EQ(result._error, nullptr);
		if (!result._string)
			return U"<null>";
		std::u32string text = Chars(result._string);
		Release(result._string);
		return text;
	}

};

TEST_F(UnicodeUtils, TheBuiltInCanonicalDataFollowsItsRule)
{
	// The ranges do not overlap and both ends count. The expected counts add up to 12142, the
	// total checked below, so no record may lie outside them. The Hangul range is full: 0xD7A3 -
	// 0xAC00 + 1 = 11172.
	struct Range
	{
		UInt16 _first, _last;
		Int _expected;
		Int _count = 0;
	} ranges[] = {{0x00C0, 0x0233, 252}, {0x0340, 0x03D4, 30}, {0x0400, 0x04F9, 52}, {0x0622, 0x06D3, 8}, {0x0929, 0x0DDE, 44},
		{0x0F43, 0x0FB9, 17}, {0x1026, 0x1026, 1}, {0x1E00, 0x1EF9, 245}, {0x1F00, 0x1FFD, 229}, {0x304C, 0x30FE, 58},
		{0xAC00, 0xD7A3, 11172}, {0xFB1D, 0xFB4E, 34}};
	Int total = 0;
	Int longest = 0;
	UInt16 previous = 0;
	// The table has no length; a record with a _count of 0 ends it and is not counted. The strict
	// comparison with the previous character also rules out duplicates, and starting from 0 it
	// rules out a record for U+0000.
	for (const unicode::CanonicalRecord* r = unicode::canonicalRecords; r->_count != 0; ++r, ++total)
	{
		EXPECT_GT(r->_character, previous) << "sorted";
		previous = r->_character;
		longest = r->_count > longest ? r->_count : longest;
		for (Range& range : ranges)
			if (r->_character >= range._first && r->_character <= range._last)
				++range._count;
	}
	EXPECT_EQ(total, 12142);
	EXPECT_EQ(longest, 4);
	for (const Range& range : ranges)
		EXPECT_EQ(range._count, range._expected) << std::hex << range._first;

	// Each row is a character followed by its complete decomposition. U+01D5 must be stored as
	// 0055 0308 0304 and not as 00DC 0304, so a reader of these records needs no second lookup.
	const std::vector<std::vector<UInt16>> telling = {{0x00C5, 0x0041, 0x030A}, {0x01D5, 0x0055, 0x0308, 0x0304}, {0x037E, 0x003B},
		{0x1E08, 0x0043, 0x0327, 0x0301}, {0x1F82, 0x03B1, 0x0313, 0x0300, 0x0345}, {0xAC00, 0x1100, 0x1161},
		{0xAC01, 0x1100, 0x1161, 0x11A8}, {0xD7A3, 0x1112, 0x1175, 0x11C2}, {0xFB4E, 0x05E4, 0x05BF}};
	for (const auto& row : telling)
	{
		const unicode::CanonicalRecord* r = unicode::canonicalRecords;
		// A character that is not in the table stops the search at the end record. Its count of 0
		// then fails the assertion, because each row expects at least one element.
		while (r->_count != 0 && r->_character != row[0])
			++r;
		ASSERT_EQ(r->_count, Int16(row.size() - 1)) << std::hex << row[0];
		for (size_t i = 1; i < row.size(); ++i)
			EXPECT_EQ(r->_elements[i - 1], row[i]);
		// Unused elements must be zero. The row for U+037E has one element, so indexes 1 to 3 are
		// checked.
		for (size_t i = row.size() - 1; i < 4; ++i)
			EXPECT_EQ(r->_elements[i], 0);
	}
}

TEST_F(UnicodeUtils, TheLoadKeyIsDeclared)
{
	// Stays null when no entry has the name, and the assertion then ends the test before the entry
	// is read.
	const ConfigurationVariableEntry* entry = nullptr;
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
		if (std::string(configurationTable.GetEntry(i)._name) == "g_loadUnicodeTable")
			entry = &configurationTable.GetEntry(i);
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry->_type, CONFIGTYPE::BOOL);
	EXPECT_EQ(entry->_flags, 1);
	EXPECT_EQ(entry->_variable, &g_loadUnicodeTable);
	EXPECT_STREQ(entry->_help, "load unicode table for character decomposition.\nif not loaded a simple substitution table will be used");
}

TEST_F(UnicodeUtils, CaseMappingWithAndWithoutTables)
{
	// With no tables loaded a character comes back unchanged and a stop is reported, so the output
	// has to be captured around the call.
	std::string output = Capture([] { EXPECT_EQ(ToUpper('a'), UInt32('a')); });
	EXPECT_TRUE(IsStop(output, "Stop")) << output;
	output = Capture([] { EXPECT_EQ(ToLower(0xC4), 0xC4u); });
	EXPECT_TRUE(IsStop(output, "Stop")) << output;

	LoadReducedTables();
	EXPECT_EQ(unicodeUtilsTable.ToUpper('a'), UInt32('A'));
	EXPECT_EQ(unicodeUtilsTable.ToTitle('z'), UInt32('Z'));
	EXPECT_EQ(unicodeUtilsTable.ToLower('A'), UInt32('a'));
	// The reduced tables map the ASCII letters but leave U+00C4 alone, although it has a
	// lower-case form. U+1F600, which does not fit into 16 bits, also passes through unchanged.
	EXPECT_EQ(unicodeUtilsTable.ToLower(0xC4), 0xC4u);
	EXPECT_EQ(unicodeUtilsTable.ToUpper(0x1F600), 0x1F600u);
	EXPECT_EQ(Chars(unicodeUtilsTable.GetUnicodeVersion()), U"8.0.0");
	LoadReducedTables();
	EXPECT_EQ(unicodeUtilsTable.ToLower('A'), UInt32('a')) << "a second load replaces the first (the fixture checks for leaks)";
}

TEST_F(UnicodeUtils, TheReducedTablesDecomposeNothing)
{
	LoadReducedTables();
	String* text = Make(U"\u00c5b");
	// The result carries a reference of its own even when it is the String that was passed in.
	// That is why the test releases both canonical._string and, at the end, text.
	StringResult canonical = unicodeUtilsTable.DecomposeCanonical(text);
	EXPECT_EQ(canonical._string, text) << "the same String";
	Release(canonical._string);
	StringResult copy = unicodeUtilsTable.DecomposeString(text);
	EXPECT_NE(copy._string, text) << "a copy";
	EXPECT_EQ(Decomposed(copy), U"\u00c5b");
	// Without a decomposition the plain code points decide: 0xE9 is greater than 0x66. With the
	// fixture data loaded the same pair gives -1, since U+00E9 then starts with 'e'.
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters(0xE9, 'f'), 1);
	Release(text);
}

TEST_F(UnicodeUtils, TheDataFileFillsTheTables)
{
	// One fixture line writes its code point as 00e8. The loader reports it with a stop and still
	// loads the lines after it, such as the one for U+FB01.
	const std::string output = LoadFixture();
	EXPECT_TRUE(IsStop(output, "Stop")) << "the lower-case code point: " << output;
	EXPECT_EQ(ToLower('A'), UInt32('a'));
	EXPECT_EQ(ToUpper(0xFF), 0x178u);
	EXPECT_EQ(ToTitle(0xE9), 0xC9u);
	// The line for U+0062 names 0042 as its upper case, but the reverse is not inferred: 'B' would
	// need a line of its own to get a lower case.
	EXPECT_EQ(ToLower('B'), UInt32('B')) << "no line, no mapping";

	// Mappings are followed until nothing more decomposes: U+01D5 gives 00DC 0304, and 00DC gives
	// 0055 0308, so the result is U 0308 0304. The <compat> mapping of U+FB01 is applied too,
	// while U+AC00 has no line and stays.
	const struct
	{
		std::u32string text;
		std::u32string decomposed;
	} files[] = {{U"\u00c5", U"A\u030a"}, {U"\u01d5", U"U\u0308\u0304"}, {U"\ufb01", U"fi"}, {U"\uac00", U"\uac00"},
		{U"\U0001F600\u00c4", U"\U0001F600A\u0308"}};
	for (const auto& c : files)
	{
		String* text = Make(c.text);
		EXPECT_EQ(Decomposed(unicodeUtilsTable.DecomposeString(text)), c.decomposed);
		Release(text);
	}
	// The canonical kind works from the built-in records, not from the loaded file. U+AC01
	// therefore splits without a fixture line, and U+2126 stays although the fixture maps it to
	// 03A9. The String kind follows the content: only the text with U+1F600 needs UTF32.
	const struct
	{
		std::u32string text;
		std::u32string decomposed;
		STRINGKIND kind;
	} canonical[] = {{U"\uac01", U"\u1100\u1161\u11a8", STRINGKIND::UCS2}, {U"\u2126", U"\u2126", STRINGKIND::UCS2},
		{U"\uf900", U"\uf900", STRINGKIND::UCS2}, {U"x\u00c5", U"xA\u030a", STRINGKIND::UCS2},
		{U"\U0001F600\u00c5", U"\U0001F600A\u030a", STRINGKIND::UTF32}};
	for (const auto& c : canonical)
	{
		String* text = Make(c.text);
		StringResult result = unicodeUtilsTable.NormalizeString(NORMALIZATION::DECOMPOSE_CANONICAL, text);
		ASSERT_NE(result._string, nullptr);
		EXPECT_EQ(result._string->_kind, c.kind);
		EXPECT_EQ(Decomposed(result), c.decomposed);
		Release(text);
	}
}

TEST_F(UnicodeUtils, TextsThatDoNotDecomposeComeBackThemselves)
{
	LoadFixture();
	// The empty text and a text with only a character above 16 bits take the path without a new
	// String. Each call still hands out a reference, which is released separately from the one
	// Make gave.
	for (const std::u32string& text : {std::u32string(), std::u32string(U"\U0001F600")})
	{
		String* s = Make(text);
		for (auto decompose : {unicodeUtilsTable.DecomposeCanonical, unicodeUtilsTable.DecomposeString})
		{
			StringResult result = decompose(s);
			EXPECT_EQ(result._string, s);
			Release(result._string);
		}
		Release(s);
	}
	// Null is accepted as input and answered with the default string, not with an error, and that
	// result is released like the others.
	StringResult nullText = unicodeUtilsTable.DecomposeString(nullptr);
	EXPECT_EQ(nullText._string, xstring::GetDefaultString());
	Release(nullText._string);
}

TEST_F(UnicodeUtils, NormalizeKnowsTwoKinds)
{
	LoadFixture();
	String* text = Make(U"\ufb01");
	EXPECT_EQ(Decomposed(unicodeUtilsTable.NormalizeString(NORMALIZATION::DECOMPOSE, text)), U"fi");
	// Kind 1 is refused with an error and a null String, so there is nothing to release but the
	// input.
	StringResult result = unicodeUtilsTable.NormalizeString(1, text);
	EXPECT_TRUE(IsErrorOf(result._error, _unexpected));
	EXPECT_EQ(lastMessage, U"conversion is not implemented yet");
	EXPECT_EQ(result._string, nullptr);
	Release(text);
}

TEST_F(UnicodeUtils, AnUnknownStrideIsRefused)
{
	LoadFixture();
	String* text = Make(U"ab");
	// The test plants a _shift the decomposition does not accept and puts the real one back before
	// Release, so the String is let go in the state in which Make left it.
	const UInt8 shift = text->_shift;
	text->_shift = 3;
	StringResult result = unicodeUtilsTable.DecomposeString(text);
	EXPECT_TRUE(IsErrorOf(result._error, _illegalArgument));
	EXPECT_EQ(lastMessage, U"Unknown stride");
	text->_shift = shift;
	Release(text);
}

TEST_F(UnicodeUtils, CharactersOrderByTheirDecompositions)
{
	LoadFixture();
	// U+00E9 decomposes to 0065 0301. Against 'e' the first elements are equal and the shorter
	// sequence comes first; against 'f' already 0x65 < 0x66 decides.
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters('e', 0xE9), -1);
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters(0xE9, 'f'), -1);
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters('a', 'a'), 0);
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters(0xE9, 'e'), 1);
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters(0x1F600, 0x1F601), -1);
}

// A cyclic pair of mappings gives false instead of overflowing the stack.
TEST_F(UnicodeUtils, ACyclicMappingFailsItsDecomposition)
{
	LoadFixture();
	DecompositionArray out;
	// U+E000 maps to U+E001, which maps back. The comparison reports the failure as -2, which
	// cannot be mistaken for one of the order results -1, 0 and 1.
	EXPECT_FALSE(unicodeUtilsTable.GetDecomposition(0xE000, out));
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters(0xE000, 'a'), -2);
	String* text = Make(U"a\ue000");
	EXPECT_EQ(Decomposed(unicodeUtilsTable.DecomposeString(text)), U"a\ue000") << "kept as it is";
	String* other = Make(U"ab");
	// Both texts start with 'a', so the comparison gets to U+E000 against 'b', and the -2 of that
	// pair becomes the result for the whole strings.
	EXPECT_EQ(stringInterfaceTable.Compare(text, other, COMPAREMODE::CHARACTERS, 0, -2), -2);
	Release(text);
	Release(other);
}

TEST_F(UnicodeUtils, LinesAboveTheBmpAndBadLinesChangeNothing)
{
	LoadFixture();
	DecompositionArray out;
	// Cut to 16 bits, the line for 1D400 would land on U+D400 and give it the decomposition 'A'
	// and the lower case U+D41A. A character without a mapping succeeds and yields itself as the
	// single element.
	EXPECT_TRUE(unicodeUtilsTable.GetDecomposition(0xD400, out));
	ASSERT_EQ(out.GetCount(), 1);
	EXPECT_EQ(out[0], 0xD400u);
	EXPECT_EQ(ToLower(0xD400), 0xD400u);
	EXPECT_EQ(ToLower(0xD41A), 0xD41Au);
	EXPECT_EQ(ToUpper(0xE8), 0xE8u);
}

// The same data cut into chunks of every small size loads the same tables.
TEST_F(UnicodeUtils, LinesThatStraddleChunksAreJoined)
{
	// A chunk of 1 puts a boundary after every byte, while 4096 holds the whole fixture in one
	// read. U+FB01 is on the last line, which has no line end, so its two elements show that the
	// end of the data also completes a line.
	for (Int chunk : {1, 7, 50, 4096})
	{
		ChunkStream stream{._bytes = FIXTURE_DATA, ._chunk = chunk};
		// Capture keeps the stop for the 00e8 line out of the test's own output.
		Capture([&] { EXPECT_EQ(unicode::LoadUnicodeTablesFrom(stream.Get()), nullptr); });
		EXPECT_EQ(ToUpper(0xFF), 0x178u) << chunk;
		EXPECT_EQ(ToLower(0x2126), 0x3C9u) << chunk;
		DecompositionArray out;
		EXPECT_TRUE(GetDecomposition(0xFB01, out));
		EXPECT_EQ(out.GetCount(), 2) << chunk;
		// The tables go after each round, so the next chunk size cannot pass on mappings left by
		// the one before.
		unicode::FreeUnicodeTables();
	}
}

// Any byte below 32 or from 128 on ends a line, wherever it falls in the
// words the scan reads at once; the padding moves it through every offset.
TEST_F(UnicodeUtils, EveryControlOrHighByteEndsALine)
{
	for (const char ender : {'\x01', '\t', '\r', '\x1f', '\x80', '\xff'})
		for (Int padding = 0; padding < 8; ++padding)
		{
			const std::string name(size_t(padding), 'X');
			// The first line ends directly after its lower-case field, so the ending byte must
			// also finish the number 0061. If an ender were missed, the lines would run together
			// and the mappings of U+00E9 and 'b' would be lost.
			const std::string data = "0041;" + name + ";;;;;;;;;;;;0061" + ender + "00E9;;;;;0065 0301;;;;;;;00C9;;00C9" + ender +
				"0062;;;;;;;;;;;;0042;;0042";
			LoadData(data);
			// The cast to UChar makes the message show 128 for '\x80', not a negative number where
			// char is signed.
			EXPECT_EQ(ToLower('A'), 0x61u) << int(UChar(ender)) << " " << padding;
			EXPECT_EQ(ToUpper(0xE9), 0xC9u) << int(UChar(ender)) << " " << padding;
			EXPECT_EQ(ToUpper('b'), 0x42u) << int(UChar(ender)) << " " << padding;
			DecompositionArray out;
			EXPECT_TRUE(GetDecomposition(0xE9, out));
			EXPECT_EQ(out.GetCount(), 2) << int(UChar(ender)) << " " << padding;
			unicode::FreeUnicodeTables();
		}
}

TEST_F(UnicodeUtils, AnEmptyReadOrAnErrorEndsTheLoading)
{
	// The stream has bytes but its reads deliver none. The loader must give up after one such read
	// instead of looping, and it reports no error.
	ChunkStream silent{._bytes = FIXTURE_DATA, ._chunk = 10};
	silent._readsGiveNothing = true;
	EXPECT_EQ(unicode::LoadUnicodeTablesFrom(silent.Get()), nullptr);
	EXPECT_EQ(silent._reads, 1);
	EXPECT_EQ(ToLower('A'), UInt32('A'));
	unicode::FreeUnicodeTables();

	ChunkStream failing{._bytes = FIXTURE_DATA, ._chunk = 10};
	// This error comes before the first read, so the read count stays 0. The loader ends quietly
	// here too and returns null rather than passing the error on.
	failing._availableError = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	EXPECT_EQ(unicode::LoadUnicodeTablesFrom(failing.Get()), nullptr);
	EXPECT_EQ(failing._reads, 0);
}

TEST_F(UnicodeUtils, AMissingDataFileFailsTheStart)
{
	folder = _folder.Path() + "/nowhere";
	g_loadUnicodeTable = true;
	ErrorMarker error = nullptr;
	// Capture returns the printed output, so the error leaves the lambda through the captured
	// variable.
	const std::string output = Capture([&] { error = InitUnicodeTable(); });
	EXPECT_TRUE(IsErrorOf(error, _unknown));
	EXPECT_EQ(lastMessage, U"Could not initialize unicode table.");
	// The recording error class has no text of its own.
	EXPECT_TRUE(IsStop(output, "error open: " + folder + "/UnicodeData.txt error: ")) << output;
	// A failed start must leave the table pointers null and not half-filled tables behind.
	EXPECT_EQ(unicode::tables._lower, nullptr);
	EXPECT_EQ(unicode::tables._canonical, nullptr);
}

TEST_F(UnicodeUtils, AMissingResourceFolderFailsWithoutAStop)
{
	// The replacement fails before there is a stream to open, so nothing is printed, and the
	// caller sees the unknown error, not the illegal state made here. The saved function has to go
	// back, or later tests would get the replacement.
	const ResourceStreamFunction saved = SetResourceStreamFunction([](const char*, String*&) {
		return Result<InputStreamInterface*>{CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), nullptr};
	});
	g_loadUnicodeTable = true;
	ErrorMarker error = nullptr;
	EXPECT_EQ(Capture([&] { error = InitUnicodeTable(); }), "");
	EXPECT_TRUE(IsErrorOf(error, _unknown));
	SetResourceStreamFunction(saved);
}

TEST_F(UnicodeUtils, AFailedAllocationWhileLoadingIsOutOfMemory)
{
	for (Int successes : {0, 2, 5, 100})
	{
		ChunkStream stream{._bytes = FIXTURE_DATA, ._chunk = 4096};
		// The stream object is fetched before the allocator starts to fail, so the failures strike
		// the loading itself. Even 100 successes must not be enough, and whatever was built by
		// then is freed after failing is switched off.
		InputStreamInterface* object = stream.Get();
		_allocator.FailAllocationsAfter(successes);
		EXPECT_NE(unicode::LoadUnicodeTablesFrom(object), nullptr) << successes;
		_allocator.StopFailing();
		unicode::FreeUnicodeTables();
	}
}

TEST_F(UnicodeUtils, TheInstalledDataFileLoads)
{
	if (!std::filesystem::exists("/usr/share/unicode/UnicodeData.txt"))
		GTEST_SKIP() << "unicode-data is not installed";
	folder = "/usr/share/unicode";
	g_loadUnicodeTable = true;
	ASSERT_EQ(InitUnicodeTable(), nullptr);
	EXPECT_EQ(ToUpper(0xFF), 0x178u);
	EXPECT_EQ(ToLower(0x2126), 0x3C9u);
	// The two functions differ on the last two characters: the file's data splits the ligature but
	// has no line for the single syllable U+AC01, while the built-in records split the syllable
	// and keep the ligature.
	String* text = Make(U"\u01d5\ufb01\uac01");
	EXPECT_EQ(Decomposed(unicodeUtilsTable.DecomposeString(text)), U"U\u0308\u0304fi\uac01");
	EXPECT_EQ(Decomposed(unicodeUtilsTable.DecomposeCanonical(text)), U"U\u0308\u0304\ufb01\u1100\u1161\u11a8");
	Release(text);
	EXPECT_EQ(unicodeUtilsTable.CompareCharacters(0xE9, 'f'), -1);
}

} // namespace
} // namespace tarvo::testing
