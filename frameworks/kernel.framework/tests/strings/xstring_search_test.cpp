// Searching, comparing and hashing Strings in every pair of widths.
#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

using StringSearch = TextFixture;

// Runs searches, comparisons and hashes over texts stored in one, two and four bytes a character,
// where the answer should depend on the characters and not on their storage. The case tables give
// each expected answer once, and MakeKind builds both operands in every pairing of these kinds;
// LATIN1 is left out, being as wide as ASCII. Tests that change case or compare by mode load the
// reduced Unicode tables before they do so. RAW comparison is the exception, since its sign can
// depend on the widths.
constexpr STRINGKIND KINDS[] = {STRINGKIND::ASCII, STRINGKIND::UCS2, STRINGKIND::UTF32};

// One search and the index it should give, -1 for no match. A negative _start counts back from one
// past the length: in "abcb", -1 is 4, -2 is 3, and -6 falls before the text. Backward searches
// take the start as an exclusive end: from 3, the b at 3 does not count and the answer is 1.
struct SearchCase
{
	Int (*_search)(const String*, const String*, Int);
	std::u32string _text;
	std::u32string _pattern;
	Int _start;
	Int _expected;
};

TEST_F(StringSearch, SubstringSearchesInEveryPairOfWidths)
{
	LoadReducedTables();
	// The Upper searches raise the text to upper case but not the pattern: ABC is found in "xabc"
	// at 1, while abc is not found even in "abc".
	const SearchCase cases[] = {{&FindString, U"abcb", U"b", 0, 1}, {&FindString, U"abcb", U"b", 2, 3}, {&FindString, U"abcb", U"b", -1, -1},
		{&FindString, U"abcb", U"b", -2, 3}, {&FindString, U"abcb", U"cb", 0, 2}, {&FindString, U"abcb", U"bcbx", 0, -1},
		{&FindString, U"abcb", U"b", -6, -1}, {&FindString, U"abcb", U"b", 4, -1}, {&FindLastString, U"abcb", U"b", -1, 3},
		{&FindLastString, U"abcb", U"b", 3, 1}, {&FindLastString, U"abcb", U"b", 1, -1}, {&FindLastString, U"abcb", U"b", 5, -1},
		{&FindLastString, U"abcb", U"abcb", -1, 0}, {&FindStringUpper, U"xabc", U"ABC", 0, 1}, {&FindStringUpper, U"AbC", U"ABC", 0, 0},
		{&FindStringUpper, U"abc", U"abc", 0, -1}, {&FindStringUpper, U"ABC", U"abc", 0, -1}, {&FindLastStringUpper, U"abcabc", U"BC", -1, 4},
		{&FindLastStringUpper, U"abcabc", U"bc", -1, -1}};
	for (const SearchCase& c : cases)
		for (STRINGKIND textKind : KINDS)
			for (STRINGKIND patternKind : KINDS)
			{
				String* text = MakeKind(c._text, textKind);
				String* pattern = MakeKind(c._pattern, patternKind);
				EXPECT_EQ(c._search(text, pattern, c._start), c._expected)
					<< std::string(c._text.begin(), c._text.end()) << " / " << std::string(c._pattern.begin(), c._pattern.end()) << " from "
					<< c._start << " widths " << int(textKind) << "," << int(patternKind);
				Release(text);
				Release(pattern);
			}
}

// An empty pattern matches nowhere, not even at the end of the text, which is where -1 starts.
TEST_F(StringSearch, AnEmptyOrNullPatternIsNeverFound)
{
	LoadReducedTables();
	String* text = Make(U"abc");
	String* empty = Make(U"");
	for (auto search : {stringInterfaceTable.Find, stringInterfaceTable.FindLast, stringInterfaceTable.FindUpper, stringInterfaceTable.FindLastUpper})
	{
		EXPECT_EQ(search(text, empty, 0), -1);
		EXPECT_EQ(search(text, nullptr, 0), -1);
		EXPECT_EQ(search(text, empty, -1), -1);
	}
	Release(text);
	Release(empty);
}

TEST_F(StringSearch, CharacterSearches)
{
	String* latin = Make(U"caf\u00e9");
	ASSERT_EQ(latin->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(stringInterfaceTable.FindChar(latin, 0xE9, 0), 3);
	// 0x1E9 ends in the byte E9, so a search that cut it to the text's one-byte width would
	// wrongly find it at 3.
	EXPECT_EQ(stringInterfaceTable.FindChar(latin, 0x1E9, 0), -1) << "no low-byte match";
	EXPECT_EQ(stringInterfaceTable.FindChar(latin, 256, 0), -1);
	EXPECT_EQ(stringInterfaceTable.FindChar(latin, 'c', 1), -1);
	// With length 4, -5 becomes 4 + 1 - 5 = 0, the first character, and -6 falls before it.
	EXPECT_EQ(stringInterfaceTable.FindChar(latin, 'c', -5), 0);
	EXPECT_EQ(stringInterfaceTable.FindChar(latin, 'c', -6), -1);
	EXPECT_EQ(stringInterfaceTable.FindLastChar(latin, 'c', -1), 0);
	EXPECT_EQ(stringInterfaceTable.FindLastChar(latin, 0xE9, 3), -1) << "the start is no candidate";
	// A start beyond the length of 4 is not clamped to the end, from where the character at 3
	// would be found.
	EXPECT_EQ(stringInterfaceTable.FindLastChar(latin, 0xE9, 5), -1);
	String* wide = Make(U"a\U0001F600b\U0001F600");
	// Indexes count characters, so each U+1F600 takes one place and the second is at 3.
	EXPECT_EQ(stringInterfaceTable.FindChar(wide, 0x1F600, 2), 3);
	EXPECT_EQ(stringInterfaceTable.FindLastChar(wide, 0x1F600, -1), 3);
	Release(latin);
	Release(wide);
}

// One comparison of _a, from _start on, with _b. A start of -1 is again the end of _a: what is
// left of "abc" is empty, equals "" and sorts before "x".
struct CompareCase
{
	std::u32string _a;
	std::u32string _b;
	Int32 _mode;
	Int _start;
	Int _range;
	Int32 _expected;
};

// Modes 1 to 4 give the same answer whatever the widths.
TEST_F(StringSearch, CompareModesInEveryPairOfWidths)
{
	LoadReducedTables();
	// Twenty-five digits, too many for a 64-bit integer, with the difference in the last one: a
	// comparison by value must not overflow or round here.
	const std::u32string long1 = U"n" + std::u32string(24, U'9') + U"1";
	const std::u32string long2 = U"n" + std::u32string(24, U'9') + U"2";
	// Mode 1 goes by character code, so file9 follows file10 because '9' is above '1'. Mode 2
	// compares digit runs by value, 9 before 10, and for equal values puts the one with more
	// leading zeros last, a007 after a7. Mode 3 ignores case, and mode 4 does both. Mode 7 orders
	// Hello and hELLO as mode 1 does.
	const CompareCase cases[] = {{U"b", U"aa", 1, 0, -2, 1}, {U"ab", U"aa", 1, 0, -2, 1}, {U"ab", U"abc", 1, 0, -2, -1},
		{U"file9", U"file10", 2, 0, -2, -1}, {U"file10", U"file9", 2, 0, -2, 1}, {U"a007", U"a7", 2, 0, -2, 1}, {U"a7", U"a007", 2, 0, -2, -1},
		{U"file9", U"file10", 1, 0, -2, 1}, {U"Hello", U"hELLO", 3, 0, -2, 0}, {U"Hello", U"hELLO", 1, 0, -2, -1},
		{U"Hello", U"hELLO", 7, 0, -2, -1}, {U"File9", U"file10", 4, 0, -2, -1}, {long1, long2, 2, 0, -2, -1}, {long2, long1, 2, 0, -2, 1},
		{long1, long1, 4, 0, -2, 0}, {U"", U"", 1, -1, -2, 0}, {U"abc", U"", 1, -1, -2, 0}, {U"abc", U"x", 1, -1, -2, -1},
		{U"abcd", U"bc", 1, 1, 5, 0}, {U"abcd", U"bc", 1, 1, 6, 0}, {U"abcd", U"bc", 2, 1, 7, 1}, {U"abcd", U"bc", 1, -9, -2, -1}};
	for (const CompareCase& c : cases)
		for (STRINGKIND aKind : KINDS)
			for (STRINGKIND bKind : KINDS)
			{
				String* a = MakeKind(c._a, aKind);
				String* b = MakeKind(c._b, bKind);
				EXPECT_EQ(stringInterfaceTable.Compare(a, b, c._mode, c._start, c._range), c._expected)
					<< std::string(c._a.begin(), c._a.end()) << " / " << std::string(c._b.begin(), c._b.end()) << " mode " << c._mode
					<< " widths " << int(aKind) << "," << int(bKind);
				Release(a);
				Release(b);
			}
}

// Only zero carries a meaning here; the sign is no sort order. The shorter "b" gives -1 against
// "aa", and a difference between unlike widths gives 1 both for abd against abc and the other way
// round. In two equal widths the bytes decide: little-endian, U+0100 is 00 01 and U+00FF is FF 00,
// so the larger code gives -1.
TEST_F(StringSearch, RawModeIsAnEqualityTest)
{
	const struct
	{
		std::u32string _a;
		STRINGKIND _aKind;
		std::u32string _b;
		STRINGKIND _bKind;
		Int32 _expected;
	} cases[] = {{U"b", STRINGKIND::ASCII, U"aa", STRINGKIND::ASCII, -1}, {U"ab", STRINGKIND::ASCII, U"aa", STRINGKIND::ASCII, 1},
		{U"aa", STRINGKIND::ASCII, U"ab", STRINGKIND::ASCII, -1}, {U"abc", STRINGKIND::ASCII, U"abc", STRINGKIND::UCS2, 0},
		{U"abd", STRINGKIND::ASCII, U"abc", STRINGKIND::UCS2, 1}, {U"abc", STRINGKIND::ASCII, U"abd", STRINGKIND::UCS2, 1},
		{U"\u0100", STRINGKIND::UCS2, U"\u00ff", STRINGKIND::UCS2, -1}, {U"", STRINGKIND::ASCII, U"", STRINGKIND::UTF32, 0}};
	for (const auto& c : cases)
	{
		String* a = MakeKind(c._a, c._aKind);
		String* b = MakeKind(c._b, c._bKind);
		EXPECT_EQ(stringInterfaceTable.Compare(a, b, COMPAREMODE::RAW, 0, -2), c._expected) << std::string(c._a.begin(), c._a.end());
		Release(a);
		Release(b);
	}
	String* a = Make(U"");
	EXPECT_EQ(stringInterfaceTable.Compare(a, nullptr, COMPAREMODE::RAW, 0, -2), 0) << "null reads as empty";
	Release(a);
}

TEST_F(StringSearch, AccentedLettersSortBetweenTheirNeighboursWithDecompositions)
{
	String* e = Make(U"e");
	String* eAcute = Make(U"\u00e9");
	String* f = Make(U"f");
	LoadReducedTables();
	EXPECT_EQ(stringInterfaceTable.Compare(eAcute, f, COMPAREMODE::CHARACTERS, 0, -2), 1) << "by code without decompositions";
	FreeUnicodeTable();
	// With a file entry for U+00E9 the order follows its decomposition.
	ASSERT_EQ(unicode::LoadReducedUnicodeTables(), nullptr);
	(*unicode::tables._file)[0xE9].Append(UInt32('e'));
	(*unicode::tables._file)[0xE9].Append(0x301u);
	// U+00E9 now compares as e followed by U+0301: it goes on after a lone e, so it sorts behind
	// it, and its e puts it before f.
	EXPECT_EQ(stringInterfaceTable.Compare(e, eAcute, COMPAREMODE::CHARACTERS, 0, -2), -1);
	EXPECT_EQ(stringInterfaceTable.Compare(eAcute, f, COMPAREMODE::CHARACTERS, 0, -2), -1);
	Release(e);
	Release(eAcute);
	Release(f);
}

// The expected value is 97 * 31 + 98 = 3105 for "ab", and 0 for no characters. It is built from
// character values, not stored bytes; the zero bytes of the wider kinds would otherwise change it.
TEST_F(StringSearch, HashesAreTheSameInEveryWidthAndForCStrings)
{
	for (STRINGKIND kind : KINDS)
	{
		String* empty = MakeKind(U"", kind);
		String* ab = MakeKind(U"ab", kind);
		EXPECT_EQ(stringInterfaceTable.GetHashCode(empty), 0u);
		EXPECT_EQ(stringInterfaceTable.GetHashCode(ab), 3105u);
		Release(empty);
		Release(ab);
	}
	CString* ab = MakeC("ab");
	// The NUL that a CString stores stays out of the hash; one more step for it would give 3105 *
	// 31.
	EXPECT_EQ(cstringInterfaceTable.GetHashCode(ab), 3105u);
	ReleaseC(ab);
}

} // namespace
} // namespace tarvo::testing
