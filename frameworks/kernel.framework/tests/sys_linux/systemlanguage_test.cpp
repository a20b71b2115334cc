/*
 * Sets the four locale variables to fixed combinations and checks the language tag made from them.
 * The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first usable value decides.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarvo/testkit/environmentscope.h"
#include "sys_linux/systemlanguage.h"

namespace tarvo
{
namespace
{

// The Setup chooser has its own copy of this rule; its test
// (setup/tests/preferredlanguage_test.cpp) repeats these cases.
TEST(SystemLanguageTest, FirstSetLocaleVariableGivesTheTag)
{
	// A null variable is unset, while "" is set but empty; both pass the choice on to the next
	// variable.
	struct Case
	{
		const char* language;
		const char* lcAll;
		const char* lcMessages;
		const char* lang;
		const char* expected;
	};
	// One character too many, since the terminator needs a place as well.
	const std::string overlong(LANGUAGE_CAPACITY, 'e');
	// Of a LANGUAGE list just the first entry counts, so ":de" is skipped as empty. The region is
	// kept for en_GB but dropped for de_CH. "C" is a valid value meaning no language: in LANGUAGE
	// it ends the search although LANG holds de_DE.
	const Case cases[] = {
		{"fr:de", nullptr, nullptr, "en_US.UTF-8", "fr"},
		{nullptr, nullptr, nullptr, "de_CH.UTF-8", "de"},
		{nullptr, nullptr, nullptr, "es_419", "es"},
		{nullptr, nullptr, nullptr, "fr_CA", "fr"},
		{nullptr, nullptr, nullptr, "en_GB.UTF-8", "en-gb"},
		{nullptr, nullptr, nullptr, "pt_BR", "pt-br"},
		{nullptr, nullptr, nullptr, "DE", "de"},
		{nullptr, nullptr, nullptr, "de", "de"},
		{nullptr, nullptr, nullptr, "C", ""},
		{nullptr, nullptr, nullptr, "POSIX", ""},
		{nullptr, nullptr, nullptr, "C.UTF-8", ""},
		{nullptr, nullptr, nullptr, nullptr, ""},
		{nullptr, nullptr, nullptr, "ca_ES@valencia", "ca-es"},
		{nullptr, nullptr, nullptr, "sr_RS.UTF-8@latin", "sr-rs"},
		{nullptr, "it_IT", "ja_JP", "de_DE", "it-it"},
		{nullptr, nullptr, "ja_JP", "de_DE", "ja-jp"},
		{"", "", "", "nl_NL", "nl-nl"},
		{":de", nullptr, nullptr, "nl_NL", "nl-nl"},
		{"en_GB:fr", nullptr, nullptr, nullptr, "en-gb"},
		{"fr-ca", nullptr, nullptr, nullptr, "fr"},
		{"dex", nullptr, nullptr, nullptr, "dex"},
		// Malformed and overlong values count as unset.
		{"../../etc", "de_DE\n", overlong.c_str(), "pt_PT", "pt-pt"},
		{"C", nullptr, nullptr, "de_DE", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") + " " + (c.lang ? c.lang : "-"));
		// A new scope each round keeps the variables of one case out of the next.
		testkit::EnvironmentScope environment;
		environment.Set("LANGUAGE", c.language);
		environment.Set("LC_ALL", c.lcAll);
		environment.Set("LC_MESSAGES", c.lcMessages);
		environment.Set("LANG", c.lang);
		char language[LANGUAGE_CAPACITY];
		FindSystemLanguage(language);
		EXPECT_STREQ(language, c.expected);
	}
}

} // namespace
} // namespace tarvo
