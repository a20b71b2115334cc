/*
 * Checks how configuration entries are ordered, gathered from their sources, looked up and rolled
 * back on failure. Apart from the first two tests, the tests work on the shared configDatabase
 * through the ConfigTest fixture. A full scan sets the start path defaults, then reads the file,
 * the environment and the command line, and last resolves inheritance; a pre-scan of the arguments
 * must come before the file and the environment, because it can switch both off. The parameterized
 * suites call the pre-scan or one reader directly, so their entry counts are free of the defaults.
 * The last tests make chosen allocations fail through _malloc.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/configtestsupport.h"
#include "implementation/host/configsources.h"
#include "sys_linux/crc32c.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::testing
{
namespace
{

using testkit::StdoutCapture;

// Builds an entry outside the database to feed the comparison directly. The hash is whatever the
// caller passes, not computed from the name, so equal hashes can be forced for different names.
// The name is borrowed, so it must outlive the entry.
ConfigEntry MakeEntry(const char* name, UInt32 hash, Int sequence)
{
	ConfigEntry entry{};
	entry._name = const_cast<char*>(name);
	entry._hash = hash;
	entry._sequence = sequence;
	return entry;
}

// The lengths leave out the closing NUL: 12 and 13 characters. Of the two results 0x70AB5E7A is
// the smaller, so g_diagnostic sorts before g_threadcount although neither value follows from the
// alphabet.
TEST(ConfigCrcTest, KeyHashesOfTheReportExample)
{
	// The report and dump orders rest on these.
	EXPECT_EQ(ExtendCrc32c(0, "g_diagnostic", 12), 0x70AB5E7Au);
	EXPECT_EQ(ExtendCrc32c(0, "g_threadcount", 13), 0x752C9D34u);
}

TEST(ConfigEntryOrderTest, HashThenSignedNameThenNewerFirst)
{
	// The names are in the opposite order to the hashes, so the check passes only if the hash
	// decides first. Read as signed, 0x80000000 would be negative and sort before 1.
	const ConfigEntry lowHash = MakeEntry("zzz", 1, 0);
	const ConfigEntry highHash = MakeEntry("aaa", 0x80000000u, 0);
	EXPECT_TRUE(ConfigEntryLess(&lowHash, &highHash)) << "hashes compare unsigned";

	// Equal hashes: "ab" is a prefix of "ab\x01" and of "ab\x80"; the NUL
	// counts and bytes compare signed, so 0x80 sorts before the NUL.
	const ConfigEntry prefix = MakeEntry("ab", 7, 0);
	const ConfigEntry low = MakeEntry("ab\x01", 7, 0);
	// As a signed byte 0x80 is -128, below the NUL's 0, while \x01 is above it. The full order is
	// therefore "ab\x80", "ab", "ab\x01".
	const ConfigEntry high = MakeEntry("ab\x80", 7, 0);
	EXPECT_TRUE(ConfigEntryLess(&prefix, &low));
	EXPECT_FALSE(ConfigEntryLess(&low, &prefix));
	EXPECT_TRUE(ConfigEntryLess(&high, &prefix));
	EXPECT_FALSE(ConfigEntryLess(&prefix, &high));

	// With equal hash and name the higher sequence number sorts first, which puts the latest of
	// several duplicates at the front of its group.
	const ConfigEntry older = MakeEntry("ab", 7, 1);
	const ConfigEntry newer = MakeEntry("ab", 7, 2);
	EXPECT_TRUE(ConfigEntryLess(&newer, &older));
	EXPECT_FALSE(ConfigEntryLess(&older, &newer));
	// An entry must not be less than itself; a sort needs a strict order.
	EXPECT_FALSE(ConfigEntryLess(&newer, &newer));
}

class ConfigDatabaseTest : public ConfigTest
{
};

// Adding never merges equal keys: five adds of "key" make five entries. The capacity starts at 1
// and doubles through 2 and 4 to 8, and sequence numbers start at 0, so the fifth entry has 4.
// Clearing also restarts the numbering and puts the capacity back to 1 although no array is left.
TEST_F(ConfigDatabaseTest, EntriesGrowDoublingAndClearRestoresTheEmptyState)
{
	for (int i = 0; i < 5; ++i)
		ASSERT_NE(AddConfigEntry(configDatabase, "key", -1), nullptr);
	EXPECT_EQ(configDatabase._count, 5);
	EXPECT_EQ(configDatabase._capacity, 8);
	EXPECT_FALSE(configDatabase._sorted);
	EXPECT_EQ(configDatabase._entries[4]->_sequence, 4);
	ClearConfigDatabase(configDatabase);
	EXPECT_EQ(configDatabase._entries, nullptr);
	EXPECT_EQ(configDatabase._count, 0);
	EXPECT_EQ(configDatabase._capacity, 1);
	EXPECT_EQ(configDatabase._nextSequence, 0);
	EXPECT_TRUE(configDatabase._sorted);
}

// One leading minus is dropped and the key is stored in lower case. The hash is taken from the
// lower-case form, so a lookup has to fold its key the same way to find the entry.
TEST_F(ConfigDatabaseTest, CommandLineKeyIsLowerCasedAndFoundInAnyCase)
{
	ASSERT_TRUE(Scan({"-G_ThreadCount=5"}));
	const ConfigEntry* entry = FindConfigEntry(configDatabase, "G_THREADCOUNT");
	ASSERT_NE(entry, nullptr);
	EXPECT_STREQ(entry->_name, "g_threadcount");
	EXPECT_STREQ(entry->_value, "5");
	EXPECT_EQ(entry->_hash, ExtendCrc32c(0, "g_threadcount", 13));
	EXPECT_EQ(entry->_source, CONFIGSOURCE::COMMANDLINE);
	EXPECT_EQ(entry->_state, CONFIGSTATE::UNCHECKED);
}

// Each key stands in a different set of sources: g_a in all three, g_b in file and environment,
// g_c in the file alone. g_d and g_e are repeated within one source, where the later one wins.
TEST_F(ConfigDatabaseTest, LaterSourcesWinAndTheLaterOfOneSource)
{
	SetConfigFile("g_a=file\ng_b=file\ng_c=file\ng_d=first\ng_d=second\n");
	SetEnvironment({"g_a=env", "g_b=env"});
	ASSERT_TRUE(Scan({"g_a=cmd", "g_e=one", "g_e=two"}));
	EXPECT_EQ(Lookup("g_a"), "cmd");
	EXPECT_EQ(Lookup("g_b"), "env");
	EXPECT_EQ(Lookup("g_c"), "file");
	EXPECT_EQ(Lookup("g_d"), "second");
	EXPECT_EQ(Lookup("g_e"), "two");
	EXPECT_EQ(Lookup("g_f"), "<none>");
}

TEST_F(ConfigDatabaseTest, StartPathDefaults)
{
	// Without a configuration file the scan prints a warning; the capture keeps it out of the
	// test's output.
	StdoutCapture capture;
	ASSERT_TRUE(Scan({}));
	capture.Finish();
	struct Row
	{
		const char* key;
		const char* value;
	};
	for (const Row& row : {Row{"g_startupPath", "%s%t%a%r%t%u%p%p%a%t%h"}, Row{"g_modulePath", "%m%o%d%u%l%e%s%p%a%t%h"},
			 Row{"g_tempPath", "%t%e%m%p%p%a%t%h"}, Row{"g_prefsPath", "%p%r%e%f%s%p%a%t%h"}})
	{
		const ConfigEntry* entry = FindConfigEntry(configDatabase, row.key);
		ASSERT_NE(entry, nullptr) << row.key;
		EXPECT_STREQ(entry->_value, row.value);
		// Defaults carry their own source and are already VALID, whereas a command line entry
		// starts as UNCHECKED.
		EXPECT_EQ(entry->_source, CONFIGSOURCE::APPLICATION);
		EXPECT_EQ(entry->_state, CONFIGSTATE::VALID);
	}
}

// The preset run loop entry is marked as coming from the configuration file although no file could
// be opened.
TEST_F(ConfigDatabaseTest, MissingConfigFileWarnsAndPresetsTheRunLoop)
{
	StdoutCapture capture;
	ASSERT_TRUE(Scan({}));
	EXPECT_EQ(MaskLocations(capture.Finish()), "WARNING: Could not open configuration file [@]\n");
	const ConfigEntry* entry = FindConfigEntry(configDatabase, "tarvo.RunLoop");
	ASSERT_NE(entry, nullptr);
	EXPECT_STREQ(entry->_value, "CmdLineRunLoopImpl");
	EXPECT_EQ(entry->_source, CONFIGSOURCE::CONFIGFILE);
}

TEST_F(ConfigDatabaseTest, DisabledConfigFileAddsNeitherWarningNorPreset)
{
	StdoutCapture capture;
	ASSERT_TRUE(Scan({"g_disableConfigFile=TRUE"}));
	EXPECT_EQ(capture.Finish(), "");
	// The preset belongs to the missing file case only. Switching the file off on purpose leaves
	// the key absent.
	EXPECT_EQ(Lookup("tarvo.runloop"), "<none>");
	EXPECT_EQ(configDatabase._count, 5) << "four defaults and the argument itself";
}

struct PreScanCase
{
	// Becomes part of the generated test name, so it must be unique and made of letters and
	// digits.
	const char* name;
	std::vector<const char*> arguments;
	// With bit 0 set, "-help" is no longer taken as a help request, while the form without the
	// minus still is.
	UInt optionWord;
	Bool help;
	// Expected help mode: -1 for all, 0 for plain help, 1 dev, 2 module, 3 extension, 4 impl. It
	// is also 0 when no help was asked for, so it has meaning only together with the help flag.
	Int32 mode;
	Bool fileDisabled;
	Bool environmentDisabled;
};

class ConfigPreScanTest : public ConfigTest, public ::testing::WithParamInterface<PreScanCase>
{
};

TEST_P(ConfigPreScanTest, FindsHelpFormsAndDisableSwitches)
{
	const PreScanCase& c = GetParam();
	// Must be set before the pre-scan, whose handling of "-help" depends on it.
	ConfigurationOptionWord = c.optionWord;
	std::vector<const char*> argv{"prog"};
	argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
	const ConfigPreScan result = PreScanCommandLine(configDatabase, int(argv.size()), argv.data());
	EXPECT_EQ(ConfigHelpRequested, c.help);
	EXPECT_EQ(configDatabase._helpMode, c.mode);
	EXPECT_EQ(result._fileDisabled, c.fileDisabled);
	EXPECT_EQ(result._environmentDisabled, c.environmentDisabled);
}

// 3004 characters, longer than the pre-scan's cut. It lives at namespace scope because the table
// below keeps only the c_str() pointer, which must stay valid while the tests run.
const std::string LONG_HELP = "help" + std::string(3000, 'x');

// Words and switch values match in any case. The scan ends at the first help form: in
// StopsAtTheFirstHelp the mode stays 4 and the disable switch behind it goes unseen. Here a switch
// needs the value "true"; "1" does not count.
INSTANTIATE_TEST_SUITE_P(Forms, ConfigPreScanTest,
	::testing::Values(PreScanCase{"HelpAllUpperCase", {"HELP=ALL"}, 0, true, -1, false, false},
		PreScanCase{"Dev", {"help=dev"}, 0, true, 1, false, false}, PreScanCase{"Module", {"help=module"}, 0, true, 2, false, false},
		PreScanCase{"Extension", {"help=extension"}, 0, true, 3, false, false}, PreScanCase{"Impl", {"help=impl"}, 0, true, 4, false, false},
		PreScanCase{"Plain", {"help"}, 0, true, 0, false, false}, PreScanCase{"MinusHelp", {"-help"}, 0, true, 0, false, false},
		PreScanCase{"MinusHelpUnderBit0", {"-help"}, 1, false, 0, false, false},
		PreScanCase{"HelpWithoutMinusUnderBit0", {"help=dev"}, 1, true, 1, false, false},
		PreScanCase{"UnknownHelpWord", {"help=nothing", "helpx"}, 0, false, 0, false, false},
		PreScanCase{"StopsAtTheFirstHelp", {"help=impl", "help=dev", "g_disableConfigFile=true"}, 0, true, 4, false, false},
		PreScanCase{"DisableFileTrue", {"g_disableConfigFile=TRUE"}, 0, false, 0, true, false},
		PreScanCase{"DisableFileOne", {"g_disableConfigFile=1"}, 0, false, 0, false, false},
		PreScanCase{"DisableEnvironment", {"-g_disableEnvironment=true"}, 0, false, 0, false, true},
		PreScanCase{"LongArgumentCutTo2046", {LONG_HELP.c_str()}, 0, false, 0, false, false}),
	[](const auto& info) { return std::string(info.param.name); });

// The pre-scan starts at argument 0, unlike ReadCommandLineEntries, which adds no entry for the
// program path.
TEST_F(ConfigDatabaseTest, ProgramPathTakesPartInThePreScan)
{
	const char* argv[] = {"help=dev", "g_x=1"};
	PreScanCommandLine(configDatabase, 2, argv);
	EXPECT_TRUE(ConfigHelpRequested);
	EXPECT_EQ(configDatabase._helpMode, 1);
}

// A help request does not make the scan fail, and the argument is still stored as an ordinary key
// and value.
TEST_F(ConfigDatabaseTest, HelpFormsStayEntries)
{
	StdoutCapture capture;
	ASSERT_TRUE(Scan({"help=dev"}));
	capture.Finish();
	EXPECT_EQ(Lookup("help"), "dev");
}

struct SwitchCase
{
	const char* name;
	// Null sets no file at all, while an empty string sets a file without entries.
	const char* file;
	std::vector<std::string> environment;
	std::vector<const char*> arguments;
	Bool environmentRead;
	Bool commandLineRead;
};

class ConfigSwitchTest : public ConfigTest, public ::testing::WithParamInterface<SwitchCase>
{
};

// Each source gets a marker key, g_fromenv or g_fromcmd. Whether the marker can be looked up
// afterwards tells whether that source was read.
TEST_P(ConfigSwitchTest, SourcesAreSkippedBySwitchesOfEarlierSources)
{
	const SwitchCase& c = GetParam();
	if (c.file)
		SetConfigFile(c.file);
	std::vector<std::string> environment = c.environment;
	environment.push_back("g_fromenv=1");
	SetEnvironment(environment);
	std::vector<const char*> argv = Argv({"g_fromcmd=1"});
	argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
	StdoutCapture capture;
	ASSERT_TRUE(ScanConfigurationSources(configDatabase, int(argv.size()), argv.data()));
	capture.Finish();
	EXPECT_EQ(Lookup("g_fromenv") == "1", c.environmentRead);
	EXPECT_EQ(Lookup("g_fromcmd") == "1", c.commandLineRead);
}

// A switch acts on sources read after it, so neither the environment nor the command line can turn
// itself off. A command line switch reaches the environment through the pre-scan, which explains
// the last row: "1" is not enough there and the environment is read. In the file "1" does work,
// but "yes" does not.
INSTANTIATE_TEST_SUITE_P(Switches, ConfigSwitchTest,
	::testing::Values(SwitchCase{"Nothing", "", {}, {}, true, true},
		SwitchCase{"FileDisablesEnvironment", "g_disableEnvironment=True", {}, {}, false, true},
		SwitchCase{"FileDisablesCommandLine", "g_disableCommandLine=1", {}, {}, true, false},
		SwitchCase{"EnvironmentDisablesCommandLine", "", {"G_DISABLECOMMANDLINE=\"TRUE\""}, {}, true, false},
		SwitchCase{"CommandLineCannotDisableItself", "", {}, {"g_disableCommandLine=true"}, true, true},
		SwitchCase{"CommandLineDisablesEnvironment", "", {}, {"g_disableEnvironment=true"}, false, true},
		SwitchCase{"SwitchValueCutTo31Characters", "g_disableCommandLine=1", {"g_disablecommandline=true     "}, {}, true, false},
		SwitchCase{"NoOtherValue", "g_disableCommandLine=yes", {"g_disableEnvironment=true"}, {}, true, true},
		SwitchCase{"DisabledFileAndEnvironmentKeepCommandLine", nullptr, {"g_disableCommandLine=true"}, {"g_disableConfigFile=true"}, true,
			false},
		SwitchCase{"WithoutFileOnlyThePreScanDisablesEnvironment", nullptr, {}, {"g_disableConfigFile=true", "g_disableEnvironment=1"},
			true, true}),
	[](const auto& info) { return std::string(info.param.name); });

// Shared by the environment and the command line suites. A null key means that the text must add
// no entry; a null value with a key means an entry without any value, which differs from an empty
// one.
struct TextCase
{
	const char* name;
	const char* text;
	const char* key;
	const char* value;
};

class ConfigEnvironmentTest : public ConfigTest, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(ConfigEnvironmentTest, NameValuePairs)
{
	const TextCase& c = GetParam();
	// The reader gets no count, so the array must end with a null pointer.
	const char* environment[] = {c.text, nullptr};
	ASSERT_TRUE(ReadEnvironmentEntries(configDatabase, environment));
	if (!c.key)
	{
		EXPECT_EQ(configDatabase._count, 0);
		return;
	}
	ASSERT_EQ(configDatabase._count, 1);
	EXPECT_STREQ(configDatabase._entries[0]->_name, c.key);
	EXPECT_STREQ(GetConfigValue(*configDatabase._entries[0]), c.value);
	EXPECT_EQ(configDatabase._entries[0]->_source, CONFIGSOURCE::ENVIRONMENT);
}

// Quotes go only as one surrounding pair: a lone quote stays, and ""x"" becomes "x" with one pair
// left. The first equals sign splits name from value, so A=b=c gives b=c. An empty name or a
// missing equals sign drops the text.
INSTANTIATE_TEST_SUITE_P(Texts, ConfigEnvironmentTest,
	::testing::Values(TextCase{"Plain", "HOME=/home/x", "home", "/home/x"}, TextCase{"NoEquals", "JUSTANAME", nullptr, nullptr},
		TextCase{"EmptyName", "=C:=x", nullptr, nullptr}, TextCase{"QuotesRemoved", "A=\"x y\"", "a", "x y"},
		TextCase{"OneQuoteKept", "A=\"", "a", "\""}, TextCase{"EmptyQuotes", "A=\"\"", "a", ""},
		TextCase{"OnlyOnePairRemoved", "A=\"\"x\"\"", "a", "\"x\""}, TextCase{"SecondEqualsInValue", "A=b=c", "a", "b=c"},
		TextCase{"EmptyValue", "A=", "a", ""}),
	[](const auto& info) { return std::string(info.param.name); });

class ConfigCommandLineTest : public ConfigTest, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(ConfigCommandLineTest, Arguments)
{
	const TextCase& c = GetParam();
	const char* argv[] = {"prog", c.text};
	ASSERT_TRUE(ReadCommandLineEntries(configDatabase, 2, argv));
	if (!c.key)
	{
		EXPECT_EQ(configDatabase._count, 0);
		return;
	}
	ASSERT_EQ(configDatabase._count, 1);
	EXPECT_STREQ(configDatabase._entries[0]->_name, c.key);
	// A bare key leaves _value null, while "g_x=" stores an empty string.
	if (c.value)
		EXPECT_STREQ(configDatabase._entries[0]->_value, c.value);
	else
		EXPECT_EQ(configDatabase._entries[0]->_value, nullptr);
}

// Just one minus is dropped, so "--g_x" keeps the other in its key. The ignored words are compared
// with the whole argument and its exact case: "YES" vanishes, but "yes" and "YES=1" become
// entries.
INSTANTIATE_TEST_SUITE_P(Texts, ConfigCommandLineTest,
	::testing::Values(TextCase{"KeyValue", "g_x=1", "g_x", "1"}, TextCase{"OneMinusDropped", "--g_x=1", "-g_x", "1"},
		TextCase{"BareKey", "g_x", "g_x", nullptr}, TextCase{"EmptyValue", "g_x=", "g_x", ""},
		TextCase{"QuotedValue", "g_x=\"a b\"", "g_x", "a b"}, TextCase{"EmptyKey", "=value", nullptr, nullptr},
		TextCase{"OnlyMinus", "-", nullptr, nullptr}, TextCase{"IgnoredRevisions", "-NSDocumentRevisionsDebugMode", nullptr, nullptr},
		TextCase{"IgnoredYes", "YES", nullptr, nullptr}, TextCase{"IgnoredNo", "NO", nullptr, nullptr}, TextCase{"IgnoredA", "a", nullptr, nullptr},
		TextCase{"IgnoredOpen", "open", nullptr, nullptr}, TextCase{"CaseMatters", "yes", "yes", nullptr},
		TextCase{"IgnoredOnlyWhole", "YES=1", "yes", "1"}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigDatabaseTest, NullArgumentsAreSkipped)
{
	const char* argv[] = {"prog", nullptr, "g_x=1"};
	EXPECT_TRUE(ReadCommandLineEntries(configDatabase, 3, argv));
	EXPECT_EQ(configDatabase._count, 1);
	// A null array counts as no arguments, even with a count of 3, and is no failure.
	EXPECT_TRUE(ReadCommandLineEntries(configDatabase, 3, nullptr));
	EXPECT_EQ(configDatabase._count, 1);
}

TEST_F(ConfigDatabaseTest, ReplaceConfigTextChecksItsRange)
{
	ConfigEntry* entry = AddConfigEntry(configDatabase, "k", -1);
	ASSERT_TRUE(SetConfigEntryValue(*entry, "abcdef", -1));
	// Replaces two characters from position 1: "bc" gives way to "XYZ", turning "abcdef" into
	// "aXYZdef".
	EXPECT_TRUE(ReplaceConfigText(*entry, 1, 2, "XYZ", -1));
	EXPECT_STREQ(entry->_value, "aXYZdef");
	// Position 7 is the end of the 7 characters and still valid. A null text inserts nothing,
	// whatever length is passed.
	EXPECT_TRUE(ReplaceConfigText(*entry, 7, 0, nullptr, 5));
	EXPECT_STREQ(entry->_value, "aXYZdef");
	// Both ranges leave the text: 6 + 2 is 8, past the length of 7, and position 8 already starts
	// behind the end.
	EXPECT_FALSE(ReplaceConfigText(*entry, 6, 2, "q", -1));
	EXPECT_FALSE(ReplaceConfigText(*entry, 8, 0, "q", -1));
	EXPECT_STREQ(entry->_value, "aXYZdef");
	// Makes the very next allocation fail. The old text must survive, even though the replacement
	// has the same length.
	_malloc.FailFrom(_malloc.GetAllocations() + 1);
	EXPECT_FALSE(ReplaceConfigText(*entry, 0, 1, "q", -1));
	EXPECT_STREQ(entry->_value, "aXYZdef");
}

TEST_F(ConfigDatabaseTest, FailedAddLeavesNothingBehind)
{
	// Two entries fill a capacity of 2, so the third add needs three allocations. Each n fails
	// another one; count, capacity and next sequence number must stay as they were.
	for (long n = 1; n <= 3; ++n)
	{
		ClearConfigDatabase(configDatabase);
		ASSERT_NE(AddConfigEntry(configDatabase, "first", -1), nullptr);
		ASSERT_NE(AddConfigEntry(configDatabase, "second", -1), nullptr);
		_malloc.FailFrom(_malloc.GetAllocations() + n);
		// Entry, name, then the grown array.
		EXPECT_EQ(AddConfigEntry(configDatabase, "third", -1), nullptr) << n;
		EXPECT_EQ(configDatabase._count, 2);
		EXPECT_EQ(configDatabase._capacity, 2);
		EXPECT_EQ(configDatabase._nextSequence, 2);
		// Switched off again so that the two preparing adds of the next round succeed.
		_malloc.FailFrom(0);
	}
}

// Allocations are counted in a run that succeeds; failing each one in turn
// must give the message of the step it belongs to, and leak nothing.
TEST_F(ConfigDatabaseTest, EveryFailedAllocationFailsThePhaseWithItsStepsMessage)
{
	// The inherit and variable references give the last phase, inheritance resolution, work that
	// allocates, so its failures are covered too.
	SetConfigFile("g_file=%{inherit};x\n");
	SetEnvironment({"g_env=1"});
	const auto run = [&] {
		// Every run must start from an empty database, or the allocation count of the first run
		// would not fit the later ones.
		ClearConfigDatabase(configDatabase);
		StdoutCapture capture;
		const Bool ok = Scan({"g_file=y;%{inherit}", "g_cmd=%{g_env}"});
		return std::make_pair(ok, MaskLocations(capture.Finish()));
	};
	const long before = _malloc.GetAllocations();
	ASSERT_TRUE(run().first);
	// The counter keeps running, so the total is a difference and each failure point is set
	// relative to the current count.
	const long total = _malloc.GetAllocations() - before;
	std::vector<std::string> seen;
	for (long n = 1; n <= total; ++n)
	{
		_malloc.FailFrom(_malloc.GetAllocations() + n);
		const auto [ok, text] = run();
		_malloc.FailFrom(0);
		EXPECT_FALSE(ok) << n;
		const size_t critical = text.find("CRITICAL: ");
		ASSERT_NE(critical, std::string::npos) << n << ": " << text;
		const std::string message = text.substr(critical, text.find('\n', critical) - critical);
		// Keeps each message once, in order of first appearance. As n grows the failure moves to
		// later steps, so the list must match the order of the phases.
		if (std::find(seen.begin(), seen.end(), message) == seen.end())
			seen.push_back(message);
	}
	EXPECT_EQ(seen, (std::vector<std::string>{"CRITICAL: Startup path setup failed [@]", "CRITICAL: Configuration file scan failed [@]",
						"CRITICAL: Environment variable scan failed [@]", "CRITICAL: Command line scan failed [@]",
						"CRITICAL: Resolve Inheritance failed [@]"}));
}

} // namespace
} // namespace tarvo::testing
