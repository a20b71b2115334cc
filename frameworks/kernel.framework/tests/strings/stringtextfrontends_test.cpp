// The search, trim, CString and parameter front ends and the debug output of Strings.
#include "tarvo/debugoutput.h"
#include "tarvo/id.h"
#include "tarvo/stringoutput.h"
#include "tarvo/stringtextfrontends.h"
#include "tarvo/system.h"
#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

using StringTextFrontEnds = TextFixture;

// Checks the thin calls on String and CString that forward to the text functions, by comparing
// results with literal texts and positions. The tests make their Strings by hand, call one front
// end and release what they made, except for boxes and the Strings inside them, which they hand
// on. Null, unencodable and missing input is part of most tests, because each front end answers it
// in its own way.
TEST_F(StringTextFrontEnds, SearchesGiveAFoundFlagAndThePosition)
{
	String* text = Make(U"abcb");
	String* b = Make(U"b");
	String* x = Make(U"x");
	// Starts at a value that no search here gives, so the -1 after the miss must have been written
	// by Find.
	Int position = 7;
	EXPECT_FALSE(String::Find(text, x, &position, 0));
	EXPECT_EQ(position, -1);
	EXPECT_TRUE(String::Find(text, b, &position, 2));
	EXPECT_EQ(position, 3);
	// With 3 as the start, the "b" at 3 itself is not reported; the last match before it is at 1.
	EXPECT_TRUE(String::FindLast(text, b, &position, 3));
	EXPECT_EQ(position, 1);
	EXPECT_TRUE(String::FindChar(text, 'c', nullptr, 0));
	EXPECT_TRUE(String::FindLastChar(text, 'a', &position, -1));
	EXPECT_EQ(position, 0);
	EXPECT_FALSE(String::Find(nullptr, b, &position, 0)) << "a null String is empty";
	// The case-insensitive search needs the case tables, so they are loaded first. "BC" then
	// matches "bc" at 1.
	LoadReducedTables();
	String* upper = Make(U"BC");
	EXPECT_TRUE(String::FindUpper(text, upper, &position, 0));
	EXPECT_EQ(position, 1);
	CString* bytes = MakeC("xAy");
	CString* y = MakeC("y");
	EXPECT_TRUE(CString::Find(bytes, y, &position, 0));
	EXPECT_EQ(position, 2);
	EXPECT_TRUE(CString::FindChar(bytes, 'A', &position, 0));
	EXPECT_EQ(position, 1);
	for (String* s : {text, b, x, upper})
		Release(s);
	ReleaseC(bytes);
	ReleaseC(y);
}

TEST_F(StringTextFrontEnds, TrimRunsBothEnds)
{
	String* s = Make(U"  a b \t");
	EXPECT_EQ(String::Trim(s), nullptr);
	EXPECT_EQ(Chars(s), U"a b");
	CString* c = MakeC("\n x ");
	EXPECT_EQ(CString::Trim(c), nullptr);
	EXPECT_EQ(Bytes(c), "x");
	Release(s);
	ReleaseC(c);
}

TEST_F(StringTextFrontEnds, ToCStringEncodes)
{
	String* s = Make(U"\u00e9");
	CString* out = nullptr;
	String::ToCString(out, s, GetUtf8Encoder());
	EXPECT_EQ(Bytes(out), "\xC3\xA9");
	// The stored count includes the terminator: two bytes for the character and one more, and so 1
	// for an empty text.
	EXPECT_EQ(out->_storedCount, 3);
	// A lone surrogate has no UTF-8 form, so the encoder must fail.
	String* bad = Make({char32_t(0xD800)});
	String::ToCString(out, bad, GetUtf8Encoder());
	EXPECT_EQ(Bytes(out), "") << "an encoding failure gives an empty CString";
	EXPECT_EQ(out->_storedCount, 1);
	String::ToCString(out, nullptr, GetUtf8Encoder());
	EXPECT_EQ(Bytes(out), "");
	ReleaseC(out);
	Release(s);
	Release(bad);
}

TEST_F(StringTextFrontEnds, BoxedStringsBecomeCStrings)
{
	auto* box = static_cast<StringBox*>(systemMethodTable.Alloc(Int(sizeof(StringBox)), TARVO_SOURCE_LOCATION));
	box->_string = Make(U"caf\u00e9");
	CString* out = nullptr;
	TakeBoxedStringAsCString(out, box);
	EXPECT_EQ(Bytes(out), "caf\xC3\xA9");
	// A null box gives a null CString, whereas ToCString turns a null String into an empty one.
	TakeBoxedStringAsCString(out, nullptr);
	EXPECT_EQ(out, nullptr);
}

// Flag 1 turns the pointer's "*" into "&" and flag 2 into "&&". The direction is added after that,
// so 0x11 on "Int*" gives "Int&[in,out]".
TEST_F(StringTextFrontEnds, ParameterTexts)
{
	const Id pointer("Int*");
	const Id plain("Int");
	const int type = 0;
	const struct
	{
		const Id* _id;
		Int32 _flags;
		const char32_t* _text;
	} cases[] = {{&pointer, 1, U"Int&"}, {&pointer, 2, U"Int&&"}, {&plain, 0x14, U"Int[in]"}, {&plain, 0x18, U"Int[out]"},
		{&plain, 0x10, U"Int[in,out]"}, {&pointer, 0x18, U"Int*[out]"}, {&pointer, 0x11, U"Int&[in,out]"}, {&plain, 0, U"Int"}};
	for (const auto& c : cases)
	{
		String* out = nullptr;
		ParameterToString(out, {&type, c._id, c._flags}, nullptr);
		EXPECT_EQ(Chars(out), c._text) << c._flags;
		Release(out);
	}
	// Without a type the text is "nullptr", whatever the id and flags say.
	String* out = nullptr;
	ParameterToString(out, {nullptr, &plain, 1}, nullptr);
	EXPECT_EQ(Chars(out), U"nullptr");
	Release(out);
}

TEST_F(StringTextFrontEnds, DebugOutputOfStrings)
{
	String* s = Make(U"caf\u00e9 \U0001F600");
	EXPECT_EQ(Capture([&] { DebugOutputString(OUTPUT_CRITICAL, s, 1, "x.cpp"); }), "CRITICAL: caf\xC3\xA9 \xF0\x9F\x98\x80\n");
	// One above the last Unicode code point, so it cannot be encoded and nothing is printed.
	String* bad = Make({char32_t(0x110000)});
	EXPECT_EQ(Capture([&] { DebugOutputString(OUTPUT_CRITICAL, bad, 1, "x.cpp"); }), "");
	const std::u32string longText(3000, U'\u00e9');
	String* longer = Make(longText);
	// "CRITICAL: " takes 10 bytes, the 3000 characters take two each, and the line end one: 6011,
	// so long texts are not cut.
	EXPECT_EQ(Capture([&] { DebugOutputString(OUTPUT_CRITICAL, longer, 1, "x.cpp"); }).size(), 10 + 6000 + 1u);
	auto* box = static_cast<StringBox*>(systemMethodTable.Alloc(Int(sizeof(StringBox)), TARVO_SOURCE_LOCATION));
	// The box now holds this String, which is why it is missing from the releases below.
	box->_string = s;
	EXPECT_EQ(Capture([&] { DebugOutputBoxedString(OUTPUT_CRITICAL, box, 1, "x.cpp"); }), "CRITICAL: caf\xC3\xA9 \xF0\x9F\x98\x80\n");
	EXPECT_EQ(Capture([&] { DebugOutputBoxedString(OUTPUT_CRITICAL, nullptr, 7, "dir/y.cpp"); }), "CRITICAL: Console output failed [y.cpp(7)]\n");
	Release(bad);
	Release(longer);
}

} // namespace
} // namespace tarvo::testing
