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

#define SLOT(table, name) {#name, offsetof(table, name) / sizeof(void*)}

struct SlotName
{
	const char* name;
	size_t index;
};

TEST(StringInterfaceTables, SlotOrderIsFrozen)
{
	const SlotName strings[] = {SLOT(StringInterfaceTable, Free), SLOT(StringInterfaceTable, GetLength), SLOT(StringInterfaceTable, Fill),
		SLOT(StringInterfaceTable, Compact), SLOT(StringInterfaceTable, Append), SLOT(StringInterfaceTable, AppendChars),
		SLOT(StringInterfaceTable, Find), SLOT(StringInterfaceTable, FindLast), SLOT(StringInterfaceTable, FindChar),
		SLOT(StringInterfaceTable, FindLastChar), SLOT(StringInterfaceTable, FindUpper), SLOT(StringInterfaceTable, FindLastUpper),
		SLOT(StringInterfaceTable, Erase), SLOT(StringInterfaceTable, Insert), SLOT(StringInterfaceTable, InsertChar),
		SLOT(StringInterfaceTable, GetPart), SLOT(StringInterfaceTable, ToUpperCopy), SLOT(StringInterfaceTable, ToLowerCopy),
		SLOT(StringInterfaceTable, Compare), SLOT(StringInterfaceTable, GetHashCode), SLOT(StringInterfaceTable, SetChar),
		SLOT(StringInterfaceTable, GetChar), SLOT(StringInterfaceTable, GetUtf32Buffer), SLOT(StringInterfaceTable, TrimLeading),
		SLOT(StringInterfaceTable, TrimTrailing), SLOT(StringInterfaceTable, Split), SLOT(StringInterfaceTable, ReplaceChar),
		SLOT(StringInterfaceTable, Replace), SLOT(StringInterfaceTable, ReplaceCharWithString), SLOT(StringInterfaceTable, Create),
		SLOT(StringInterfaceTable, Clone), SLOT(StringInterfaceTable, EncodeToBuffer), SLOT(StringInterfaceTable, EncodeToCollector),
		SLOT(StringInterfaceTable, EncodeToArray), SLOT(StringInterfaceTable, SetChars), SLOT(StringInterfaceTable, EncodeUtf8ToArray),
		SLOT(StringInterfaceTable, SetUtf8Chars), SLOT(StringInterfaceTable, SetUtf32Chars), SLOT(StringInterfaceTable, GetUtf16Buffer),
		SLOT(StringInterfaceTable, SetUtf16Chars), SLOT(StringInterfaceTable, GetUtf32Literal), SLOT(StringInterfaceTable, GetLiteral),
		SLOT(StringInterfaceTable, EnumToString), SLOT(StringInterfaceTable, GetBlock), SLOT(StringInterfaceTable, GetCharacterSize)};
	static_assert(std::size(strings) == sizeof(StringInterfaceTable) / sizeof(void*));
	for (size_t i = 0; i < std::size(strings); ++i)
		EXPECT_EQ(strings[i].index, i) << strings[i].name;

	const SlotName cstrings[] = {SLOT(CStringInterfaceTable, Free), SLOT(CStringInterfaceTable, GetLength),
		SLOT(CStringInterfaceTable, Fill), SLOT(CStringInterfaceTable, Compact), SLOT(CStringInterfaceTable, Append),
		SLOT(CStringInterfaceTable, AppendChars), SLOT(CStringInterfaceTable, Find), SLOT(CStringInterfaceTable, FindLast),
		SLOT(CStringInterfaceTable, FindChar), SLOT(CStringInterfaceTable, FindLastChar), SLOT(CStringInterfaceTable, FindUpper),
		SLOT(CStringInterfaceTable, FindLastUpper), SLOT(CStringInterfaceTable, Erase), SLOT(CStringInterfaceTable, Insert),
		SLOT(CStringInterfaceTable, InsertChar), SLOT(CStringInterfaceTable, GetPart), SLOT(CStringInterfaceTable, ToUpperCopy),
		SLOT(CStringInterfaceTable, ToLowerCopy), SLOT(CStringInterfaceTable, Compare), SLOT(CStringInterfaceTable, GetHashCode),
		SLOT(CStringInterfaceTable, SetChar), SLOT(CStringInterfaceTable, GetChar), SLOT(CStringInterfaceTable, GetUtf32Buffer),
		SLOT(CStringInterfaceTable, TrimLeading), SLOT(CStringInterfaceTable, TrimTrailing), SLOT(CStringInterfaceTable, Split),
		SLOT(CStringInterfaceTable, ReplaceChar), SLOT(CStringInterfaceTable, Replace), SLOT(CStringInterfaceTable, ReplaceCharWithString),
		SLOT(CStringInterfaceTable, Create), SLOT(CStringInterfaceTable, Clone), SLOT(CStringInterfaceTable, CopyToBuffer),
		SLOT(CStringInterfaceTable, AppendToCollector), SLOT(CStringInterfaceTable, SetChars), SLOT(CStringInterfaceTable, GetCharArray),
		SLOT(CStringInterfaceTable, GetCharPointer), SLOT(CStringInterfaceTable, GetLiteral)};
	static_assert(std::size(cstrings) == sizeof(CStringInterfaceTable) / sizeof(void*));
	for (size_t i = 0; i < std::size(cstrings); ++i)
		EXPECT_EQ(cstrings[i].index, i) << cstrings[i].name;
}

using StringInterface = StringFixture;

// The slots built so far reach the implementation; the others keep what the binding gave them.
TEST_F(StringInterface, InitWritesTheImplementationsIntoTheClientTables)
{
	EXPECT_EQ(stringInterfaceTable.Create, &CreateString);
	EXPECT_EQ(stringInterfaceTable.GetLiteral, &GetStringLiteralEntry);
	EXPECT_EQ(stringInterfaceTable.GetCharacterSize, &GetStringCharacterSize);
	EXPECT_NE(stringInterfaceTable.Find, nullptr);
	EXPECT_EQ(cstringInterfaceTable.GetCharPointer, &GetCStringCharPointer);
	EXPECT_EQ(cstringInterfaceTable.GetLiteral, &GetCStringLiteralEntry);
	EXPECT_EQ(xstring::GetDefaultString(), GetDefaultString());
	EXPECT_EQ(xstring::GetDefaultCString(), GetDefaultCString());
}

TEST_F(StringInterface, CompactNarrowsToTheNarrowestWidthAndTrimsTheCapacity)
{
	String* s = Make(U"abc");
	ASSERT_EQ(stringInterfaceTable.Fill(s, 3, 0x1F600), nullptr);
	for (Int i = 0; i < 3; ++i)
		stringInterfaceTable.SetChar(s, i, Utf32Char("abc"[i]));
	ASSERT_EQ(s->_kind, STRINGKIND::UTF32);
	EXPECT_EQ(stringInterfaceTable.Compact(s), nullptr);
	EXPECT_EQ(s->_kind, STRINGKIND::LATIN1);
	EXPECT_EQ(s->_capacity, 3);
	EXPECT_EQ(s->_text, s->_inline);
	EXPECT_EQ(Chars(s), U"abc");
	Release(s);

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
	_allocator.FailNextAllocations(2);
	EXPECT_EQ(stringInterfaceTable.Compact(s), nullptr);
	EXPECT_EQ(Chars(s), U"a text that lives on the heap for sure");
	Release(s);
}

TEST_F(StringInterface, AppendWidensByTheOtherStringsKind)
{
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
	for (int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(stringInterfaceTable.Append(s, s), s);
		expected += expected;
	}
	EXPECT_EQ(Chars(s), expected);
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
	String* s = Make(U"a\u0101");
	stringInterfaceTable.SetChar(s, 1, 'b');
	StringBlock block{};
	EXPECT_EQ(&stringInterfaceTable.GetBlock(block, s), &block);
	EXPECT_EQ(block._data, s->_text);
	EXPECT_EQ(block._count, 2);
	EXPECT_EQ(block._stride, 2);
	Release(s);
}

} // namespace
} // namespace tarvo::testing
