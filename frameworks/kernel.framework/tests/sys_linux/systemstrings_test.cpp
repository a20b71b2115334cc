/*
 * Checks the wrappers that return the system language and new UUIDs as String objects. The caller
 * releases each string it gets; the fixture supplies the strings and an allocator that can be made
 * to fail.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "strings/stringfixture.h"
#include "sys_linux/systemlanguage.h"
#include "sys_linux/uuidtext.h"
#include "tarvo/testkit/environmentscope.h"

namespace tarvo
{
namespace
{

class SystemStringsTest : public testing::StringFixture
{
protected:
	// Narrows each character to one byte, which is right only for ASCII such as language tags and
	// UUIDs.
	static std::string Utf8(const String* s)
	{
		std::string text;
		for (char32_t c : Chars(s))
			text += char(c);
		return text;
	}
};

TEST_F(SystemStringsTest, TheLanguageComesAsAString)
{
	const struct
	{
		const char* lang;
		const char* expected;
	} cases[] = {{"en_GB.UTF-8", "en-gb"}, {"de_CH.UTF-8", "de"}, {"de_AT.UTF-8", "de"}, {"pt_BR", "pt-br"}, {"C", ""}, {nullptr, ""}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.lang ? c.lang : "-");
		testkit::EnvironmentScope environment;
		// These three rank before LANG, so a value from the real environment would hide the case.
		for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
			environment.Set(name, nullptr);
		environment.Set("LANG", c.lang);
		String* language = GetSystemLanguage();
		ASSERT_NE(language, nullptr);
		EXPECT_EQ(Utf8(language), c.expected);
		Release(language);
	}
}

TEST_F(SystemStringsTest, UuidStringsAreNewUpperCaseIdentifiers)
{
	// The fixed 4 is the version of a random UUID, and 8, 9, A or B its variant.
	const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
	String* first = nullptr;
	// One variable starts null and one with a text, to show that an existing value is replaced.
	String* second = Make(U"replaced");
	ASSERT_NE(CreateUuidString(first), nullptr);
	ASSERT_NE(CreateUuidString(second), nullptr);
	EXPECT_TRUE(std::regex_match(Utf8(first), form)) << Utf8(first);
	EXPECT_TRUE(std::regex_match(Utf8(second), form)) << Utf8(second);
	EXPECT_NE(Utf8(first), Utf8(second));
	Release(first);
	Release(second);
}

TEST_F(SystemStringsTest, NoMemoryForTheUuidStringGivesNull)
{
	String* text = nullptr;
	// Makes the next allocation fail, which must come back as null.
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(CreateUuidString(text), nullptr);
}

} // namespace
} // namespace tarvo
