/*
 * Checks how the configuration database replaces %{...} in its values, and how deep such
 * references may nest. The table cases add entries to an empty database, resolve it, and compare
 * text and state per key. The chain cases go through the full source scan with command-line
 * arguments instead, because the order in which entries are visited decides whether a long chain
 * resolves. Both rest on ConfigDatabaseScope, which empties the shared database before and after a
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/configtestsupport.h"
#include "implementation/host/configsources.h"
#include "sys_linux/crc32c.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::testing
{
namespace
{

using testkit::StdoutCapture;

struct Pair
{
	const char* key;
	const char* value;
};

struct Expected
{
	const char* key;
	const char* value;
	CONFIGSTATE state;
};

struct ResolveCase
{
	// Becomes the suffix of the test's name, so it must be unique in the table and hold just
	// letters, digits and underscores.
	const char* name;
	// Oldest first.
	std::vector<Pair> entries;
	// Keys looked up after resolution; an entry that is not listed here goes unchecked.
	std::vector<Expected> expected;
};

class ConfigResolveTest : public ConfigTest, public ::testing::WithParamInterface<ResolveCase>
{
};

constexpr CONFIGSTATE UNCHECKED = CONFIGSTATE::UNCHECKED;
constexpr CONFIGSTATE INVALID = CONFIGSTATE::INVALID;

TEST_P(ConfigResolveTest, ValuesAfterResolution)
{
	const ResolveCase& c = GetParam();
	for (const Pair& pair : c.entries)
	{
		// Adding a key again makes a second entry instead of overwriting the first, which gives
		// %{inherit} an older value to take.
		ConfigEntry* entry = AddConfigEntry(configDatabase, pair.key, -1);
		ASSERT_NE(entry, nullptr);
		ASSERT_TRUE(SetConfigEntryValue(*entry, pair.value, -1));
	}
	ASSERT_TRUE(ResolveConfigDatabase(configDatabase));
	for (const Expected& expected : c.expected)
	{
		// Where a key has several entries this finds the newest, so the inherit cases see the
		// merged text.
		const ConfigEntry* entry = FindConfigEntry(configDatabase, expected.key);
		ASSERT_NE(entry, nullptr) << expected.key;
		EXPECT_STREQ(GetConfigValue(*entry), expected.value) << expected.key;
		EXPECT_EQ(entry->_state, expected.state) << expected.key;
	}
}

// An inherit without an older value takes one separator with it: "a;%{inherit};b" gives "a;b", and
// in "%{INHERIT} \t; y" the blanks up to the semicolon go too, leaving " y". A failed reference
// leaves the whole value untouched: "a%{nokey}b%{y}" keeps even %{y}, though y has a value, and
// becomes INVALID. An unclosed "%{" or a percent sign without a brace is plain text and stays
// UNCHECKED.
INSTANTIATE_TEST_SUITE_P(Table, ConfigResolveTest,
	::testing::Values(ResolveCase{"InheritOverOlder", {{"x", "a"}, {"x", "%{inherit};x"}}, {{"x", "a;x", UNCHECKED}}},
		ResolveCase{"InheritLeadingWithoutOlder", {{"x", "%{inherit};x"}}, {{"x", "x", UNCHECKED}}},
		ResolveCase{"InheritTrailingWithoutOlder", {{"x", "x;%{inherit}"}}, {{"x", "x", UNCHECKED}}},
		ResolveCase{"InheritAloneWithoutOlder", {{"x", "%{inherit}"}}, {{"x", "", UNCHECKED}}},
		ResolveCase{"InheritBlanksThenSeparator", {{"x", "%{INHERIT} \t; y"}}, {{"x", " y", UNCHECKED}}},
		ResolveCase{"InheritInTheMiddle", {{"x", "a;%{inherit};b"}}, {{"x", "a;b", UNCHECKED}}},
		ResolveCase{"InheritThroughThreeSources", {{"x", "a"}, {"x", "%{inherit};b"}, {"x", "%{inherit};c"}}, {{"x", "a;b;c", UNCHECKED}}},
		ResolveCase{"KeyReferenceAnyCase", {{"y", "v"}, {"x", "<%{Y}>"}}, {{"x", "<v>", UNCHECKED}, {"y", "v", UNCHECKED}}},
		ResolveCase{"TwoReferences", {{"y", "1"}, {"z", "2"}, {"x", "%{y}%{z}%{y}"}}, {{"x", "121", UNCHECKED}}},
		ResolveCase{"ReferenceToAChain", {{"a", "%{b}!"}, {"b", "%{c}?"}, {"c", "end"}}, {{"a", "end?!", UNCHECKED}}},
		ResolveCase{"UnknownKeyStays", {{"x", "a%{nokey}b%{y}"}, {"y", "1"}}, {{"x", "a%{nokey}b%{y}", INVALID}}},
		ResolveCase{"OpenWithoutClose", {{"x", "a%{b"}}, {{"x", "a%{b", UNCHECKED}}},
		ResolveCase{"ShortValue", {{"x", "%"}}, {{"x", "%", UNCHECKED}}},
		ResolveCase{"SelfReference", {{"x", "%{x}"}}, {{"x", "%{x}", INVALID}}},
		ResolveCase{"SelfReferenceWithText", {{"x", "a%{x}"}}, {{"x", "a%{x}", INVALID}}},
		ResolveCase{"TwoEntryCycle", {{"x", "%{y}"}, {"y", "%{x}"}}, {{"x", "%{y}", INVALID}, {"y", "%{x}", INVALID}}},
		ResolveCase{"ReferenceToACycle", {{"x", "%{x}"}, {"z", "%{x}"}}, {{"z", "%{x}", INVALID}, {"x", "%{x}", INVALID}}},
		ResolveCase{"InheritIntoACycle", {{"x", "%{x}"}, {"x", "%{inherit};a"}}, {{"x", "%{inherit};a", INVALID}}},
		ResolveCase{"PlaceholderDefaultsFlowIntoReferences", {{"g_startupPath", "%s%t%a%r%t%u%p%p%a%t%h"}, {"g_modulePath", "%{g_startupPath};/more"}},
			{{"g_modulepath", "%s%t%a%r%t%u%p%p%a%t%h;/more", UNCHECKED}}}),
	[](const auto& info) { return std::string(info.param.name); });

class ConfigResolveChainTest : public ConfigTest
{
protected:
	// Names in the order the sorted array holds them.
	static std::vector<std::string> SortedNames(int count)
	{
		std::vector<std::string> names;
		for (int i = 0; i < count; ++i)
			names.push_back("k" + std::to_string(i));
		// Must give the same order as the database's own array, CRC-32C of the key first and the
		// text on a tie, or the chains below would not be met from the intended end.
		std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
			const UInt32 ha = ExtendCrc32c(0, a.data(), Int(a.size()));
			const UInt32 hb = ExtendCrc32c(0, b.data(), Int(b.size()));
			return ha != hb ? ha < hb : a < b;
		});
		return names;
	}

	// A chain of count entries, each referring to the next; headFirst: the
	// sorted loop meets the chain's head before every other link.
	Bool ScanChain(int count, Bool headFirst, std::string& output)
	{
		std::vector<std::string> names = SortedNames(count);
		// Reversing puts the chain's end at the front of the sorted order, so each link is visited
		// after the one it refers to.
		if (!headFirst)
			std::reverse(names.begin(), names.end());
		std::vector<std::string> arguments;
		// For names p, q, r this gives "p=%{q}", "q=%{r}" and "r=end".
		for (int i = 0; i < count; ++i)
			arguments.push_back(names[i] + "=" + (i + 1 < count ? "%{" + names[i + 1] + "}" : std::string("end")));
		std::vector<const char*> argv{"prog", "g_disableConfigFile=true"};
		// Pointers are taken once all arguments are in place; a vector that still grew could move
		// the strings and leave them dangling.
		for (const std::string& argument : arguments)
			argv.push_back(argument.c_str());
		StdoutCapture capture;
		const Bool ok = ScanConfigurationSources(configDatabase, int(argv.size()), argv.data());
		output = MaskLocations(capture.Finish());
		head = names[0];
		return ok;
	}

	std::string head;
};

// Fifty entries make 49 references, the deepest nesting that still resolves when the head comes
// first.
TEST_F(ConfigResolveChainTest, FortyNineNestedReferencesResolve)
{
	std::string output;
	ASSERT_TRUE(ScanChain(50, true, output));
	EXPECT_EQ(output, "");
	EXPECT_EQ(Lookup(head.c_str()), "end");
}

// One link more than the previous test makes the whole scan fail, with a single message.
TEST_F(ConfigResolveChainTest, FiftyNestedReferencesFailPhaseOne)
{
	std::string output;
	EXPECT_FALSE(ScanChain(51, true, output));
	EXPECT_EQ(output, "CRITICAL: Resolve Inheritance failed [@]\n");
}

// Each target is already plain text when its referrer is reached, so nesting never builds up and
// 120 entries pass.
TEST_F(ConfigResolveChainTest, ChainMetTailFirstResolvesAtAnyLength)
{
	std::string output;
	ASSERT_TRUE(ScanChain(120, false, output));
	EXPECT_EQ(output, "");
	EXPECT_EQ(Lookup(head.c_str()), "end");
}

TEST_F(ConfigResolveChainTest, ReferencedEntriesAreMarked)
{
	ConfigEntry* y = AddConfigEntry(configDatabase, "y", -1);
	ASSERT_TRUE(SetConfigEntryValue(*y, "v", -1));
	ConfigEntry* x = AddConfigEntry(configDatabase, "x", -1);
	ASSERT_TRUE(SetConfigEntryValue(*x, "%{y}", -1));
	ConfigEntry* cycle = AddConfigEntry(configDatabase, "c", -1);
	ASSERT_TRUE(SetConfigEntryValue(*cycle, "%{c}", -1));
	ASSERT_TRUE(ResolveConfigDatabase(configDatabase));
	EXPECT_TRUE(y->_referenced);
	EXPECT_FALSE(x->_referenced);
	EXPECT_FALSE(cycle->_referenced) << "a reference left in place refers to nothing, so the report names the entry";
}

} // namespace
} // namespace tarvo::testing
