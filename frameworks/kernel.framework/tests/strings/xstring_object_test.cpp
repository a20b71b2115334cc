// The String object: kinds and widening, storage states, character access,
// creation and copies.
#include <cstring>

#include "strings/stringfixture.h"
#include "tarvo/configuration.h"
#include "tarvo/stringfrontends.h"

namespace tarvo::testing
{
namespace
{

using StringObject = StringFixture;

// Checks how a String stores its characters: their width follows its kind, and an owned text lies
// inline up to sixteen bytes and on the heap beyond that. The tests act through
// stringInterfaceTable and then read the String's own fields, so a wrong kind, buffer or capacity
// shows even where the text is right. Fill returns null on success, while character access reports
// through a stop that Capture collects. Allocation failures are armed on _allocator right before
// the call under test, since an earlier allocation would use them up.
TEST_F(StringObject, CharacterSizeFollowsTheKind)
{
	const struct
	{
		std::u32string text;
		STRINGKIND kind;
		Int size;
	} cases[] = {{U"abc", STRINGKIND::ASCII, 1}, {U"ab\u00e9", STRINGKIND::LATIN1, 1}, {U"a\u20ac", STRINGKIND::UCS2, 2},
		{U"a\U0001F600", STRINGKIND::UTF32, 4}};
	for (const auto& c : cases)
	{
		String* s = Make(c.text);
		EXPECT_EQ(s->_kind, c.kind);
		EXPECT_EQ(stringInterfaceTable.GetCharacterSize(s), c.size);
		EXPECT_EQ(Chars(s), c.text);
		Release(s);
	}
}

// A negative index has the length added: in "abc", -1 reads 3 - 1 = 2 and -3 reads 0.
TEST_F(StringObject, CharacterIndexesCountFromTheEndWhenNegative)
{
	String* s = Make(U"abc");
	const struct
	{
		Int index;
		Utf32Char expected;
	} cases[] = {{0, 'a'}, {2, 'c'}, {-1, 'c'}, {-3, 'a'}};
	for (const auto& c : cases)
		EXPECT_EQ(stringInterfaceTable.GetChar(s, c.index), c.expected) << c.index;
	Release(s);
}

TEST_F(StringObject, OutOfRangeReadsGiveZeroAfterAStopUnlessTheCheckIsOff)
{
	String* s = Make(U"abc");
	// The first index past the end, the first before the start (3 - 4 = -1), and one far beyond.
	for (Int index : {Int(3), Int(-4), Int(1) << 62})
	{
		// Starts as 1, so the 0 checked below has to come from the call.
		Utf32Char c = 1;
		EXPECT_TRUE(IsStop(Capture([&] { c = stringInterfaceTable.GetChar(s, index); }), "Stop: Invalid character index."));
		EXPECT_EQ(c, 0u);
		// The flag silences the stop, not the range test, so the result stays 0. It is global and
		// goes back to false before the next index expects a stop.
		g_disableStringAccessCheck = true;
		EXPECT_EQ(Capture([&] { c = stringInterfaceTable.GetChar(s, index); }), "");
		EXPECT_EQ(c, 0u);
		g_disableStringAccessCheck = false;
	}
	Release(s);
}

// Scaled to bytes, 2^62 would wrap to offset 0 in a 4-byte String.
TEST_F(StringObject, AHugeIndexIsOutOfRangeInEveryWidth)
{
	String* s = Make(U"\U0001F600bc");
	Utf32Char c = 1;
	EXPECT_TRUE(IsStop(Capture([&] { c = stringInterfaceTable.GetChar(s, Int(1) << 62); }), "Stop: Invalid character index."));
	EXPECT_EQ(c, 0u);
	// A wrapped write would land on the first character, which the comparison of the text below
	// would show.
	EXPECT_TRUE(IsStop(Capture([&] { stringInterfaceTable.SetChar(s, Int(1) << 62, 'x'); }), "Stop: Invalid character index."));
	EXPECT_EQ(Chars(s), U"\U0001F600bc");
	Release(s);
}

TEST_F(StringObject, OutOfRangeWritesStopEvenWithTheCheckOffAndChangeNothing)
{
	String* s = Make(U"abc");
	g_disableStringAccessCheck = true;
	EXPECT_TRUE(IsStop(Capture([&] { stringInterfaceTable.SetChar(s, 3, 'x'); }), "Stop: Invalid character index."));
	EXPECT_TRUE(IsStop(Capture([&] { stringInterfaceTable.SetChar(s, -4, 'x'); }), "Stop: Invalid character index."));
	EXPECT_EQ(Chars(s), U"abc");
	// -1 resolves to 2 and is stored: the flag changes neither valid writes nor the refusals
	// above.
	stringInterfaceTable.SetChar(s, -1, 'z');
	EXPECT_EQ(Chars(s), U"abz");
	Release(s);
}

// Each row stores one character in an ASCII "abc" and expects the narrowest kind that holds it.
// Even at four bytes a character the text takes 3 * 4 = 12 of the 16 inline bytes, so the widening
// happens in place, and a and c must survive being spread out over their own storage.
TEST_F(StringObject, StoringACharacterWidensTheStringAndKeepsTheOthers)
{
	const struct
	{
		Utf32Char c;
		STRINGKIND kind;
		// 'abc' stays within the inline room in every width.
		Bool sameText;
	} cases[] = {{'x', STRINGKIND::ASCII, true}, {0xE9, STRINGKIND::LATIN1, true}, {0x20AC, STRINGKIND::UCS2, true},
		{0x1F600, STRINGKIND::UTF32, true}};
	for (const auto& c : cases)
	{
		String* s = Make(U"abc");
		const UChar* before = s->_text;
		stringInterfaceTable.SetChar(s, 1, c.c);
		EXPECT_EQ(s->_kind, c.kind);
		EXPECT_EQ(s->_shift, xstring::ShiftOf(c.kind));
		EXPECT_EQ(s->_text == before, c.sameText) << UInt32(c.c);
		EXPECT_EQ(Chars(s), (std::u32string{U'a', char32_t(c.c), U'c'}));
		Release(s);
	}
}

// Fill replaces the text but keeps a kind that is already wide enough: five a's in a UTF32 String
// stay UTF32. It widens when the character needs it, as U+00E9 does for the empty String, and
// answers a negative count with an error.
TEST_F(StringObject, FillKeepsAWiderKindAndWidensForItsCharacter)
{
	String* s = Make(U"\U0001F600");
	EXPECT_EQ(stringInterfaceTable.Fill(s, 5, 'a'), nullptr);
	EXPECT_EQ(s->_kind, STRINGKIND::UTF32);
	EXPECT_EQ(Chars(s), U"aaaaa");
	EXPECT_EQ(stringInterfaceTable.Fill(s, 2, 0x20AC), nullptr);
	EXPECT_EQ(Chars(s), U"\u20ac\u20ac");
	Release(s);

	String* t = Make(U"");
	EXPECT_EQ(stringInterfaceTable.Fill(t, 3, 0xE9), nullptr);
	EXPECT_EQ(t->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(Chars(t), U"\u00e9\u00e9\u00e9");
	EXPECT_NE(stringInterfaceTable.Fill(t, -1, 'a'), nullptr);
	Release(t);
}

// Forty characters exceed the inline room, so the String starts with a heap block. Fill gives that
// block up even when the larger one cannot be had: the live count drops by one, the old text is
// gone, and the String is back on its inline room.
TEST_F(StringObject, AFailingFillGivesBackItsBlockAndIsEmpty)
{
	String* s = Make(U"0123456789012345678901234567890123456789");
	ASSERT_NE(s->_text, s->_inline);
	const Int live = _allocator.GetLiveBlockCount();
	_allocator.FailNextAllocations(1);
	EXPECT_NE(stringInterfaceTable.Fill(s, 1000, 'a'), nullptr);
	EXPECT_EQ(s->_text, s->_inline);
	EXPECT_EQ(s->_byteCount, 0);
	EXPECT_EQ(s->_capacity, 0);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live - 1);
	Release(s);
}

// Sixteen bytes are 16, 8 or 4 characters, depending on the width. One more needs 17, 18 or 20
// bytes, and the capacity is exactly that, not rounded up.
TEST_F(StringObject, SixteenBytesStayInlineAndOneMoreMovesToTheHeap)
{
	const struct
	{
		Utf32Char c;
		Int inlineCount;
	} cases[] = {{'a', 16}, {0x20AC, 8}, {0x1F600, 4}};
	for (const auto& c : cases)
	{
		String* s = Make(U"");
		// Read after Make, so that only what Fill allocates counts.
		const Int before = _allocator.GetAllocationCount();
		ASSERT_EQ(stringInterfaceTable.Fill(s, c.inlineCount, c.c), nullptr);
		EXPECT_EQ(s->_text, s->_inline);
		EXPECT_EQ(_allocator.GetAllocationCount(), before);
		ASSERT_EQ(stringInterfaceTable.Fill(s, c.inlineCount + 1, c.c), nullptr);
		EXPECT_NE(s->_text, s->_inline);
		EXPECT_EQ(s->_capacity, (c.inlineCount + 1) * stringInterfaceTable.GetCharacterSize(s));
		Release(s);
	}
}

TEST_F(StringObject, ACloneOfALiteralOwnsItsText)
{
	String* literal = GetStringLiteral("literal text");
	ASSERT_NE(literal, nullptr);
	String* clone = literal;
	// The cache owns the literal's reference; the pointer that is about to be replaced needs one
	// of its own.
	AddReference(clone);
	ASSERT_NE(MakeStringWritable(&clone, true), nullptr);
	ASSERT_NE(clone, literal);
	EXPECT_NE(clone->_text, literal->_text);
	EXPECT_NE(clone->_capacity, String::BORROWED);
	stringInterfaceTable.SetChar(clone, 0, 'L');
	EXPECT_EQ(Chars(clone), U"Literal text");
	EXPECT_EQ(Chars(literal), U"literal text");
	Release(clone);
}

TEST_F(StringObject, EmptyNewAndNullStringsHaveLengthZero)
{
	String* made = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	ASSERT_NE(made, nullptr);
	// Create hands the String out with no reference counted yet, so it ends with Free here and not
	// with Release.
	EXPECT_EQ(CountedBlockHeader::Of(made)->_countWord, 0u);
	EXPECT_EQ(stringInterfaceTable.GetLength(made), 0);
	EXPECT_EQ(made->_text, made->_inline);
	EXPECT_EQ(made->_reserved1, -1);
	EXPECT_EQ(made->_reserved2, -1);
	EXPECT_EQ(stringInterfaceTable.GetLength(GetDefaultString()), 0);
	EXPECT_EQ(stringInterfaceTable.GetLength(nullptr), 0);
	stringInterfaceTable.Free(made);
}

// A failed copy must not pass for the original: the holder keeps its shared String.
TEST_F(StringObject, ACloneThatCannotCopyTheTextIsNull)
{
	String* shared = Make(U"a text longer than sixteen bytes");
	String* holder = shared;
	AddReference(holder);
	// Lets one allocation through and fails the next: the text's 32 characters do not fit inline
	// and take a block besides the String's own.
	_allocator.FailAllocationsAfter(1);
	EXPECT_EQ(stringInterfaceTable.Clone(TARVO_SOURCE_LOCATION, shared), nullptr);
	_allocator.FailAllocationsAfter(1);
	EXPECT_EQ(MakeStringWritable(&holder, false), nullptr);
	EXPECT_EQ(holder, shared);
	_allocator.StopFailing();
	// Two references of 8 each: the failed calls have neither taken nor dropped one.
	EXPECT_EQ(CountOf(shared), 16u);
	Release(holder);
	Release(shared);
}

// Ten characters at four bytes take 40 bytes, more than the inline sixteen, so this widening has
// to allocate. The kind must not change before the text has: UTF32 over one-byte characters would
// read past them.
TEST_F(StringObject, AWideningThatFailsStopsAndStoresNothing)
{
	String* s = Make(U"abcdefghij");
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsStop(Capture([&] { stringInterfaceTable.SetChar(s, 0, 0x1F600); }), "Stop"));
	EXPECT_EQ(s->_kind, STRINGKIND::ASCII);
	EXPECT_EQ(Chars(s), U"abcdefghij");
	Release(s);
}

TEST(StringAccessCheckKey, IsDeclaredAsABoolWithFlagsFiveAndNoHelp)
{
	for (Int i = 0; i < configurationTable.GetCount(); ++i)
	{
		const ConfigurationVariableEntry& entry = configurationTable.GetEntry(i);
		if (strcmp(entry._name, "g_disableStringAccessCheck") != 0)
			continue;
		EXPECT_EQ(entry._type, CONFIGTYPE::BOOL);
		EXPECT_EQ(entry._flags, 5);
		EXPECT_STREQ(entry._help, "");
		EXPECT_EQ(entry._variable, &g_disableStringAccessCheck);
		EXPECT_FALSE(g_disableStringAccessCheck);
		return;
	}
	// Reached only when no entry has the name, so a missing declaration fails the test instead of
	// passing unseen.
	ADD_FAILURE() << "g_disableStringAccessCheck is not declared";
}

} // namespace
} // namespace tarvo::testing
