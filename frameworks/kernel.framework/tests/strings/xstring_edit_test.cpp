// Editing Strings: appending, inserting, erasing, parts, case copies, trims,
// splitting and replacing, with their errors and failed allocations.
#include <functional>
#include <vector>

#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

using StringEdit = TextFixture;

TEST_F(StringEdit, AppendedCharactersWidenTheString)
{
	// The result takes the narrowest kind that holds both the old text and the widest added
	// character: U+00E9 needs LATIN1, U+0151 UCS2, U+1F600 UTF32, and the mixed pair follows
	// U+0151.
	const struct
	{
		std::u32string _added;
		STRINGKIND _kind;
	} cases[] = {{U"\u00e9", STRINGKIND::LATIN1}, {U"\u0151", STRINGKIND::UCS2}, {U"\U0001F600", STRINGKIND::UTF32},
		{U"\u00e9\u0151", STRINGKIND::UCS2}, {U"de", STRINGKIND::ASCII}};
	for (const auto& c : cases)
	{
		String* s = Make(U"abc");
		EXPECT_EQ(stringInterfaceTable.AppendChars(s, reinterpret_cast<const Utf32Char*>(c._added.data()), Int(c._added.size())), s);
		EXPECT_EQ(s->_kind, c._kind);
		EXPECT_EQ(Chars(s), U"abc" + c._added);
		Release(s);
	}
	String* s = Make(U"x");
	// With a count of -1 the zero ends the text, so 'w' is never appended. Null with -1 appends
	// nothing and still returns the String.
	const Utf32Char terminated[] = {'y', 'z', 0, 'w'};
	EXPECT_EQ(stringInterfaceTable.AppendChars(s, terminated, -1), s);
	EXPECT_EQ(stringInterfaceTable.AppendChars(s, nullptr, -1), s);
	EXPECT_EQ(Chars(s), U"xyz");
	Release(s);
}

TEST_F(StringEdit, AFailedAppendIsAStopAndNull)
{
	String* s = Make(U"abc");
	// Forty characters are too many for the room "abc" has, so the append has to allocate and
	// meets the failure.
	const std::u32string added(40, U'd');
	_allocator.FailNextAllocations(1);
	String* result = s;
	// AppendChars returns a String and no error, so a failure shows only as the printed stop and
	// the null result. Starting with result = s proves that the call set the null.
	const std::string output =
		Capture([&] { result = stringInterfaceTable.AppendChars(s, reinterpret_cast<const Utf32Char*>(added.data()), Int(added.size())); });
	EXPECT_EQ(result, nullptr);
	EXPECT_TRUE(IsStop(output, "Stop")) << output;
	EXPECT_EQ(Chars(s), U"abc");
	Release(s);

	// Widening a text beyond the inline room needs a block.
	String* longer = Make(U"a text longer than the inline room");
	const Utf32Char emoji[] = {0x1F600};
	_allocator.FailNextAllocations(1);
	const std::string widening = Capture([&] { result = stringInterfaceTable.AppendChars(longer, emoji, 1); });
	EXPECT_EQ(result, nullptr);
	EXPECT_TRUE(IsStop(widening, "Stop")) << widening;
	// Kind and characters are checked together: a text half converted to the wider kind would be
	// read with the wrong character size.
	EXPECT_EQ(longer->_kind, STRINGKIND::ASCII);
	EXPECT_EQ(Chars(longer), U"a text longer than the inline room");
	Release(longer);
}

TEST_F(StringEdit, EraseRanges)
{
	// An odd range holds a count as 2 * count + 1, an even one an end position as 2 * end, and -2
	// means up to the end. So {1, 5} erases two characters, "bc". A negative start counts back
	// from the end with -1 as the length: -4 is 6 - 4 + 1 = 3. {2, 11} asks for five characters
	// from 2, one too many, and {2, -3} for a negative count. Starts 7 and -8 (which is -1) fail
	// although their count is 0.
	const struct
	{
		Int _start;
		Int _range;
		const char32_t* _expected;
	} cases[] = {{1, 5, U"adef"}, {-4, -2, U"abc"}, {0, -2, U""}, {6, -2, U"abcdef"}, {7, 1, nullptr}, {2, 11, nullptr}, {2, -3, nullptr},
		{-8, 1, nullptr}};
	for (const auto& c : cases)
	{
		String* s = MakeKind(U"abcdef", STRINGKIND::UCS2);
		ErrorMarker error = stringInterfaceTable.Erase(s, c._start, c._range);
		if (c._expected)
		{
			EXPECT_EQ(error, nullptr);
			EXPECT_EQ(Chars(s), c._expected);
		}
		else
		{
			EXPECT_TRUE(IsErrorOf(error, _illegalArgument)) << c._start << " " << c._range;
			EXPECT_EQ(Chars(s), U"abcdef");
		}
		// The letters would fit ASCII, but erasing never narrows the kind, whether it succeeds or
		// fails.
		EXPECT_EQ(s->_kind, STRINGKIND::UCS2);
		Release(s);
	}
}

TEST_F(StringEdit, InsertTakesThePartAndTheWiderKind)
{
	String* s = Make(U"ab");
	String* other = MakeKind(U"xyz", STRINGKIND::UCS2);
	// Position -1 is the length, so this appends. Range 3 is a count of one, which takes "y" from
	// "xyz". The letter would fit ASCII; s widens because of the kind of the other String.
	EXPECT_EQ(stringInterfaceTable.Insert(s, -1, other, 1, 3), nullptr);
	EXPECT_EQ(Chars(s), U"aby");
	EXPECT_EQ(s->_kind, STRINGKIND::UCS2);
	EXPECT_EQ(stringInterfaceTable.Insert(s, 0, other, 0, -2), nullptr);
	EXPECT_EQ(Chars(s), U"xyzaby");
	// The part must be taken from the text as it was before the insertion: range 5 is "xy", put at
	// 1 into "xyzaby", which gives "x" + "xy" + "yzaby".
	EXPECT_EQ(stringInterfaceTable.Insert(s, 1, s, 0, 5), nullptr) << "a String into itself";
	EXPECT_EQ(Chars(s), U"xxyyzaby");
	EXPECT_EQ(stringInterfaceTable.Insert(s, 0, nullptr, 0, -2), nullptr);
	EXPECT_EQ(stringInterfaceTable.Insert(s, 0, other, 2, 2), nullptr) << "an end before the start inserts nothing";
	EXPECT_EQ(Chars(s), U"xxyyzaby");
	// In turn: a position beyond the length 8, a start beyond the length 3 of the other String, a
	// start of 3 - 5 + 1 = -1, and three characters from 1, where only two are left.
	for (auto [position, start, range] : {std::tuple<Int, Int, Int>{9, 0, -2}, {0, 4, -2}, {0, -5, -2}, {0, 1, 7}})
	{
		EXPECT_TRUE(IsErrorOf(stringInterfaceTable.Insert(s, position, other, start, range), _illegalArgument)) << position << start << range;
		EXPECT_EQ(Chars(s), U"xxyyzaby");
	}
	Release(s);
	Release(other);
}

TEST_F(StringEdit, InsertCharAppendsAtTheLengthAndFailsBeyond)
{
	String* s = Make(U"abc");
	EXPECT_EQ(stringInterfaceTable.InsertChar(s, 3, 'd'), nullptr);
	EXPECT_EQ(stringInterfaceTable.InsertChar(s, 0, 0x1F600), nullptr);
	EXPECT_EQ(Chars(s), U"\U0001F600abcd");
	EXPECT_EQ(stringInterfaceTable.InsertChar(s, -1, 'e'), nullptr);
	// The text has six characters by now, so 6 would append and 7 is beyond. The error is
	// _outOfMemory here, where Insert reports _illegalArgument for a bad position.
	EXPECT_TRUE(IsErrorOf(stringInterfaceTable.InsertChar(s, 7, 'x'), _outOfMemory));
	EXPECT_EQ(Chars(s), U"\U0001F600abcde");
	Release(s);
}

TEST_F(StringEdit, PartsKeepTheWidth)
{
	String* s = MakeKind(U"abc", STRINGKIND::UCS2);
	String* part = stringInterfaceTable.GetPart(s, 1, -2);
	EXPECT_EQ(Chars(part), U"bc");
	EXPECT_EQ(part->_kind, STRINGKIND::UCS2);
	// A single reference reads as 8 in CountOf.
	EXPECT_EQ(CountOf(part), 8u) << "one reference for the caller";
	Release(part);
	String* beyond = nullptr;
	// Range 5 asks for two characters from 2, but only one is left. GetPart reports a stop and
	// still returns an empty String, not null, which has to be released like any other.
	const std::string output = Capture([&] { beyond = stringInterfaceTable.GetPart(s, 2, 5); });
	EXPECT_TRUE(IsStop(output, "Stop: This is not allowed, invoking call needs to be fixed.")) << output;
	EXPECT_EQ(Chars(beyond), U"");
	Release(beyond);
	// Parts without characters come back empty, even for a start far outside such as -9: range 1
	// is a count of 0, and {2, 2} ends at 1, before its start. The empty String is ASCII and does
	// not take the kind of the source.
	for (auto [start, range] : {std::pair<Int, Int>{-9, 1}, {1, 1}, {2, 2}})
	{
		String* empty = stringInterfaceTable.GetPart(s, start, range);
		EXPECT_EQ(Chars(empty), U"");
		EXPECT_EQ(empty->_kind, STRINGKIND::ASCII);
		Release(empty);
	}
	Release(s);
	String* longer = Make(U"a long text beyond the inline room");
	// The text is too long for the inline room, so a part of all of it needs a second allocation,
	// which fails here.
	_allocator.FailAllocationsAfter(1);
	EXPECT_EQ(stringInterfaceTable.GetPart(longer, 0, -2), nullptr);
	_allocator.StopFailing();
	Release(longer);
}

TEST_F(StringEdit, CaseCopiesChooseTheirWidth)
{
	// Records in the UnicodeData.txt layout, with the upper case in the third field from the end
	// and the lower case in the one after it. Only these five characters have a record, and only
	// U+0178 maps to lower case.
	LoadData("00FF;Y;Ll;0;L;;;;;N;;;0178;;0178\n0061;A;Ll;0;L;;;;;N;;;0041;;0041\n0062;B;Ll;0;L;;;;;N;;;0042;;0042\n"
									 "0063;C;Ll;0;L;;;;;N;;;0043;;0043\n0178;Y;Lu;0;L;;;;;N;;;;00FF;\n");
	// A copy gets wider if a mapped character needs it, but never narrower: U+00FF becomes U+0178,
	// which needs UCS2, while U+0178 becomes U+00FF and stays UCS2 although LATIN1 would do. The
	// last case has no lower case to map to and comes back as it was.
	const struct
	{
		std::u32string _text;
		STRINGKIND _kind;
		Bool _upper;
		std::u32string _expected;
		STRINGKIND _expectedKind;
	} cases[] = {{U"\u00ff", STRINGKIND::LATIN1, true, U"\u0178", STRINGKIND::UCS2}, {U"abc", STRINGKIND::ASCII, true, U"ABC", STRINGKIND::ASCII},
		{U"\u0178", STRINGKIND::UCS2, false, U"\u00ff", STRINGKIND::UCS2}, {U"ab", STRINGKIND::UTF32, true, U"AB", STRINGKIND::UTF32},
		{U"", STRINGKIND::UCS2, true, U"", STRINGKIND::UCS2}, {U"\u00ffa", STRINGKIND::LATIN1, false, U"\u00ffa", STRINGKIND::LATIN1}};
	for (const auto& c : cases)
	{
		String* s = MakeKind(c._text, c._kind);
		String* copy = c._upper ? stringInterfaceTable.ToUpperCopy(s) : stringInterfaceTable.ToLowerCopy(s);
		EXPECT_EQ(Chars(copy), c._expected);
		EXPECT_EQ(copy->_kind, c._expectedKind);
		Release(copy);
		Release(s);
	}
	String* s = Make(U"a long text beyond the inline room");
	_allocator.FailAllocationsAfter(1);
	EXPECT_EQ(stringInterfaceTable.ToUpperCopy(s), nullptr);
	_allocator.StopFailing();
	Release(s);
}

TEST_F(StringEdit, TrimsRemoveCharactersUpToBlank)
{
	// Every character up to U+0020 is trimmed, control characters such as U+0001 included. The
	// blank between the letters stays.
	String* s = Make(U" \t\x01 a b \n\x20");
	EXPECT_EQ(stringInterfaceTable.TrimLeading(s), nullptr);
	EXPECT_EQ(Chars(s), U"a b \n ");
	EXPECT_EQ(stringInterfaceTable.TrimTrailing(s), nullptr);
	EXPECT_EQ(Chars(s), U"a b");
	// Nothing stops the trim before the start of the text here, so it has to end at length 0.
	String* blank = Make(U"  ");
	EXPECT_EQ(stringInterfaceTable.TrimTrailing(blank), nullptr);
	EXPECT_EQ(Chars(blank), U"");
	Release(s);
	Release(blank);
}

TEST_F(StringEdit, SplitKeepsEmptyPartsButNoEmptyLastOne)
{
	auto Texts = [](const BaseArray<String*>& parts)
	{
		std::vector<std::u32string> texts;
		for (const String* part : parts)
			texts.push_back(Chars(part));
		return texts;
	};
	// One array serves all cases: each Split replaces what the last one left, so the parts are not
	// released in the loop.
	BaseArray<String*> parts;
	// Separators at the start or next to each other give empty parts, one at the end does not, and
	// an empty text gives no part at all. Trimming works on each part, after the cut.
	const struct
	{
		std::u32string _text;
		std::u32string _separator;
		Bool _trim;
		std::vector<std::u32string> _parts;
	} cases[] = {{U",a,,b,", U",", false, {U"", U"a", U"", U"b"}}, {U" a , b", U",", true, {U"a", U"b"}}, {U"", U",", false, {}},
		{U"a--b", U"--", false, {U"a", U"b"}}, {U"ab", U",", false, {U"ab"}}};
	for (const auto& c : cases)
	{
		String* text = Make(c._text);
		String* separator = Make(c._separator);
		EXPECT_EQ(stringInterfaceTable.Split(text, separator, c._trim, parts), nullptr);
		EXPECT_EQ(Texts(parts), c._parts);
		// Still one reference: even when no separator is found, the part is not the text itself
		// with a further reference.
		EXPECT_EQ(CountOf(text), 8u);
		Release(text);
		Release(separator);
	}
	String* text = Make(U"a,b");
	String* empty = Make(U"");
	EXPECT_TRUE(IsErrorOf(stringInterfaceTable.Split(text, empty, false, parts), _illegalArgument));
	EXPECT_EQ(lastMessage, U"Split symbol missing.");
	// The array still held "ab" from the last case, so Split empties it on this error too.
	EXPECT_EQ(parts.GetCount(), 0);
	Release(text);
	Release(empty);
}

TEST_F(StringEdit, SplitReleasesThePartsItHeldBefore)
{
	BaseArray<String*> parts;
	String* text = Make(U"a,b");
	String* separator = Make(U",");
	ASSERT_EQ(stringInterfaceTable.Split(text, separator, false, parts), nullptr);
	// The second call gets an array that still holds two Strings. Split has to release these
	// itself, since the test releases only the two parts it finds at the end.
	ASSERT_EQ(stringInterfaceTable.Split(text, separator, false, parts), nullptr);
	EXPECT_EQ(parts.GetCount(), 2);
	for (String* part : parts)
		Release(part);
	Release(text);
	Release(separator);
}

struct ReplaceCase
{
	std::u32string _text;
	std::u32string _search;
	std::u32string _replacement;
	std::u32string _expected;
	Int _count;
};

TEST_F(StringEdit, ReplaceSearchesTheUnchangedSource)
{
	// The search goes on behind each match and never looks at inserted text. "aaa" matches "aa" at
	// 0, goes on at 2 and keeps the last "a", giving "ba". Replacing "a" by "aa" in "aa" ends
	// after two matches, where a search of the result would not end. An empty search text matches
	// nothing and is no error.
	const ReplaceCase cases[] = {{U"aaa", U"aa", U"b", U"ba", 1}, {U"aa", U"a", U"aa", U"aaaa", 2}, {U"abc", U"x", U"y", U"abc", 0},
		{U"abc", U"", U"y", U"abc", 0}, {U"xaby", U"ab", U"\U0001F600", U"x\U0001F600y", 1}, {U"abab", U"ab", U"", U"", 2}};
	for (const ReplaceCase& c : cases)
	{
		String* s = Make(c._text);
		String* search = Make(c._search);
		String* replacement = Make(c._replacement);
		const CountResult result = stringInterfaceTable.Replace(s, search, replacement);
		EXPECT_EQ(result._error, nullptr);
		EXPECT_EQ(result._count, c._count);
		EXPECT_EQ(Chars(s), c._expected);
		Release(s);
		Release(search);
		Release(replacement);
	}
	String* s = Make(U"a.b.c");
	String* replacement = Make(U"--");
	const CountResult result = stringInterfaceTable.ReplaceCharWithString(s, '.', replacement);
	EXPECT_EQ(result._count, 2);
	EXPECT_EQ(Chars(s), U"a--b--c");
	// A null replacement removes the character, as an empty String would.
	EXPECT_EQ(stringInterfaceTable.ReplaceCharWithString(s, 'a', nullptr)._count, 1);
	EXPECT_EQ(Chars(s), U"--b--c");
	Release(s);
	Release(replacement);
}

// A failed allocation in the middle gives the original text back.
TEST_F(StringEdit, AFailedReplaceKeepsTheOriginalText)
{
	const std::u32string original = U"one.two.three.four.five.six.seven";
	String* search = Make(U".");
	String* replacement = Make(U"a replacement longer than the inline room");
	// Both ways of replacing return a CountResult and must give the text back alike, so they run
	// through the same loop.
	auto byText = [&](String* s) { return stringInterfaceTable.Replace(s, search, replacement); };
	auto byChar = [&](String* s) { return stringInterfaceTable.ReplaceCharWithString(s, '.', replacement); };
	for (const std::function<CountResult(String*)>& replace : {std::function<CountResult(String*)>(byText), std::function<CountResult(String*)>(byChar)})
	{
		Int failures = 0;
		// Each pass lets one more allocation succeed, so the failure moves step by step through
		// the building of the new text. Once there are enough, all six dots are replaced.
		for (Int successes = 0; successes < 8; ++successes)
		{
			String* s = Make(original);
			_allocator.FailAllocationsAfter(successes);
			const CountResult result = replace(s);
			_allocator.StopFailing();
			if (result._error)
			{
				++failures;
				EXPECT_TRUE(IsErrorOf(result._error, _outOfMemory));
				EXPECT_EQ(Chars(s), original) << successes;
			}
			else
				EXPECT_EQ(result._count, 6);
			Release(s);
		}
		// Guards the test itself: if the failures were no longer reached, each pass would succeed
		// and the check of the original text would never run.
		EXPECT_GE(failures, 3);
	}
	Release(search);
	Release(replacement);
}

TEST_F(StringEdit, ReplaceCharWidensEvenWhenNothingIsReplaced)
{
	String* s = Make(U"xyz");
	// The kind follows the replacement character alone: U+0100 makes the String UCS2 although
	// there is no 'a' to replace.
	EXPECT_EQ(stringInterfaceTable.ReplaceChar(s, 'a', 0x100), 0);
	EXPECT_EQ(s->_kind, STRINGKIND::UCS2);
	EXPECT_EQ(stringInterfaceTable.ReplaceChar(s, 'y', 0x1F600), 1);
	EXPECT_EQ(Chars(s), U"x\U0001F600z");
	String* narrow = Make(U"abc");
	// U+0161 cannot occur in an ASCII text. A wide character to search for must not widen the
	// String, only a wide replacement does.
	EXPECT_EQ(stringInterfaceTable.ReplaceChar(narrow, 0x161, 'x'), 0);
	EXPECT_EQ(narrow->_kind, STRINGKIND::ASCII);
	Release(s);
	Release(narrow);
}

} // namespace
} // namespace tarvo::testing
