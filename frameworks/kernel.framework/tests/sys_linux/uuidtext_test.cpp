/*
 * Checks that sixteen bytes are written in order as grouped upper-case text, and that generated
 * identifiers have the random UUID form and do not repeat.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "sys_linux/uuidtext.h"

namespace tarvo
{
namespace
{

TEST(UuidTextTest, BytesInOrderAsUpperCaseGroups)
{
	const UInt8 bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
	char text[UUID_TEXT_CAPACITY];
	FormatUuidText(bytes, text);
	EXPECT_STREQ(text, "01234567-89AB-CDEF-FEDC-BA9876543210");
}

TEST(UuidTextTest, NewIdentifiersAreRandomVersionFourAndDiffer)
{
	// The third group starts with the version digit 4. The fourth starts with 8, 9, A or B,
	// because the variant fixes its top two bits to 10.
	const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
	std::set<std::string> seen;
	for (int i = 0; i < 100; ++i)
	{
		UInt8 bytes[16];
		ASSERT_TRUE(GenerateRandomUuid(bytes));
		char text[UUID_TEXT_CAPACITY];
		FormatUuidText(bytes, text);
		EXPECT_TRUE(std::regex_match(text, form)) << text;
		seen.insert(text);
	}
	EXPECT_EQ(seen.size(), 100u);
}

} // namespace
} // namespace tarvo
