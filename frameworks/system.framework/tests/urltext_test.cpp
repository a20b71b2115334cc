/*
 * Checks which bytes get escaped and where the capacity limit falls.
 */
#include <gtest/gtest.h>

#include "tarvo/urltext.h"

namespace tarvo
{
namespace
{

TEST(UrlTextTest, EscapesControlsNonAsciiAndTheReservedMarks)
{
	struct Case
	{
		const char* text;
		const char* escaped;
	};
	// 0x7F passes unchanged, while the '%' of "%41" is escaped again, so escaping twice changes
	// the text.
	const Case cases[] = {{"x://h/a b", "x://h/a%20b"}, {"x://h/\xC3\xA4", "x://h/%C3%A4"}, {"x://h/a#b", "x://h/a%23b"},
		{"x://h/%41", "x://h/%2541"}, {"x://h/~\x7F", "x://h/~\x7F"}, {"a;b?c[d]", "a%3Bb%3Fc%5Bd%5D"}, {"\t\n\x01", "%09%0A%01"},
		{"\xF0\x9F\x98\x80", "%F0%9F%98%80"}, {"", ""}, {"!$&'()*+,/:=@", "!$&'()*+,/:=@"}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		char escaped[64];
		ASSERT_TRUE(EscapeUrlText(c.text, escaped, sizeof(escaped)));
		EXPECT_STREQ(escaped, c.escaped);
	}
}

TEST(UrlTextTest, ATextThatDoesNotFitIsRefused)
{
	// "abc" and "%20" each fill the four bytes with their NUL; "a " would become "a%20" and need
	// five.
	char escaped[4];
	EXPECT_TRUE(EscapeUrlText("abc", escaped, sizeof(escaped)));
	EXPECT_FALSE(EscapeUrlText("abcd", escaped, sizeof(escaped)));
	EXPECT_TRUE(EscapeUrlText(" ", escaped, sizeof(escaped)));
	EXPECT_FALSE(EscapeUrlText("a ", escaped, sizeof(escaped)));
}

} // namespace
} // namespace tarvo
