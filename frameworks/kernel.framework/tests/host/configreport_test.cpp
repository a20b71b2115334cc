/*
 * Captures standard output to check three printers over the configuration database: the report of
 * keys and values that nothing accepted, the full dump and the command line help. A report test
 * first scans its sources, then runs queries in place of the program's declarations, and prints
 * last, because the report goes by the states those queries leave behind. Log locations are masked
 * as [@], so whole texts can be compared. The path check and the folder lookup are hooks that the
 * fixtures replace and put back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/configtestsupport.h"
#include "implementation/host/confighelp.h"
#include "implementation/host/configphases.h"
#include "implementation/host/configqueries.h"
#include "implementation/host/configreport.h"
#include "implementation/host/configsources.h"
#include "implementation/host/configplatform.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::testing
{
namespace
{

using testkit::StdoutCapture;

// Only "/existing" exists.
Bool IsMissing(const char* path)
{
	return strcmp(path, "/existing") != 0;
}

class ConfigReportTest : public ConfigTest
{
protected:
	ConfigReportTest()
	{
		_savedMissing = internal::isPathMissing;
		internal::isPathMissing = &IsMissing;
	}
	~ConfigReportTest() override
	{
		internal::isPathMissing = _savedMissing;
		internal::getFolderPath = nullptr;
		g_outputConfiguration = false;
	}

	// Keeps the scan's own output away from the text a test compares. The ASSERT leaves just this
	// helper on failure, so the calling test goes on and its later checks may fail as well.
	void ScanQuietly(const std::vector<const char*>& arguments)
	{
		StdoutCapture capture;
		ASSERT_TRUE(Scan(arguments));
		capture.Finish();
	}

	static std::string Report()
	{
		StdoutCapture capture;
		ReportUnknownParameters(configDatabase);
		return MaskLocations(capture.Finish());
	}

	// Besides restoring the hook, this is the way to the platform's own path check while the stub
	// is installed.
	Bool (*_savedMissing)(const char*);
};

TEST_F(ConfigReportTest, ExampleWarnsInvalidBeforeOutOfRangeByHashOrder)
{
	ConfigurationOptionWord = 3;
	ScanQuietly({"g_threadCount=300", "g_diagnostic=maybe", "g_disableConfigFile=true"});
	Int threads = 0;
	Bool diagnostic = false;
	ConfigQueryInt("g_threadCount", threads, 0, 256, 1, nullptr);
	ConfigQueryBool("g_diagnostic", diagnostic, 1, nullptr);
	// g_threadCount is first on the command line and first to be queried, yet its warning comes
	// second: the report walks the database in its own order. Names appear in lower case, whatever
	// spelling was given.
	EXPECT_EQ(Report(),
		"\n"
		"WARNING: Unknown parameter \"maybe\" for command line argument \"g_diagnostic\" [@]\n"
		"WARNING: Parameter \"300\" for command line argument \"g_threadcount\" out of range [@]\n"
		"\n");
}

struct ReportCase
{
	const char* name;
	// Bit 1, value 2, silences keys that no query asked for. INVALID and OUTOFRANGE values are
	// still reported, and a silenced key still leaves the report's two empty lines.
	UInt optionWord;
	const char* file;
	std::vector<std::string> environment;
	std::vector<const char*> arguments;
	std::string expected;
};

class ConfigReportWalkTest : public ConfigReportTest, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(ConfigReportWalkTest, ReportsWhatNothingAccepted)
{
	const ReportCase& c = GetParam();
	ConfigurationOptionWord = c.optionWord;
	// The line break in front keeps the case's own text on a line of its own, even when that text
	// is empty.
	SetConfigFile(std::string(c.file) + "\ntarvo.RunLoop=CmdLineRunLoopImpl\n");
	SetEnvironment(c.environment);
	ScanQuietly(c.arguments);
	// What declarations and the module registration would have checked.
	ConfigQueryChoice("tarvo.RunLoop", "CmdLineRunLoopImpl", false, true, 4, nullptr);
	Bool flag = false;
	// Of the keys in the rows, g_declared alone is asked for as a bool. Others, such as g_foo,
	// stay unchecked and so count as unknown.
	ConfigQueryBool("g_declared", flag, 0, nullptr);
	EXPECT_EQ(Report(), c.expected);
}

// g_dup is in the environment and the file and is reported as an environment variable, so the
// environment wins; a key found just in the environment, like SHELL, is passed over. References
// that cannot be resolved stay in the value as text. g_x is reported under bit 1 although nothing
// queries it, so the failed self-reference alone makes it INVALID.
INSTANTIATE_TEST_SUITE_P(Walk, ConfigReportWalkTest,
	::testing::Values(ReportCase{"NothingToReport", 0, "", {}, {"g_declared=true"}, ""},
		ReportCase{"UndeclaredKey", 0, "", {}, {"g_foo=1"}, "\nWARNING: Unknown command line argument \"g_foo\" [@]\n\n"},
		ReportCase{"UndeclaredKeyQuietUnderBit1", 3, "", {}, {"g_foo=1"}, "\n\n"},
		ReportCase{"InvalidIsReportedUnderBit1", 2, "", {}, {"g_declared=maybe"},
			"\nWARNING: Unknown parameter \"maybe\" for command line argument \"g_declared\" [@]\n\n"},
		ReportCase{"EnvironmentOnlyIsNeverReported", 0, "", {"SHELL=/bin/sh"}, {}, ""},
		ReportCase{"EnvironmentAndFileReportTheWinner", 0, "g_dup=1", {"g_dup=2"}, {}, "\nWARNING: Unknown environment variable \"g_dup\" [@]\n\n"},
		ReportCase{"FileValue", 0, "g_declared=yes", {}, {},
			"\nWARNING: Unknown parameter \"yes\" for configuration file value \"g_declared\" [@]\n\n"},
		ReportCase{"ReferencedKeyIsNotReported", 2, "g_base=1", {}, {"g_declared=%{g_base}"}, ""},
		ReportCase{"UnknownReferenceIsReported", 2, "", {}, {"g_declared=%{g_none}"},
			"\nWARNING: Unknown parameter \"%{g_none}\" for command line argument \"g_declared\" [@]\n\n"},
		ReportCase{"SelfReferenceIsReported", 2, "", {}, {"g_x=a%{g_x}"}, "\nWARNING: Unknown parameter \"a%{g_x}\" for command line argument \"g_x\" [@]\n\n"},
		ReportCase{"SkippedNames", 0, "", {}, {"createDistribution", "NOGUI", "--m", "--c=1"}, ""},
		ReportCase{"ExistingPathIsNotReported", 0, "", {}, {"/existing"}, ""},
		ReportCase{"MissingValuePrintsEmpty", 2, "", {}, {"g_declared"}, "\nWARNING: Unknown parameter \"\" for command line argument \"g_declared\" [@]\n\n"},
		ReportCase{"BareRunLoopKeyIsReported", 2, "", {}, {"tarvo.RunLoop"},
			"\nWARNING: Unknown parameter \"\" for command line argument \"tarvo.runloop\" [@]\n\n"}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigReportTest, PathsAreCheckedOnDisk)
{
	// Called through the saved pointer, because the fixture's constructor has already put the stub
	// into the hook.
	EXPECT_FALSE(_savedMissing("/"));
	EXPECT_FALSE(_savedMissing("/proc/self"));
	EXPECT_TRUE(_savedMissing("/nonexistent-tarvo-path/g_foo"));
	EXPECT_TRUE(_savedMissing("g_foo-not-a-file-here"));
	EXPECT_TRUE(_savedMissing("/proc/self/exe/below-a-file")) << "a path through a file names nothing";
}

TEST_F(ConfigReportTest, ApplicationSourceTextAndAnEmptyDatabase)
{
	EXPECT_EQ(Report(), "");
	ConfigEntry* entry = AddConfigEntry(configDatabase, "g_app", -1);
	// State and source are set by hand, without a query. The entry was never given a value, which
	// is why the quotes in the warning are empty.
	entry->_state = CONFIGSTATE::OUTOFRANGE;
	entry->_source = CONFIGSOURCE(9);
	EXPECT_EQ(Report(), "\nWARNING: Parameter \"\" for application value \"g_app\" out of range [@]\n\n");
}

TEST_F(ConfigReportTest, FinishReportsThenDumpsTheWinners)
{
	ConfigurationOptionWord = 3;
	StdoutCapture scan;
	// g_outputConfiguration=true is applied during this call and makes ConfigDatabaseFinish print
	// the dump after the report. It sets a program-wide variable, which the fixture's destructor
	// clears again.
	const char* argv[] = {"prog", "g_diagnostic=true", "g_outputConfiguration=true", "g_disableEnvironment=true"};
	ASSERT_TRUE(ConfigDatabaseReadCommandLine(4, argv));
	scan.Finish();
	StdoutCapture capture;
	ConfigDatabaseFinish();
	// The lines follow the database's internal order, neither the alphabet nor the order of the
	// arguments, so a change to how entries are placed changes this text. The paths still show raw
	// placeholders because phase 2 has not run.
	EXPECT_EQ(MaskLocations(capture.Finish()),
		// The report: g_diagnostic is declared nowhere in this program, and bit 1 keeps it quiet.
		"\n"
		"\n"
		"\n"
		"Full list of all configuration database entries:\n"
		"\n"
		"g_temppath = %t%e%m%p%p%a%t%h (application value)\n"
		"g_diagnostic = true (command line argument)\n"
		"g_prefspath = %p%r%e%f%s%p%a%t%h (application value)\n"
		"g_modulepath = %m%o%d%u%l%e%s%p%a%t%h (application value)\n"
		"g_disableenvironment = true (command line argument)\n"
		"g_outputconfiguration = true (command line argument)\n"
		"tarvo.runloop = CmdLineRunLoopImpl (configuration file value)\n"
		"g_startuppath = %s%t%a%r%t%u%p%p%a%t%h (application value)\n"
		"\n");
}

TEST_F(ConfigReportTest, DumpShowsOneLinePerKeyAndNothingWithoutEntries)
{
	StdoutCapture empty;
	PrintConfiguration(configDatabase);
	EXPECT_EQ(empty.Finish(), "");
	SetConfigFile("g_k=file\n");
	// The later -g_k replaces g_k=cmd and also hides the file's value. The key stays in the dump
	// with an empty value, hence the two blanks after the equals sign.
	ScanQuietly({"g_k=cmd", "-g_k", "g_disableEnvironment=true"});
	StdoutCapture capture;
	PrintConfiguration(configDatabase);
	const std::string text = capture.Finish();
	EXPECT_NE(text.find("\ng_k =  (command line argument)\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("g_k = cmd"), std::string::npos);
}

class ConfigHelpTest : public ConfigReportTest
{
protected:
	ConfigHelpTest() { internal::getFolderPath = &FolderPath; }

	// Answers for kind 1 alone. A null application stands for a platform that cannot name the
	// folder.
	static Bool FolderPath(Int32 kind, char* buffer, Int size)
	{
		if (kind != 1 || !application)
			return false;
		snprintf(buffer, size_t(size), "%s", application);
		return true;
	}

	static std::string PrintHelp()
	{
		StdoutCapture capture;
		PrintCommandLineHelp();
		return capture.Finish();
	}

	// Shared by the tests of this fixture, so a test that changes it restores it before its
	// checks.
	static inline const char* application = "/Applications/My App.app";
};

const std::string HELP_HEADER =
	":::: Help for Command Line ::::\n"
	"\n"
	"Command line values cannot contain spaces, otherwise quotation marks are necessary (either around the assigned value itself or the "
	"whole assignment). Command line parameters supersede values set by a configuration file or environment variable.\n"
	"\n";

const std::string HELP_DESCRIPTION =
	"\n"
	"\n"
	":::: Description of all parameters ::::\n"
	"\n"
	"// display regular help\n"
	"help\n"
	"\n"
	"// display specific help for development, controlling modules, extensions or implementations\n"
	"help=[dev|module|extension|impl|all]\n"
	"\n";

TEST_F(ConfigHelpTest, HelpAllListsEveryCategoryInOrderAndEmptiesTheTable)
{
	ConfigurationOptionWord = 3;
	ScanQuietly({"help=all"});
	ASSERT_TRUE(ConfigHelpRequested);
	Bool flag = false;
	Int count = 2;
	// The queries come in categories 4, 4, 3, 2, 1, 0 and 5, while the text below runs from 0 to
	// 4. The order is thus made by the printer, and category 5 is not listed even under help=all.
	ConfigQueryChoice("tarvo.RunLoop", "CmdLineRunLoopImpl", false, true, 4, "choose implementation for an interface");
	ConfigQueryChoice("tarvo.RunLoop", "DefaultRunLoopImpl", false, true, 4, "choose implementation for an interface");
	ConfigQueryBool("net.tarvo.ext", flag, 3, "Enable/Disable Extension");
	ConfigQueryBool("net.tarvo.module", flag, 2, "Enable/Disable Module");
	// The empty line in the help text is dropped, and each remaining line gets its own comment
	// mark in the output.
	ConfigQueryInt("g_threadCount", count, 0, 256, 1, "number of worker threads\n\n(0: one per processor)");
	ConfigQueryBool("g_plain", flag, 0, "a plain switch");
	ConfigQueryBool("g_never", flag, 5, "never listed");
	EXPECT_EQ(PrintHelp(), HELP_HEADER +
							   "Example usage: \"My App.app\" g_threadCount=5 g_logfile=\"/Desktop/Main Drive/test.log\" g_diagnostic=true\n" +
							   HELP_DESCRIPTION +
							   "// display \"My App\" help\n"
							   "-help\n"
							   "\n"
							   "// a plain switch\n"
							   "g_plain=[true|false] (default false)\n"
							   "\n"
							   "// number of worker threads\n"
							   "// (0: one per processor)\n"
							   "g_threadCount=[0..256] (default 2)\n"
							   "\n"
							   "// Enable/Disable Module\n"
							   "net.tarvo.module=[true|false] (default false)\n"
							   "\n"
							   "// Enable/Disable Extension\n"
							   "net.tarvo.ext=[true|false] (default false)\n"
							   "\n"
							   "// choose implementation for an interface\n"
							   "tarvo.RunLoop=[CmdLineRunLoopImpl|DefaultRunLoopImpl]\n"
							   "\n");
	// Printing removes the records, including the one of category 5 that was not shown, so a
	// second call could not list them again.
	EXPECT_EQ(GetParameterHelpTable().GetCount(), 0);
}

TEST_F(ConfigHelpTest, OneCategoryWithoutTheOwnHelpLine)
{
	ScanQuietly({"help=impl"});
	Bool flag = false;
	ConfigQueryBool("g_plain", flag, 0, "a plain switch");
	ConfigQueryChoice("tarvo.RunLoop", "CmdLineRunLoopImpl", false, true, 4, "choose implementation for an interface");
	// The slash at the end must not lead to an empty program name: the last part, Tool.app, is
	// used. It holds no blank and so stands without quotation marks, unlike "My App.app".
	application = "/opt/Tool.app/";
	const std::string text = PrintHelp();
	application = "/Applications/My App.app";
	EXPECT_EQ(text, HELP_HEADER + "Example usage: Tool.app g_threadCount=5 g_logfile=\"/Desktop/Main Drive/test.log\" g_diagnostic=true\n" +
						HELP_DESCRIPTION +
						"// choose implementation for an interface\n"
						"tarvo.RunLoop=[CmdLineRunLoopImpl]\n"
						"\n");
}

TEST_F(ConfigHelpTest, DevHelpListsTheDatabasesOwnSwitches)
{
	testkit::StdoutCapture scan;
	const char* argv[] = {"prog", "help=dev"};
	// Runs the whole of phase 1 instead of just Scan, because applying the declarations is what
	// records the help of the database's own switches.
	ASSERT_TRUE(ConfigDatabaseReadCommandLine(2, argv));
	scan.Finish();
	const std::string text = PrintHelp();
	// The defaults shown are the variables' current values, which earlier
	// tests of this program may have changed.
	for (const char* block : {"// show a complete list of the current configuration originating from configuration file, environment and command "
							  "line\ng_outputConfiguration=[true|false] (default ",
			 "// disable any configuration file (can only be set by command line)\ng_disableConfigFile=[true|false] (default ",
			 "// disable any environment variables (can only be set by command line or configuration file)\ng_disableEnvironment=[true|false] "
			 "(default ",
			 "// disable any command line parameters (can only be set by environment or configuration file)\ng_disableCommandLine=[true|false] "
			 "(default "})
		EXPECT_NE(text.find(block), std::string::npos) << block << "\n" << text;
}

TEST_F(ConfigHelpTest, WithoutTheApplicationFolderNothingIsPrinted)
{
	ScanQuietly({"help"});
	Bool flag = false;
	ConfigQueryBool("g_plain", flag, 0, "a plain switch");
	application = nullptr;
	const std::string text = PrintHelp();
	application = "/Applications/My App.app";
	EXPECT_EQ(text, "");
	// Giving up before printing leaves the record in place, whereas a successful print empties the
	// table.
	EXPECT_EQ(GetParameterHelpTable().GetCount(), 1);
}

} // namespace
} // namespace tarvo::testing
