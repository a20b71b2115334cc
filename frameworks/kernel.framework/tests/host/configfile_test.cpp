/*
 * Checks how configuration text becomes database entries, first through ParseConfigText on strings
 * and fixtures, then through ReadConfigFile on a real file. The parameterised test flattens the
 * database with Entries() and compares the whole list at once, so a wrong order, a dropped value
 * and a surplus entry all show. The later tests write the file through the fixture, then stretch
 * it with truncate or swap the open hook to reach the size limit and the read failure.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/configtestsupport.h"
#include "implementation/host/configsources.h"
#include "implementation/host/configplatform.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::testing
{
namespace
{

using testkit::StdoutCapture;

std::string ReadFixture(const char* name)
{
	// Binary mode keeps carriage returns as they are. A fixture that cannot be opened gives an
	// empty string, so the test fails on its entries and not here.
	std::ifstream file(std::string(TARVO_CONFIG_FIXTURES) + "/" + name, std::ios::binary);
	std::stringstream text;
	text << file.rdbuf();
	return text.str();
}

// Each entry as "name=value", "name" without value, in creation order.
std::vector<std::string> Entries()
{
	std::vector<std::string> result;
	// Sorts a copy of the pointers, so the order of the database's own array stays as it was.
	std::vector<const ConfigEntry*> entries(configDatabase._entries, configDatabase._entries + configDatabase._count);
	std::sort(entries.begin(), entries.end(), [](const ConfigEntry* a, const ConfigEntry* b) { return a->_sequence < b->_sequence; });
	for (const ConfigEntry* entry : entries)
		result.push_back(entry->_value ? std::string(entry->_name) + "=" + entry->_value : std::string(entry->_name));
	return result;
}

struct FileCase
{
	const char* name;
	std::string text;
	std::vector<std::string> entries;
};

class ConfigFileParseTest : public ConfigTest, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(ConfigFileParseTest, LinesGiveEntries)
{
	const FileCase& c = GetParam();
	ASSERT_TRUE(ParseConfigText(configDatabase, c.text.data(), Int(c.text.size())));
	EXPECT_EQ(Entries(), c.entries);
	for (Int i = 0; i < configDatabase._count; ++i)
		EXPECT_EQ(configDatabase._entries[i]->_source, CONFIGSOURCE::CONFIGFILE);
}

// 7 + 4993 = 5000 characters. The parser keeps 4096 of them, which leaves 4096 - 7 = 4089 for the
// value.
const std::string LONG_LINE = "g_long=" + std::string(4993, 'v');

// QuoteStateEndsWithTheLine would read j=b//c if the open quote carried over to the second line.
// NulByteIsKept needs the explicit length 5 to get its NUL into the text; Entries() reads values
// as C strings and so shows just k=a.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigFileParseTest,
	::testing::Values(FileCase{"Fixture", ReadFixture("lines.txt"),
						  {"g_k1=My Value", "g_k2=bar", "g_k3", "g_k4", "g_k5=ab", "g_k6=x//y", "g_k7=/path/x"}},
		FileCase{"UnclosedBlockCommentDropsTheRest", ReadFixture("unclosedcomment.txt"), {"g_before=1", "g_k"}},
		FileCase{"SlashAsLastByteIsKept", ReadFixture("lastslash.txt"), {"g_slash=a/"}},
		FileCase{"LongLineKeeps4096", LONG_LINE + "\ng_next=1", {"g_long=" + std::string(4089, 'v'), "g_next=1"}},
		FileCase{"Empty", "", {}}, FileCase{"OnlyLineBreaks", "\r\n\n\r\r", {}}, FileCase{"OnlyBlanks", "  \t \n", {}},
		FileCase{"EqualsFirst", "=value\n  = x", {}}, FileCase{"BlanksAroundEquals", "k \t=\t v w", {"k=v"}},
		FileCase{"KeyThenWordWithoutEquals", "k v", {"k"}}, FileCase{"UnclosedQuote", "k=\"a b", {"k=a b"}},
		FileCase{"QuoteStateEndsWithTheLine", "k=\"a\nj=b//c", {"k=a", "j=b"}},
		FileCase{"EmptyQuotes", "k=\"\" x", {"k"}}, FileCase{"CommentInsideQuotesKept", "k=\"a/*b*/\"", {"k=a/*b*/"}},
		FileCase{"CommentJoinsKeyAndValue", "k/*x\ny*/=v", {"k=v"}}, FileCase{"LineComment", "// all\nk=1", {"k=1"}},
		FileCase{"CarriageReturnsEndLines", "a=1\rb=2\r\nc=3", {"a=1", "b=2", "c=3"}},
		FileCase{"NulByteIsKept", std::string("k=a\0b", 5), {"k=a"}}),
	[](const auto& info) { return std::string(info.param.name); });

class ConfigFileTest : public ConfigTest
{
};

TEST_F(ConfigFileTest, FileIsReadWholeThroughTheStartupFile)
{
	SetConfigFile(ReadFixture("lines.txt"));
	StdoutCapture capture;
	ASSERT_TRUE(ReadConfigFile(configDatabase));
	EXPECT_EQ(capture.Finish(), "");
	EXPECT_EQ(Lookup("g_k1"), "My Value");
	EXPECT_EQ(configDatabase._count, 7);
}

TEST_F(ConfigFileTest, EmptyFileAddsNothing)
{
	SetConfigFile("");
	ASSERT_TRUE(ReadConfigFile(configDatabase));
	EXPECT_EQ(configDatabase._count, 0);
}

TEST_F(ConfigFileTest, FileAbove16MiBFailsTheStepAndAddsNothing)
{
	SetConfigFile("g_k=1\n");
	// One byte above 16 * 1048576 = 16777216. The growth is NUL bytes after a valid first line, so
	// a missing g_k shows that no part of the file was taken.
	ASSERT_EQ(truncate(_configPath.c_str(), (off_t(16) << 20) + 1), 0);
	StdoutCapture capture;
	// The failed file step ends the scan, which is why g_cmd from the command line is missing too.
	EXPECT_FALSE(Scan({"g_cmd=1"}));
	EXPECT_EQ(MaskLocations(capture.Finish()), "CRITICAL: Configuration file scan failed [@]\n");
	EXPECT_EQ(Lookup("g_k"), "<none>");
	EXPECT_EQ(Lookup("g_cmd"), "<none>");
	EXPECT_EQ(configDatabase._count, 4) << "the defaults stay until the database is freed";
}

TEST_F(ConfigFileTest, FileOfExactly16MiBIsRead)
{
	SetConfigFile("g_k=1\n");
	ASSERT_EQ(truncate(_configPath.c_str(), off_t(16) << 20), 0);
	ASSERT_TRUE(ReadConfigFile(configDatabase));
	EXPECT_EQ(Lookup("g_k"), "1");
}

TEST_F(ConfigFileTest, UnreadableDescriptorFailsTheStep)
{
	// A directory opens but cannot be read.
	static const auto openDirectory = [](const char*) { return fopen("/", "rbe"); };
	// The unary plus turns the lambda, which captures nothing, into the plain function pointer the
	// hook holds.
	internal::openStartupFile = +openDirectory;
	EXPECT_FALSE(ReadConfigFile(configDatabase));
	EXPECT_EQ(configDatabase._count, 0);
}

} // namespace
} // namespace tarvo::testing
