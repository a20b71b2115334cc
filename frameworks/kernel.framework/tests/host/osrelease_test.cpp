// PRETTY_NAME from os-release texts: quoting, escapes, and what counts as missing.
#include <gtest/gtest.h>

#include <string>

#include "sys_linux/osrelease.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo
{
namespace
{

TEST(OsReleaseTest, PrettyNameIsUnquotedAndUnescaped)
{
	struct ParseCase
	{
		std::string _text;
		const char* _name;
	};
	// A name needs one byte of the buffer for its terminating zero, so OS_NAME_CAPACITY characters
	// are one too many, and the same text less one character is the longest that fits.
	const std::string overlong(OS_NAME_CAPACITY, 'x');
	const std::string longest = overlong.substr(1);
	// A null name means that nothing may be found. The last PRETTY_NAME line decides even when it
	// is malformed: a good line followed by an unterminated one yields nothing, not the earlier
	// name. The case with the embedded zero gives its length, 19, because a string built from the
	// bare literal would end at that zero.
	const ParseCase cases[] = {
		{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
		{"PRETTY_NAME='Single $quoted'\n", "Single $quoted"},
		{"PRETTY_NAME=\"Esc \\\"aped\\\" \\$HOME \\\\\"", "Esc \"aped\" $HOME \\"},
		{"PRETTY_NAME=Plain\\ word", "Plain word"},
		{"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n", "Second"},
		{"# PRETTY_NAME=\"comment\"\n NAME=x\nPRETTY_NAME=\"Crlf\"\r\n", "Crlf"},
		{"PRETTY_NAME=\"Ubuntu \xC3\xA9t\xC3\xA9\"\n", "Ubuntu \xC3\xA9t\xC3\xA9"},
		{"PRETTY_NAME=\"" + longest + "\"", longest.c_str()},
		{"PRETTY_NAME=\"" + overlong + "\"", nullptr},
		{"PRETTY_NAME=\"unterminated\n", nullptr},
		{"PRETTY_NAME=\"trailing\" junk\n", nullptr},
		{"PRETTY_NAME=two words\n", nullptr},
		{"PRETTY_NAME=\"$(command)\"\n", nullptr},
		{"PRETTY_NAME=\"\"\n", nullptr},
		{"PRETTY_NAME=\"bad \xC0\xAF\"\n", nullptr},
		{"PRETTY_NAME=\"escape \x1b[31m\"\n", nullptr},
		{"PRETTY_NAME=\"escaped \\\x7f delete\"\n", nullptr},
		{"PRETTY_NAME=escaped\\\x7f\n", nullptr},
		{std::string("PRETTY_NAME=\"nul\0\"\n", 19), nullptr},
		{"PRETTY_NAME=\"Good\"\nPRETTY_NAME=\"bad\n", nullptr},
		{"NAME=\"Only name\"\n", nullptr},
	};
	for (const ParseCase& c : cases)
	{
		char name[OS_NAME_CAPACITY];
		const Bool found = ParseOsPrettyName(c._text.data(), Int(c._text.size()), name);
		if (c._name == nullptr)
		{
			EXPECT_FALSE(found) << c._text;
			// The buffer starts uninitialised, so this also proves that a failed parse writes an
			// empty string.
			EXPECT_STREQ(name, "") << c._text;
		}
		else
		{
			EXPECT_TRUE(found) << c._text;
			EXPECT_STREQ(name, c._name) << c._text;
		}
	}
}

TEST(OsReleaseTest, OnlyLinesEndingWithinTheFileLimitCount)
{
	const std::string line = "PRETTY_NAME=\"Far OS\"\n";
	// One comment line of `used` bytes.
	const auto filler = [](Int used) {
		// Needs used to be at least 1, as front and back of an empty string are undefined.
		std::string text(size_t(used), 'c');
		text.front() = '#';
		text.back() = '\n';
		return text;
	};
	struct FileCase
	{
		const char* _name;
		std::string _text;
		const char* _pretty;
	};
	// The line has 21 bytes. In the first case its newline is the last byte within the limit. In
	// the third it starts one byte later, so 20 bytes fit and only the newline is cut off, which
	// is enough to drop the line and give the fallback Linux.
	const FileCase cases[] = {
		{"ends at the limit", filler(OS_RELEASE_FILE_CAPACITY - Int(line.size())) + line + filler(100), "Far OS"},
		{"first line of a long file", line + filler(3 * OS_RELEASE_FILE_CAPACITY), "Far OS"},
		{"cut by the limit", filler(OS_RELEASE_FILE_CAPACITY - Int(line.size()) + 1) + line, "Linux"},
		{"beyond the limit", filler(OS_RELEASE_FILE_CAPACITY) + line, "Linux"},
	};
	for (const FileCase& c : cases)
	{
		testkit::TemporaryFolder root;
		// The reader takes the root folder as an argument and finds etc/os-release below it, so
		// the host's own file plays no part.
		root.Make("etc/os-release", c._text);
		char name[OS_NAME_CAPACITY];
		ReadOsPrettyName(root.Path().c_str(), name);
		EXPECT_STREQ(name, c._pretty) << c._name;
	}
}

} // namespace
} // namespace tarvo
