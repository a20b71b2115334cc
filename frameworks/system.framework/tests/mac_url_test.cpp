/*
 * Checks the conversion between Url objects and platform text in both directions. File Urls become
 * plain paths, other schemes become escaped text, and a Url with no system path carries an error
 * in the Result. The tests release the Url and free the text themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarvo/mac_url.h"
#include "io/urlfixture.h"

namespace tarvo
{
namespace
{

class MacUrlTest : public testing::UrlFixture
{
protected:
	// The platform text of the Url made from text; "<error>" on failure.
	static std::string PlatformText(const std::string& text)
	{
		UrlObject* url = MakeUrl(text);
		const Result<char*> converted = ConvertUrlToNSURL(url);
		// The Url goes before the text is read, so the text must not depend on it.
		ReleaseUrl(url);
		const std::string result = converted._error ? "<error>" : converted._value;
		FreePlatformText(converted._value);
		return result;
	}
};

TEST_F(MacUrlTest, OtherSchemesAreEscapedFileUrlsGiveTheirPath)
{
	const struct
	{
		const char* url;
		// "%41" becomes "%2541" because an existing escape is not recognised; a path keeps its
		// spaces, '%' and UTF-8 bytes.
		const char* text;
	} cases[] = {{"x://h/a b", "x://h/a%20b"}, {"x://h/\xC3\xA4", "x://h/%C3%A4"}, {"x://h/a#b", "x://h/a%23b"}, {"x://h/%41", "x://h/%2541"},
		{"x://h/~\x7F", "x://h/~\x7F"}, {"x://h/a;b[c]", "x://h/a%3Bb%5Bc%5D"}, {"/tmp/a b/\xC3\xA4%", "/tmp/a b/\xC3\xA4%"},
		{"file:///", "/"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.url);
		EXPECT_EQ(PlatformText(c.url), c.text);
	}
}

TEST_F(MacUrlTest, AUrlWithoutSystemPathGivesTheUrlLayersError)
{
	// The bracketed Url names something inside another file, which no plain path can express.
	UrlObject* url = MakeUrl("file://[file:///x.zip]/in");
	Result<char*> converted = ConvertUrlToNSURL(url);
	EXPECT_EQ(KindOf(converted._error), "Io");
	FreePlatformText(converted._value);
	converted = ConvertUrlToNSURLResult(url);
	EXPECT_EQ(KindOf(converted._error), "Io");
	EXPECT_EQ(converted._value, nullptr);
	ReleaseUrl(url);
}

TEST_F(MacUrlTest, PlatformTextBecomesAUrl)
{
	const struct
	{
		const char* text;
		const char* printed;
	} cases[] = {{"/x/y", "file:///x/y"}, {"file:///a/b", "file:///a/b"}, {"x://h/p", "x://h/p"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		const Result<UrlObject*> url = ConvertCFURLToUrl(c.text);
		EXPECT_EQ(url._error, nullptr);
		EXPECT_EQ(TextOf(url._value), c.printed);
		ReleaseUrl(url._value);
	}
	// Empty and null text are reported as an error, not as an empty Url.
	for (const char* empty : {"", static_cast<const char*>(nullptr)})
	{
		const Result<UrlObject*> url = ConvertCFURLToUrl(empty);
		EXPECT_EQ(KindOf(url._error), "OutOfMemory");
		EXPECT_EQ(url._value, nullptr);
	}
}

} // namespace
} // namespace tarvo
