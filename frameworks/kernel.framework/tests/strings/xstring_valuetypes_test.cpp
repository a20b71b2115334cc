// String and CString references as values: exact equality, natural order, hash and creation.
#include "implementation/strings/xstring_valuetypes.h"
#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

using StringValueTypes = TextFixture;

// The operations take the address of a reference, not the reference itself, so each call is given
// &file9 and the like. The same text is built at two character widths to show that equality and
// hash follow the characters and not their storage.
TEST_F(StringValueTypes, StringValuesCompareExactlyAndSortNaturally)
{
	LoadReducedTables();
	DataTypeOperations operations{};
	FillStringValueOperations(operations);
	String* file9 = Make(U"file9");
	String* file10 = MakeKind(U"file10", STRINGKIND::UCS2);
	String* file9Wide = MakeKind(U"file9", STRINGKIND::UTF32);
	EXPECT_TRUE(operations.IsEqual(nullptr, &file9, &file9Wide, 0));
	EXPECT_FALSE(operations.IsEqual(nullptr, &file9, &file10, 0));
	// Natural order reads the digits as numbers, 9 before 10. A plain character comparison would
	// meet '9' against '1' and give the opposite sign.
	EXPECT_EQ(operations.Compare(nullptr, &file9, &file10), -1);
	EXPECT_EQ(operations.GetHashCode(nullptr, &file9), operations.GetHashCode(nullptr, &file9Wide));
	String* text = nullptr;
	// A string's text is the string itself: ToString hands out file10 with one more reference, so
	// text has to be given back in addition to the Release at the end.
	operations.ToString(text, nullptr, &file10, nullptr);
	EXPECT_EQ(text, file10);
	EXPECT_EQ(CountOf(file10), 16u);
	operations.RemoveReference(nullptr, &text);
	operations.AddReference(nullptr, &file9);
	EXPECT_EQ(CountOf(file9), 16u);
	operations.RemoveReference(nullptr, &file9);
	EXPECT_EQ(operations.DescribeIO(nullptr, nullptr), nullptr);
	CreatedValue created = operations.Create(nullptr);
	ASSERT_EQ(created._error, nullptr);
	EXPECT_EQ(GetStringLength(static_cast<String*>(created._value)), 0);
	// One reference is added and one released here, whereas strings from Make are released without
	// adding one first.
	AddReference(static_cast<String*>(created._value));
	Release(static_cast<String*>(created._value));
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(operations.Create(nullptr)._error, _outOfMemory));
	for (String* s : {file9, file10, file9Wide})
		Release(s);
}

TEST_F(StringValueTypes, CStringValuesReadAsUtf8)
{
	DataTypeOperations operations{};
	FillCStringValueOperations(operations);
	CString* cafe = MakeC("caf\xC3\xA9");
	CString* other = MakeC("caf\xC3\xA9");
	EXPECT_TRUE(operations.IsEqual(nullptr, &cafe, &other, 0));
	// Both hashes have to agree although they are taken from different objects holding the same
	// bytes.
	EXPECT_EQ(operations.GetHashCode(nullptr, &cafe), cstringInterfaceTable.GetHashCode(other));
	String* text = nullptr;
	operations.ToString(text, nullptr, &cafe, nullptr);
	// The bytes C3 A9 decode to the one character U+00E9, so five bytes become four characters.
	EXPECT_EQ(Chars(text), U"caf\u00e9");
	Release(text);
	CreatedValue created = operations.Create(nullptr);
	ASSERT_EQ(created._error, nullptr);
	auto* made = static_cast<CString*>(created._value);
	AddReference(made);
	operations.RemoveReference(nullptr, &made);
	ReleaseC(cafe);
	ReleaseC(other);
}

} // namespace
} // namespace tarvo::testing
