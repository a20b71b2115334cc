// The texts of Data, members, default type texts and arrays, made as Strings
// by the String implementation.
#include <cstdio>
#include <string>

#include "../../../core.framework/tests/datatypetestkit.h"
#include "strings/conversionfixture.h"
#include "tarvo/data.h"
#include "tarvo/genericbasearray.h"
#include "tarvo/stringfrontends.h"

namespace tarvo::testing
{
namespace
{

using datatypetest::MakeBareRecord;
using datatypetest::MakeTypedRecord;

// The tests ask Data, Member, the default type text and arrays for their texts, each of which
// arrives in a String pointer passed by reference. The fixture sets up two types: _int32 with its
// own ToString, which fails for one value, and _bare, which keeps the default text. Take reads a
// String, releases it and clears the pointer, so the same variable can serve the next call.
class DataTextTest : public ConversionFixture
{
protected:
	DataTextTest()
	{
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32", VALUEKIND::BOX_INLINE);
		// The one value without a text: its String cannot be made.
		_int32._operations.ToString = [](String*& out, const DataType*, const void* value, const FormatStatement* const*) -> String*& {
			// The byte 0x80 alone is not valid UTF-8, so no String can be made from it.
			const Int32 v = *static_cast<const Int32*>(value);
			if (v == NO_TEXT)
				return String::FromCText(out, "\x80");
			return String::FromCText(out, std::to_string(v).c_str());
		};
		MakeBareRecord(_bare, "tarvo.T", 24);
	}

	// The text of the String, which is released.
	static std::string Take(String*& s)
	{
		if (!s)
			return "<null>";
		std::string text;
		for (char32_t c : Chars(s))
			text += char(c);
		Release(s);
		// Cleared so that the next call starts from null and not from a released String.
		s = nullptr;
		return text;
	}

	// Builds the expected text: the id, then the address as 16 upper-case hexadecimal digits in
	// brackets.
	static std::string AddressText(const char* id, const void* value)
	{
		char text[64];
		snprintf(text, sizeof(text), "%s(0x%016llX)", id, static_cast<unsigned long long>(reinterpret_cast<UInt>(value)));
		return text;
	}

	// An ordinary number that no other test here uses as a value.
	static constexpr Int32 NO_TEXT = 404;
	DataType _int32, _bare;
};

TEST_F(DataTextTest, TextsComeBackAsStrings)
{
	String* out = nullptr;
	Data data;
	EXPECT_EQ(Take(data.ToString(out, nullptr)), "nulldata");
	const Int32 value = -12;
	ASSERT_EQ(data.Set(&_int32, &value), nullptr);
	EXPECT_EQ(Take(data.ToString(out, nullptr)), "-12");

	EXPECT_EQ(Take(Member{&_int32, Id("x")}.ToString(out, nullptr)), "tarvo.Int32 x");
	// With an empty id the blank after the type name is left out too.
	EXPECT_EQ(Take(Member{&_int32, Id()}.ToString(out, nullptr)), "tarvo.Int32");
	EXPECT_EQ(Take(Member{nullptr, Id()}.ToString(out, nullptr)), "null");

	// The default text: the type's id and the value's address in hexadecimal.
	const char bytes[24] = {};
	EXPECT_EQ(Take(_bare._operations.ToString(out, &_bare, bytes, nullptr)), AddressText("tarvo.T", bytes));
	EXPECT_EQ(Take(_bare._operations.ToString(out, nullptr, bytes, nullptr)), AddressText("nullptr", bytes));
}

using GenericBaseArrayTextTest = DataTextTest;

TEST_F(GenericBaseArrayTextTest, ArrayTextsAreBracedAndCommaSeparated)
{
	String* out = nullptr;
	GenericBaseArray generic;
	EXPECT_EQ(Take(generic.ToString(out, &_int32, nullptr)), "{}");
	// The inserted element has the type's default value, so the text shows 0.
	ASSERT_NE(generic.InsertDefault(&_int32, 0), nullptr);
	EXPECT_EQ(Take(generic.ToString(out, &_int32, nullptr)), "{0}");
	for (Int32 v : {5, -7})
		*static_cast<Int32*>(generic.InsertDefault(&_int32, generic.GetCount())) = v;
	EXPECT_EQ(Take(generic.ToString(out, &_int32, nullptr)), "{0,5,-7}");
	// The array does not keep its element type, so the type is passed again to clear it.
	generic.Reset(&_int32);

	BaseArray<Char> chars;
	EXPECT_EQ(Take(ArrayToString(out, chars, nullptr)), "{}");
	chars.Append('a');
	chars.Append('b');
	EXPECT_EQ(Take(ArrayToString(out, chars, nullptr)), "{a,b}");

	BaseArray<Utf32Char> wide;
	EXPECT_EQ(Take(ArrayToString(out, wide, nullptr)), "{}");
	wide.Append(Utf32Char(97));
	wide.Append(Utf32Char(0x1F600));
	// Char elements print as characters, Utf32Char elements as numbers: 0x1F600 is 128512.
	EXPECT_EQ(Take(ArrayToString(out, wide, nullptr)), "{97,128512}");
}

TEST_F(GenericBaseArrayTextTest, TextThatCannotBeCompletedIsNullNeverPartial)
{
	BaseArray<Char> chars;
	chars.Append('a');
	chars.Append('b');
	Int nulls = 0;
	// Each round lets one more allocation succeed before the failures start, so the failure point
	// moves through the whole call. The result must be null or the complete text.
	for (Int successes = 0; successes < 40; ++successes)
	{
		String* out = nullptr;
		_allocator.FailAllocationsAfter(successes);
		ArrayToString(out, chars, nullptr);
		_allocator.StopFailing();
		if (!out)
			++nulls;
		else
			EXPECT_EQ(Take(out), "{a,b}") << successes;
	}
	// Shows that at least one round really failed; otherwise the loop would prove nothing.
	EXPECT_GT(nulls, 0);

	GenericBaseArray generic;
	for (Int32 v : {1, NO_TEXT, 3})
		*static_cast<Int32*>(generic.InsertDefault(&_int32, generic.GetCount())) = v;
	String* out = nullptr;
	// Both commas stay, so the positions of the other elements remain readable.
	EXPECT_EQ(Take(generic.ToString(out, &_int32, nullptr)), "{1,,3}") << "an element without a text adds nothing";
	generic.Reset(&_int32);
}

} // namespace
} // namespace tarvo::testing
