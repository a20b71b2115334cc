/*
 * Sets the four locale variables case by case and checks which language tag FindPreferredLanguage
 * makes of them, or that it finds none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sys_linux/preferredlanguage.h"
#include "tarvo/testkit/environmentscope.h"

namespace setup::testing
{
namespace
{

// The same cases as the host's system language test
// (frameworks/kernel.framework/tests/sys_linux/systemlanguage_test.cpp), plus
// the chooser's own: the chooser shares no code with the host.
TEST(PreferredLanguageTest, FirstUsableLocaleVariableGivesTheTag)
{
	struct Case
	{
		const char* language;
		const char* lcAll;
		const char* lcMessages;
		const char* lang;
		std::optional<std::u16string> expected;
	};
	// 255 characters are the longest value accepted; one more makes the variable unusable, so the
	// next one is tried.
	const std::string overlong(256, 'e');
	const std::string longest(255, 'e');
	// The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. Empty or malformed values are passed over,
	// but "C" ends the search with no language even when LANG names one. Of a LANGUAGE list the
	// first entry counts, so ":de" starts with an empty one and falls through to LANG. Encoding
	// and modifier are dropped. The region stays in tags such as en-gb and pt-br but goes for
	// German, French and Spanish: de_CH gives de.
	const Case cases[] = {
		{"fr:de", nullptr, nullptr, "en_US.UTF-8", u"fr"},
		{nullptr, nullptr, nullptr, "de_CH.UTF-8", u"de"},
		{nullptr, nullptr, nullptr, "es_419", u"es"},
		{nullptr, nullptr, nullptr, "fr_CA", u"fr"},
		{nullptr, nullptr, nullptr, "en_GB.UTF-8", u"en-gb"},
		{nullptr, nullptr, nullptr, "en_US.UTF-8", u"en-us"},
		{nullptr, nullptr, nullptr, "pt_BR.UTF-8", u"pt-br"},
		{nullptr, nullptr, nullptr, "DE", u"de"},
		{"pl", nullptr, nullptr, nullptr, u"pl"},
		{nullptr, nullptr, nullptr, "pl_PL", u"pl-pl"},
		{nullptr, nullptr, nullptr, "C", std::nullopt},
		{nullptr, nullptr, nullptr, "POSIX", std::nullopt},
		{nullptr, nullptr, nullptr, "C.UTF-8", std::nullopt},
		{nullptr, nullptr, nullptr, nullptr, std::nullopt},
		{nullptr, nullptr, nullptr, "ca_ES@valencia", u"ca-es"},
		{nullptr, nullptr, nullptr, "sr_RS.UTF-8@latin", u"sr-rs"},
		{nullptr, "it_IT", "ja_JP", "de_DE", u"it-it"},
		{nullptr, nullptr, "ja_JP", "de_DE", u"ja-jp"},
		{"", "", "", "nl_NL", u"nl-nl"},
		{":de", nullptr, nullptr, "nl_NL", u"nl-nl"},
		{"en_GB:fr", nullptr, nullptr, nullptr, u"en-gb"},
		{"fr-ca", nullptr, nullptr, nullptr, u"fr"},
		{"dex", nullptr, nullptr, nullptr, u"dex"},
		{"../../etc", "de_DE\n", overlong.c_str(), "pt_PT", u"pt-pt"},
		{nullptr, nullptr, nullptr, longest.c_str(), std::u16string(255, u'e')},
		{"C", nullptr, nullptr, "de_DE", std::nullopt},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") + " " + (c.lang ? c.lang : "-"));
		tarvo::testkit::EnvironmentScope environment;
		// All four variables are passed on every round, null included, so that neither the
		// caller's environment nor the previous case decides the result.
		environment.Set("LANGUAGE", c.language);
		environment.Set("LC_ALL", c.lcAll);
		environment.Set("LC_MESSAGES", c.lcMessages);
		environment.Set("LANG", c.lang);
		EXPECT_EQ(FindPreferredLanguage(), c.expected);
	}
}

} // namespace
} // namespace setup::testing
