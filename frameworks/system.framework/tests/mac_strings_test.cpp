/*
 * Checks the conversion between String objects and allocated UTF-8 platform text in both
 * directions, including text with no valid encoding and failed allocations. The tests release the
 * strings they make, and TextOf frees the converted text after copying it. Failure cases run the
 * conversion inside Capture and compare the collected output with the expected stop message.
 */
#include <gtest/gtest.h>

#include <string>

#include "strings/stringfixture.h"
#include "tarvo/mac_strings.h"

namespace tarvo
{
namespace
{

class MacStringsTest : public testing::StringFixture
{
protected:
	// Copies the text before freeing it, so callers own nothing. A null result is recorded as a
	// failure and read as "", since std::string cannot be built from null.
	static std::string TextOf(const String* s)
	{
		char* text = ConvertStringToCFString(s);
		EXPECT_NE(text, nullptr);
		std::string copy = text ? text : "";
		FreePlatformText(text);
		return copy;
	}
};

TEST_F(MacStringsTest, PlatformTextBecomesAStringAndBack)
{
	struct Case
	{
		const char* text;
		std::u32string chars;
	};
	const Case cases[] = {{"", U""}, {"abc", U"abc"}, {"a\xC3\xA4", U"a\u00E4"}, {"\xE2\x82\xAC x", U"\u20AC x"},
		{"\xF0\x9F\x98\x80", U"\U0001F600"}, {"/Users/Demo Folder", U"/Users/Demo Folder"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		String* s = ConvertNSStringToString(c.text);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(Chars(s), c.chars);
		EXPECT_EQ(TextOf(s), c.text);
		Release(s);
	}
}

TEST_F(MacStringsTest, NullOrUndecodableTextGivesTheSharedEmptyString)
{
	// 0xC3 opens a two-byte sequence that never continues, and 0xFF occurs nowhere in UTF-8.
	for (const char* text : {static_cast<const char*>(nullptr), "\xC3", "a\xFF"})
	{
		String* s = ConvertNSStringToString(text);
		EXPECT_EQ(s, stringInterfaceBinding._defaultObject);
		Release(s);
	}
}

TEST_F(MacStringsTest, ANullOrEmptyStringGivesAnEmptyTextNotAFailure)
{
	EXPECT_EQ(TextOf(nullptr), "");
	String* empty = Make(U"");
	EXPECT_EQ(TextOf(empty), "");
	Release(empty);
}

TEST_F(MacStringsTest, ALongStringConvertsCompletely)
{
	// Needs 1500 * 2 + 4 + 3 = 3007 bytes, about twice the character count, so a result sized by
	// characters would be cut.
	std::u32string chars(1500, U'\u00E9');
	chars += U"\U0001F600end";
	String* s = Make(chars);
	std::string expected;
	for (int i = 0; i < 1500; ++i)
		expected += "\xC3\xA9";
	expected += "\xF0\x9F\x98\x80" "end";
	EXPECT_EQ(TextOf(s), expected);
	Release(s);
}

TEST_F(MacStringsTest, AStringWithoutUtf8FormStopsAsInvalidEncoding)
{
	// A lone high surrogate, a lone low surrogate and a value just past U+10FFFF have no UTF-8
	// form.
	for (const std::u32string& chars : {std::u32string(U"a") + char32_t(0xD800), std::u32string(1, char32_t(0xDFFF)) + U"b",
			 std::u32string(1, char32_t(0x110000))})
	{
		String* s = Make(chars);
		// The non-null start value shows that the null seen later came from the call.
		char* text = reinterpret_cast<char*>(1);
		const std::string output = Capture([&] { text = ConvertStringToCFString(s); });
		EXPECT_EQ(text, nullptr);
		EXPECT_TRUE(IsStop(output, "Stop: String conversion failed: Check for invalid encoding.")) << output;
		Release(s);
	}
}

TEST_F(MacStringsTest, NoMemoryForTheBytesStopsAsNotEnoughMemory)
{
	String* s = Make(U"some text");
	char* text = reinterpret_cast<char*>(1);
	// Fails the first block the conversion takes.
	_allocator.FailNextAllocations(1);
	std::string output = Capture([&] { text = ConvertStringToCFString(s); });
	EXPECT_EQ(text, nullptr);
	EXPECT_TRUE(IsStop(output, "Stop: String conversion failed: Not enough memory.")) << output;
	// The copy handed out is the second block taken.
	_allocator.FailAllocationsAfter(1);
	output = Capture([&] { text = ConvertStringToCFString(s); });
	_allocator.StopFailing();
	EXPECT_EQ(text, nullptr);
	EXPECT_TRUE(IsStop(output, "Stop: String conversion failed: Not enough memory.")) << output;
	Release(s);
}

TEST_F(MacStringsTest, ANullStringWithoutTheSharedEmptyStringStops)
{
	// The binding is shared by the whole process, so it is put back before the checks run.
	void* saved = stringInterfaceBinding._defaultObject;
	stringInterfaceBinding._defaultObject = nullptr;
	char* text = reinterpret_cast<char*>(1);
	const std::string output = Capture([&] { text = ConvertStringToCFString(nullptr); });
	stringInterfaceBinding._defaultObject = saved;
	EXPECT_EQ(text, nullptr);
	EXPECT_TRUE(IsStop(output, "Stop: String conversion failed: Not enough memory.")) << output;
}

} // namespace
} // namespace tarvo
