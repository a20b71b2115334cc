/*
 * Checks that FormatToBuffer returns the number of characters actually written, without the
 * terminator, and ends the text within the given size. That differs from vsnprintf, which returns
 * the length the whole text would need.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "tarvo/formattobuffer.h"

namespace tarvo
{
namespace
{

TEST(FormatToBufferTest, FittingTextIsWrittenWhole)
{
	char buffer[16];
	EXPECT_EQ(FormatToBuffer(buffer, sizeof(buffer), "%s-%d", "ab", 42), 5);
	EXPECT_STREQ(buffer, "ab-42");
}

TEST(FormatToBufferTest, TextOfExactlySizeMinusOneFits)
{
	char buffer[8];
	// Seven characters and the terminator fill the eight bytes exactly.
	EXPECT_EQ(FormatToBuffer(buffer, sizeof(buffer), "%s", "0123456"), 7);
	EXPECT_STREQ(buffer, "0123456");
}

TEST(FormatToBufferTest, LongTextIsCutAndTerminated)
{
	char buffer[8];
	// The filler proves that the terminator at index 7 was written and not there before.
	memset(buffer, 'x', sizeof(buffer));
	EXPECT_EQ(FormatToBuffer(buffer, 8, "%s", "0123456789"), 7);
	EXPECT_STREQ(buffer, "0123456");
}

TEST(FormatToBufferTest, SizeBelowOneWritesNothing)
{
	char buffer[4] = {'a', 'b', 'c', 0};
	EXPECT_EQ(FormatToBuffer(buffer, 0, "%s", "zz"), 0);
	// A negative size must be caught while still signed; as an unsigned size it would be huge.
	EXPECT_EQ(FormatToBuffer(buffer, -5, "%s", "zz"), 0);
	EXPECT_STREQ(buffer, "abc");
}

TEST(FormatToBufferTest, SizeOneGivesTheEmptyText)
{
	char buffer[2] = {'a', 'b'};
	EXPECT_EQ(FormatToBuffer(buffer, 1, "%s", "zz"), 0);
	EXPECT_EQ(buffer[0], 0);
	// The byte behind the given size stays untouched.
	EXPECT_EQ(buffer[1], 'b');
}

// A wide character that the C locale cannot encode makes vsnprintf fail; the
// count must not claim bytes that were never written.
TEST(FormatToBufferTest, EncodingErrorGivesTheEmptyText)
{
	setlocale(LC_ALL, "C");
	const wchar_t text[] = {wchar_t(0x20ac), 0};
	char buffer[16];
	memset(buffer, 'x', sizeof(buffer));
	EXPECT_EQ(FormatToBuffer(buffer, sizeof(buffer), "%ls", text), 0);
	EXPECT_STREQ(buffer, "");
}

} // namespace
} // namespace tarvo
