// The String interface: the frozen slot orders of both tables, the slots
// InitStringInterfaces writes, and the small operations (Compact, Append,
// GetBlock).
#include <cstddef>

#include "strings/stringfixture.h"
#include "tarvo/stringfrontends.h"

namespace tarvo::testing
{
namespace
{

// Turns the offset of a member into its slot number, which works because each slot is one pointer:
// with 8-byte pointers, offset 16 is slot 2. The name is kept only for the failure message.
#define NAMED_SLOT(table, name) {#name, offsetof(table, name) / sizeof(void*)}

struct SlotName
{
	const char* name;
	size_t index;
};

// Compiled callers reach a function by its offset in the table. A slot moved or inserted in the
// middle would make them call another function, so the lists below must not be sorted or regrouped
// to follow a changed table.
TEST(StringInterfaceTables, SlotOrderIsFrozen)
{
	const SlotName strings[] = {NAMED_SLOT(StringInterfaceTable, Free), NAMED_SLOT(StringInterfaceTable, GetLength), NAMED_SLOT(StringInterfaceTable, Fill),
		NAMED_SLOT(StringInterfaceTable, Compact), NAMED_SLOT(StringInterfaceTable, Append), NAMED_SLOT(StringInterfaceTable, AppendChars),
		NAMED_SLOT(StringInterfaceTable, Find), NAMED_SLOT(StringInterfaceTable, FindLast), NAMED_SLOT(StringInterfaceTable, FindChar),
		NAMED_SLOT(StringInterfaceTable, FindLastChar), NAMED_SLOT(StringInterfaceTable, FindUpper), NAMED_SLOT(StringInterfaceTable, FindLastUpper),
		NAMED_SLOT(StringInterfaceTable, Erase), NAMED_SLOT(StringInterfaceTable, Insert), NAMED_SLOT(StringInterfaceTable, InsertChar),
		NAMED_SLOT(StringInterfaceTable, GetPart), NAMED_SLOT(StringInterfaceTable, ToUpperCopy), NAMED_SLOT(StringInterfaceTable, ToLowerCopy),
		NAMED_SLOT(StringInterfaceTable, Compare), NAMED_SLOT(StringInterfaceTable, GetHashCode), NAMED_SLOT(StringInterfaceTable, SetChar),
		NAMED_SLOT(StringInterfaceTable, GetChar), NAMED_SLOT(StringInterfaceTable, GetUtf32Buffer), NAMED_SLOT(StringInterfaceTable, TrimLeading),
		NAMED_SLOT(StringInterfaceTable, TrimTrailing), NAMED_SLOT(StringInterfaceTable, Split), NAMED_SLOT(StringInterfaceTable, ReplaceChar),
		NAMED_SLOT(StringInterfaceTable, Replace), NAMED_SLOT(StringInterfaceTable, ReplaceCharWithString), NAMED_SLOT(StringInterfaceTable, Create),
		NAMED_SLOT(StringInterfaceTable, Clone), NAMED_SLOT(StringInterfaceTable, EncodeToBuffer), NAMED_SLOT(StringInterfaceTable, EncodeToCollector),
		NAMED_SLOT(StringInterfaceTable, EncodeToArray), NAMED_SLOT(StringInterfaceTable, SetChars), NAMED_SLOT(StringInterfaceTable, EncodeUtf8ToArray),
		NAMED_SLOT(StringInterfaceTable, SetUtf8Chars), NAMED_SLOT(StringInterfaceTable, SetUtf32Chars), NAMED_SLOT(StringInterfaceTable, GetUtf16Buffer),
		NAMED_SLOT(StringInterfaceTable, SetUtf16Chars), NAMED_SLOT(StringInterfaceTable, GetUtf32Literal), NAMED_SLOT(StringInterfaceTable, GetLiteral),
		NAMED_SLOT(StringInterfaceTable, EnumToString), NAMED_SLOT(StringInterfaceTable, GetBlock), NAMED_SLOT(StringInterfaceTable, GetCharacterSize)};
	// Breaks the build when a table gets a slot that is not listed here. Without it a slot added
	// at the end would go unchecked, as the loop covers only the listed ones.
	static_assert(std::size(strings) == sizeof(StringInterfaceTable) / sizeof(void*));
	for (size_t i = 0; i < std::size(strings); ++i)
		EXPECT_EQ(strings[i].index, i) << strings[i].name;

	// The order matches the String table up to Clone, slot 30. From there on the two differ, so a
	// slot number after it must not be carried over from one table to the other.
	const SlotName cstrings[] = {NAMED_SLOT(CStringInterfaceTable, Free), NAMED_SLOT(CStringInterfaceTable, GetLength),
		NAMED_SLOT(CStringInterfaceTable, Fill), NAMED_SLOT(CStringInterfaceTable, Compact), NAMED_SLOT(CStringInterfaceTable, Append),
		NAMED_SLOT(CStringInterfaceTable, AppendChars), NAMED_SLOT(CStringInterfaceTable, Find), NAMED_SLOT(CStringInterfaceTable, FindLast),
		NAMED_SLOT(CStringInterfaceTable, FindChar), NAMED_SLOT(CStringInterfaceTable, FindLastChar), NAMED_SLOT(CStringInterfaceTable, FindUpper),
		NAMED_SLOT(CStringInterfaceTable, FindLastUpper), NAMED_SLOT(CStringInterfaceTable, Erase), NAMED_SLOT(CStringInterfaceTable, Insert),
		NAMED_SLOT(CStringInterfaceTable, InsertChar), NAMED_SLOT(CStringInterfaceTable, GetPart), NAMED_SLOT(CStringInterfaceTable, ToUpperCopy),
		NAMED_SLOT(CStringInterfaceTable, ToLowerCopy), NAMED_SLOT(CStringInterfaceTable, Compare), NAMED_SLOT(CStringInterfaceTable, GetHashCode),
		NAMED_SLOT(CStringInterfaceTable, SetChar), NAMED_SLOT(CStringInterfaceTable, GetChar), NAMED_SLOT(CStringInterfaceTable, GetUtf32Buffer),
		NAMED_SLOT(CStringInterfaceTable, TrimLeading), NAMED_SLOT(CStringInterfaceTable, TrimTrailing), NAMED_SLOT(CStringInterfaceTable, Split),
		NAMED_SLOT(CStringInterfaceTable, ReplaceChar), NAMED_SLOT(CStringInterfaceTable, Replace), NAMED_SLOT(CStringInterfaceTable, ReplaceCharWithString),
		NAMED_SLOT(CStringInterfaceTable, Create), NAMED_SLOT(CStringInterfaceTable, Clone), NAMED_SLOT(CStringInterfaceTable, CopyToBuffer),
		NAMED_SLOT(CStringInterfaceTable, AppendToCollector), NAMED_SLOT(CStringInterfaceTable, SetChars), NAMED_SLOT(CStringInterfaceTable, GetCharArray),
		NAMED_SLOT(CStringInterfaceTable, GetCharPointer), NAMED_SLOT(CStringInterfaceTable, GetLiteral)};
	static_assert(std::size(cstrings) == sizeof(CStringInterfaceTable) / sizeof(void*));
	for (size_t i = 0; i < std::size(cstrings); ++i)
		EXPECT_EQ(cstrings[i].index, i) << cstrings[i].name;
}

#undef NAMED_SLOT

using StringInterface = StringFixture;

// The slots built so far reach the implementation; the others keep what the binding gave them.
TEST_F(StringInterface, InitWritesTheImplementationsIntoTheClientTables)
{
	EXPECT_EQ(stringInterfaceTable.Create, &CreateString);
	EXPECT_EQ(stringInterfaceTable.GetLiteral, &GetStringLiteralEntry);
	EXPECT_EQ(stringInterfaceTable.GetCharacterSize, &GetStringCharacterSize);
	// Only checked for being filled, not for which function it holds.
	EXPECT_NE(stringInterfaceTable.Find, nullptr);
	EXPECT_EQ(cstringInterfaceTable.GetCharPointer, &GetCStringCharPointer);
	EXPECT_EQ(cstringInterfaceTable.GetLiteral, &GetCStringLiteralEntry);
	// The front ends and the implementation must hand out the very same default objects, so the
	// pointers are compared and not the texts.
	EXPECT_EQ(xstring::GetDefaultString(), GetDefaultString());
	EXPECT_EQ(xstring::GetDefaultCString(), GetDefaultCString());
}

TEST_F(StringInterface, CompactNarrowsToTheNarrowestWidthAndTrimsTheCapacity)
{
	String* s = Make(U"abc");
	// Fill with U+1F600 makes the String UTF32, and SetChar then puts plain letters back without
	// narrowing it. That leaves three letters at four bytes each, which the ASSERT below confirms
	// before Compact has to narrow them.
	ASSERT_EQ(stringInterfaceTable.Fill(s, 3, 0x1F600), nullptr);
	for (Int i = 0; i < 3; ++i)
		stringInterfaceTable.SetChar(s, i, Utf32Char("abc"[i]));
	ASSERT_EQ(s->_kind, STRINGKIND::UTF32);
	EXPECT_EQ(stringInterfaceTable.Compact(s), nullptr);
	// Compact goes down to LATIN1 and not to ASCII, even for plain letters. The capacity counts
	// bytes, so three characters of one byte give 3, and the text lies in the inline room again.
	EXPECT_EQ(s->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(s->_capacity, 3);
	EXPECT_EQ(s->_text, s->_inline);
	EXPECT_EQ(Chars(s), U"abc");
	Release(s);

	// U+0100 is the first character beyond LATIN1, so the kind cannot change and only spare
	// capacity is left to remove. The ASSERT on the capacity makes sure there is some.
	String* wide = Make(U"\u0100 and more text beyond the inline room");
	ASSERT_EQ(wide->_kind, STRINGKIND::UCS2);
	ASSERT_NE(wide->_capacity, wide->_byteCount);
	EXPECT_EQ(stringInterfaceTable.Compact(wide), nullptr);
	EXPECT_EQ(wide->_kind, STRINGKIND::UCS2);
	EXPECT_EQ(wide->_capacity, wide->_byteCount);
	EXPECT_EQ(Chars(wide), U"\u0100 and more text beyond the inline room");
	Release(wide);
}

TEST_F(StringInterface, CompactNeverFails)
{
	String* s = Make(U"a text that lives on the heap for sure");
	const Int capacity = s->_capacity;
	ASSERT_NE(capacity, s->_byteCount);
	// Compact only saves memory, so a failed allocation is no error for it: it returns null, and
	// the text must still be whole.
	_allocator.FailNextAllocations(2);
	EXPECT_EQ(stringInterfaceTable.Compact(s), nullptr);
	EXPECT_EQ(Chars(s), U"a text that lives on the heap for sure");
	Release(s);
}

TEST_F(StringInterface, AppendWidensByTheOtherStringsKind)
{
	// The wider of the two kinds wins on either side, so a UCS2 base stays UCS2 when ASCII is
	// added. The case of 16 letters and U+1F600 has to widen the old characters and grow at once,
	// to 17 * 4 = 68 bytes.
	const struct
	{
		std::u32string base;
		std::u32string other;
		STRINGKIND kind;
	} cases[] = {{U"ab", U"cd", STRINGKIND::ASCII}, {U"ab", U"\u00e9", STRINGKIND::LATIN1}, {U"ab", U"\u20ac", STRINGKIND::UCS2},
		{U"\u20ac", U"ab", STRINGKIND::UCS2}, {U"0123456789abcdef", U"\U0001F600", STRINGKIND::UTF32}, {U"", U"", STRINGKIND::ASCII}};
	for (const auto& c : cases)
	{
		String* s = Make(c.base);
		String* o = Make(c.other);
		EXPECT_EQ(stringInterfaceTable.Append(s, o), s);
		EXPECT_EQ(s->_kind, c.kind);
		EXPECT_EQ(Chars(s), c.base + c.other);
		Release(o);
		Release(s);
	}
}

TEST_F(StringInterface, AppendOfNullOrItselfAndItsFailure)
{
	String* s = Make(U"abc");
	EXPECT_EQ(stringInterfaceTable.Append(s, nullptr), s);
	EXPECT_EQ(Chars(s), U"abc");
	std::u32string expected = U"abc";
	// Source and target are the same String, so Append must take the length before it grows and
	// must not read from a block it has given up. Four doublings turn 3 characters into 48.
	for (int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(stringInterfaceTable.Append(s, s), s);
		expected += expected;
	}
	EXPECT_EQ(Chars(s), expected);
	// Precondition for the failure below: with no spare byte left, the next append must allocate.
	// If the growth of the capacity changes, this stops the test before it checks nothing.
	ASSERT_EQ(s->_capacity, s->_byteCount);
	String* result = s;
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsStop(Capture([&] { result = stringInterfaceTable.Append(s, s); }), "Stop"));
	EXPECT_EQ(result, nullptr);
	EXPECT_EQ(Chars(s), expected);
	Release(s);
}

TEST_F(StringInterface, BlockAndCharacterSize)
{
	// U+0101 makes the String UCS2, and replacing it by 'b' does not narrow it. The stride is
	// therefore 2 although both characters would fit one byte.
	String* s = Make(U"a\u0101");
	stringInterfaceTable.SetChar(s, 1, 'b');
	StringBlock block{};
	// GetBlock fills the block passed in and returns a reference to it. The data is the String's
	// own text and no copy, so the block is of use only while the String lives and keeps that
	// text.
	EXPECT_EQ(&stringInterfaceTable.GetBlock(block, s), &block);
	EXPECT_EQ(block._data, s->_text);
	EXPECT_EQ(block._count, 2);
	EXPECT_EQ(block._stride, 2);
	Release(s);
}

} // namespace
} // namespace tarvo::testing
