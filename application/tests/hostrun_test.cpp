// The laid-out host program started as a process of its own in a bundle the
// harness builds per case: its output and its exit status.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tarvo/testkit/hostharness.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

const std::string STOP_LOCATION = R"( \[[\w.]+\(\d+\)\])";

bool Contains(const std::string& text, const std::string& part)
{
	return text.find(part) != std::string::npos;
}

bool Matches(const std::string& text, const std::string& pattern)
{
	return std::regex_search(text, std::regex(pattern));
}

class HostRunTest : public ::testing::Test
{
protected:
	HostRunTest() { _host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n"); }

	testkit::HostHarness _host{TARVO_HOST_EXECUTABLE};
};

TEST_F(HostRunTest, TheExecutableCarriesItsMarker)
{
	const std::string bytes = testkit::TemporaryFolder::Read(TARVO_HOST_EXECUTABLE);
	EXPECT_TRUE(Contains(bytes, "THIS IS A TARVO EXECUTABLE (TYPE TARVO-Inst; TARGET OS X)"));
}

TEST_F(HostRunTest, HelpEndsWithMinusOneSilentlyUnlessTheDiagnosticChannelIsOn)
{
	const testkit::HostRunResult silent = _host.Run({"help"});
	EXPECT_TRUE(silent.Exited(255)) << silent._status << "\n" << silent._output;
	EXPECT_EQ(silent._output, "");
	const testkit::HostRunResult shown = _host.Run({"help", "g_diagnostic=true"});
	EXPECT_TRUE(shown.Exited(255)) << shown._output;
	EXPECT_TRUE(Contains(shown._output, ":::: Help for Command Line ::::")) << shown._output;
	EXPECT_FALSE(Contains(shown._output, "Application start")) << "no banner with the help";
}

TEST_F(HostRunTest, TheBannerShowsTheVersionFromTheResourceFolder)
{
	struct Case
	{
		const char* _name;
		const char* _file;
		const char* _line;
	};
	const Case cases[] = {
		{"no file", nullptr, "Version / Build        : 19.019 / Unknown"},
		{"line breaks removed", "2.1.5\r\n", "Version / Build        : 19.019 / 2.1.5\n"},
		{"empty file", "", "Version / Build        : 19.019 / \n"},
	};
	for (const Case& c : cases)
	{
		testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
		host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
		if (c._file)
			host.WriteResource("build.txt", c._file);
		const testkit::HostRunResult run = host.Run({"g_diagnostic=true", "tarvo.RunLoop=NoSuchImpl"});
		EXPECT_TRUE(Contains(run._output, c._line)) << c._name << "\n" << run._output;
	}
}

TEST_F(HostRunTest, TheBannerShowsTheMachine)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "one host run of the plain build is enough";
#endif
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true", "tarvo.RunLoop=NoSuchImpl"});
	utsname system{};
	ASSERT_EQ(uname(&system), 0);
	EXPECT_TRUE(Matches(run._output, "\nOS version             : Linux: [^\n]+ ")) << run._output;
	EXPECT_TRUE(Contains(run._output, std::string(" ") + system.release + "\nProcessor              : ")) << run._output;
	cpu_set_t cpus;
	ASSERT_EQ(sched_getaffinity(0, sizeof(cpus), &cpus), 0);
	EXPECT_TRUE(Matches(run._output, "\nProcessor              : [1-9][0-9]*\\(" + std::to_string(CPU_COUNT(&cpus)) + "\\)x [^\n]+\n"))
		<< run._output;
	char host[256] = {};
	ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
	EXPECT_TRUE(Contains(run._output, std::string("\nComputer name          : ") + host + "\n")) << run._output;
	// The speed is shown only when the machine tells it, and then as a positive number.
	const std::string speed = "Cpu Speed (MHz)        : ";
	const size_t at = run._output.find(speed);
	if (at != std::string::npos)
	{
		EXPECT_GT(std::stod(run._output.substr(at + speed.size())), 0.0) << run._output;
		EXPECT_EQ(run._output.find(speed, at + 1), std::string::npos) << run._output;
	}
}

TEST_F(HostRunTest, TheBannerQuotesTheArguments)
{
	const testkit::HostRunResult run = _host.Run({"a.txt", "b.txt", "g_diagnostic=true", "tarvo.RunLoop=NoSuchImpl"});
	EXPECT_TRUE(Contains(run._output, R"(Command line arguments : "a.txt" "b.txt" "g_diagnostic=true" "tarvo.RunLoop=NoSuchImpl" )"))
		<< run._output;
}

TEST_F(HostRunTest, AnUnknownRunLoopIsReportedAndTheStartGoesOn)
{
	const testkit::HostRunResult run = _host.Run({"tarvo.RunLoop=NoSuchImpl"});
	EXPECT_FALSE(run._timedOut) << run._output;
	EXPECT_TRUE(Matches(run._output, "CRITICAL: Stop: Please select the correct RunLoop in the config file or command line\\." + STOP_LOCATION))
		<< run._output;
}

TEST_F(HostRunTest, AFailedApplicationStartEndsWithMinusOne)
{
	// Without its Unicode data the application cannot start.
	std::filesystem::remove(_host.ResourcePath("UnicodeData.txt"));
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true"});
	EXPECT_TRUE(run.Exited(255)) << run._status << "\n" << run._output;
	EXPECT_TRUE(Matches(run._output, "CRITICAL: Stop" + STOP_LOCATION)) << run._output;
	EXPECT_TRUE(Contains(run._output, "Application couldn't be initialized!")) << run._output;
	// The data file is opened as a file input stream on the resource folder's Url.
	EXPECT_TRUE(Contains(run._output, "CRITICAL: error open: file://" + _host.ResourcePath("UnicodeData.txt") + " error: Couldn't open file."))
		<< run._output;
}

TEST_F(HostRunTest, TheConfigurationMovesTheTemporaryAndPreferencesFolders)
{
	const std::string temporary = _host.TemporaryPath() + "/moved-temp";
	const std::string prefs = _host.TemporaryPath() + "/moved-prefs";
	std::filesystem::create_directories(temporary);
	std::filesystem::create_directories(prefs);
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true", "g_tempPath=" + temporary, "g_prefsPath=" + prefs});
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	EXPECT_TRUE(Contains(run._output, "Temporary path         : file://" + temporary + "\n")) << run._output;
	EXPECT_TRUE(Contains(run._output, "Prefs path             : file://" + prefs + "\n")) << run._output;
}

TEST_F(HostRunTest, TheModuleFolderOfTheBundleIsSearched)
{
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true", "g_moduleDiagnostic=true", "tarvo.RunLoop=NoSuchImpl"});
	EXPECT_TRUE(Matches(run._output, "Loading \\S*/Inst.app/corelibs/SampleModule.xlib with module\\(s\\) net.tarvo.sample")) << run._output;
}

// The folders reach the banner and the module search as "file" Urls made
// by the registered handler from system paths and back.
TEST_F(HostRunTest, TheStartListsItsFoldersAsFileUrlsAndLoadsTheirModules)
{
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true", "g_moduleDiagnostic=true"});
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	for (const char* label : {"Startup path           ", "Application path       ", "Resource path          ", "Module path\\(s\\)         ",
			 "Temporary path         ", "Prefs path             "})
		EXPECT_TRUE(Matches(run._output, std::string("\n") + label + ": file:///\\S+\n")) << label << "\n" << run._output;
	EXPECT_TRUE(Matches(run._output, "Resource path          : file://\\S*/Inst.app/resource\n")) << run._output;
	EXPECT_TRUE(Matches(run._output, "Loading file://\\S*/Inst.app/corelibs/SampleModule.xlib with module\\(s\\) net.tarvo.sample")) << run._output;
	EXPECT_FALSE(Contains(run._output, "No scheme handler found")) << run._output;
}

// The classes the start builds (the I/O classes with the file connection
// and the wrapped-stream base among them) have all their methods: the
// diagnostic channel names none of them as lacking one without being
// abstract.
TEST_F(HostRunTest, ADiagnosticStartFindsEveryMethodOfItsClasses)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "one host run of the plain build is enough";
#endif
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true"});
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	EXPECT_TRUE(Contains(run._output, "net.tarvo.sample: the sample execution runs")) << run._output;
	EXPECT_FALSE(Contains(run._output, "doesn't implement method")) << run._output;
}

// The sample module and the languages "de" and "en-US", each with the
// module's greeting.
void LayOutLanguages(testkit::HostHarness& host)
{
	host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
	host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	host.WriteResource("language/de/language.txt", "Deutsch\n");
	host.WriteResource("language/de/sample.module/string.txt", "// sample\n\"Greeting\" \"Hallo\"\n");
	host.WriteResource("language/en-US/language.txt", "English");
	host.WriteResource("language/en-US/sample.module/string.txt", "\"Greeting\" \"Hello\"\n");
}

// The start lists the module folder and the language folders through the
// "file" handler's browse iterator: the module found there loads, the
// language chosen exists only as a folder, and every language folder is
// read, so one without a name is reported.
TEST_F(HostRunTest, TheStartListsItsModuleAndLanguageFolders)
{
	const struct
	{
		const char* _name;
		bool _unnamedLanguage;
	} cases[] = {{"named languages", false}, {"a language without name", true}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
		LayOutLanguages(host);
		if (c._unnamedLanguage)
			host.WriteResource("language/xx/language.txt", " \n");
		const testkit::HostRunResult run = host.Run({"g_diagnostic=true", "g_moduleDiagnostic=true", "g_startupLanguage=de"});
		if (c._unnamedLanguage)
		{
			EXPECT_TRUE(Contains(run._output, "CRITICAL: String resources: Invalid language name")) << run._output;
			continue;
		}
		EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
		EXPECT_TRUE(Matches(run._output, "Loading file://\\S*/Inst.app/corelibs/SampleModule.xlib with module\\(s\\) net.tarvo.sample")) << run._output;
		EXPECT_TRUE(Contains(run._output, "Sample greeting: Hallo")) << run._output;
	}
}

// The languages come from the resource folder's "language" folder; the
// sample module's greeting is read from its folder in the current language.
// The harness sets none of LANGUAGE, LC_ALL and LC_MESSAGES.
TEST_F(HostRunTest, ModuleTextsComeFromTheLanguageFolders)
{
	const struct
	{
		const char* _name;
		const char* _argument;
		const char* _lang;
		const char* _greeting;
	} cases[] = {
		{"the startup language", "g_startupLanguage=de", "en_US.UTF-8", "Sample greeting: Hallo"},
		{"the system language", "g_diagnostic=true", "en_US.UTF-8", "Sample greeting: Hello"},
		{"the system language without folder: the default", "g_diagnostic=true", "fr_FR.UTF-8", "Sample greeting: Hello"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c._name);
		testkit::HostHarness host{TARVO_HOST_EXECUTABLE};
		LayOutLanguages(host);
		host.SetEnvironment("LANG", c._lang);
		const testkit::HostRunResult run = host.Run({"g_diagnostic=true", c._argument});
		EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
		EXPECT_TRUE(Contains(run._output, c._greeting)) << run._output;
	}
}

TEST_F(HostRunTest, TheSampleExecutionRunsOnceAndTheHostEndsWithZero)
{
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true"});
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	const std::string line = "net.tarvo.sample: the sample execution runs";
	const size_t first = run._output.find(line);
	EXPECT_NE(first, std::string::npos) << run._output;
	EXPECT_EQ(run._output.find(line, first + 1), std::string::npos) << run._output;
	EXPECT_TRUE(run._output.find("Loading ") == std::string::npos || run._output.find("Loading ") < first) << run._output;
}

TEST_F(HostRunTest, EveryUnitOfTheStartInitialisesInItsGroup)
{
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true"});
	// The start reached the sample's execution, so every unit was initialised.
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	EXPECT_TRUE(Contains(run._output, "net.tarvo.sample: the sample execution runs")) << run._output;
	EXPECT_FALSE(Contains(run._output, "of different dependency group")) << run._output;
	EXPECT_FALSE(Contains(run._output, "could not be initialized")) << run._output;
}

// The same module in two files: the second copy is refused with the duplicate
// report, and the first copy's execution still runs, once.
TEST_F(HostRunTest, ASecondCopyOfAModuleLibraryIsRefusedAndTheFirstStillRuns)
{
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE, "SampleModuleCopy.xlib");
	const testkit::HostRunResult run = _host.Run({"g_diagnostic=true"});
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	EXPECT_TRUE(Matches(run._output, "\nCRITICAL: Duplicate definition for net\\.tarvo\\.sample" + STOP_LOCATION + "\n")) << run._output;
	const std::string line = "net.tarvo.sample: the sample execution runs";
	const size_t first = run._output.find(line);
	EXPECT_NE(first, std::string::npos) << run._output;
	EXPECT_EQ(run._output.find(line, first + 1), std::string::npos) << run._output;
}

// A file the system loader refuses is warned about once, naming its Url once.
TEST_F(HostRunTest, AModuleFileTheLoaderRefusesIsNamedOnceInItsWarning)
{
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	const std::string path = _host.CorelibsPath() + "/Broken.xlib";
	std::ofstream(path) << "not a shared object\n";
	const testkit::HostRunResult run = _host.Run({});
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	const std::string url = "file://" + path;
	const size_t first = run._output.find(url);
	ASSERT_NE(first, std::string::npos) << run._output;
	EXPECT_EQ(run._output.find(url, first + 1), std::string::npos) << run._output;
	EXPECT_TRUE(Matches(run._output, "(^|\n)WARNING: Could not load dll\\. Error code: [^\n]+\\. \\(file://[^\n]*/Broken\\.xlib\\)" + STOP_LOCATION + "\n"))
		<< run._output;
}

size_t CountBlankLines(const std::string& text)
{
	size_t count = 0;
	for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 1))
		++count;
	return count;
}

// The memory model is a choice without regard to case; any other value gives
// the release model and is reported as an unknown parameter.
TEST_F(HostRunTest, TheMemoryModelIsAChoiceAndAnyOtherValueIsReported)
{
	struct Case
	{
		const char* _value;
		const char* _model;
		bool _reported;
	};
	const Case cases[] = {
		{"Release", "release", false},
		{"DEBUG", "debug", false},
		{"c", "c", false},
		{"bogus", "release", true},
	};
	_host.AddModuleLibrary(TARVO_SAMPLE_MODULE);
	std::vector<size_t> blankLines;
	for (const Case& c : cases)
	{
		const testkit::HostRunResult run = _host.Run({std::string("g_alloc=") + c._value, "g_diagnostic=true"});
		EXPECT_TRUE(run.Exited(0)) << c._value << "\n" << run._output;
		EXPECT_TRUE(Contains(run._output, std::string("Memory model           : ") + c._model + "\n")) << c._value << "\n" << run._output;
		const std::string report = std::string("\nWARNING: Unknown parameter \"") + c._value + "\" for command line argument \"g_alloc\"" + STOP_LOCATION + "\n";
		EXPECT_EQ(Matches(run._output, report), c._reported) << c._value << "\n" << run._output;
		blankLines.push_back(CountBlankLines(run._output));
	}
	// Only the report has framing lines, one before and one after it.
	EXPECT_EQ(blankLines, (std::vector<size_t>{blankLines[0], blankLines[0], blankLines[0], blankLines[0] + 2}));
}

// What the entry made before the failing step goes with it: the debug
// allocators report no leak. A loop that cannot run prints no stop.
TEST(HostFaultTest, AFailedStepUpToTheLoopEndsWithMinusOneLeavesNothingAndTheEndStillRuns)
{
	struct Case
	{
		const char* _fault;
		const char* _stop;
	};
	const Case cases[] = {
		{"thread", "CRITICAL: Stop: Could not allocate thread."},
		{"enqueue", "CRITICAL: Stop: Could not enqueue job."},
		{"observer", "CRITICAL: Stop: Could not add observable."},
		{"observer-late", "CRITICAL: Stop: Could not add observable."},
		{"loop", nullptr},
	};
	for (const Case& c : cases)
	{
		testkit::HostHarness host{TARVO_FAULT_HOST};
		host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
		host.SetEnvironment("TARVO_TEST_FAULT", c._fault);
		const testkit::HostRunResult run = host.Run({"g_alloc=debug"});
		EXPECT_TRUE(run.Exited(255)) << c._fault << ": " << run._status << "\n" << run._output;
		if (c._stop)
		{
			EXPECT_TRUE(Matches(run._output, std::string(c._stop) + STOP_LOCATION)) << c._fault << "\n" << run._output;
		}
		EXPECT_FALSE(Contains(run._output, "Memory Leaks Detected:")) << c._fault << "\n" << run._output;
		EXPECT_TRUE(Contains(run._output, "TarvoEnd ran\n")) << c._fault << "\n" << run._output;
	}
}

TEST(HostFaultTest, AThreadStartThatFailsInTheClosureJobIsReportedAndTheLoopKeepsRunning)
{
	testkit::HostHarness host{TARVO_FAULT_HOST};
	host.WriteConfig("tarvo.RunLoop=CmdLineRunLoopImpl\n");
	host.SetEnvironment("TARVO_TEST_FAULT", "start");
	// Once the stop is out, the host is asked whether its loop still runs, then ends it.
	host.SignalWhenOutputHolds("CRITICAL: Stop [main.cpp(", SIGUSR1);
	const testkit::HostRunResult run = host.Run({"g_alloc=debug"});
	EXPECT_TRUE(run.Exited(0)) << run._status << " " << run._signal << "\n" << run._output;
	EXPECT_TRUE(Matches(run._output, "CRITICAL: Stop \\[main\\.cpp\\(\\d+\\)\\]")) << run._output;
	EXPECT_TRUE(Contains(run._output, "loop running=1\n")) << run._output;
	// The thread that never started is not waited for, and it is freed.
	EXPECT_TRUE(Contains(run._output, "TarvoEnd ran\n")) << run._output;
	EXPECT_FALSE(Contains(run._output, "Memory Leaks Detected:")) << run._output;
}

class ProbeRunTest : public HostRunTest
{
protected:
	ProbeRunTest() { _host.AddModuleLibrary(TARVO_PROBE_MODULE); }

	std::string LogPath() const { return _host.TemporaryPath() + "/probe.log"; }

	testkit::HostRunResult Run(std::vector<std::string> arguments) const
	{
		arguments.push_back("probe_log=" + LogPath());
		return _host.Run(arguments);
	}
};

TEST_F(ProbeRunTest, TheExitCodeFollowsTheExitObserversErrors)
{
	struct Case
	{
		const char* _name;
		std::vector<std::string> _arguments;
		int _status;
	};
	const Case cases[] = {
		{"no executions, no observer errors", {}, 0},
		{"executions leaving the state at 0", {"probe_executions=b,a"}, 0},
		{"an IllegalState error with code 5", {"probe_exitErrors=illegal:5"}, 5},
		{"code 300 keeps its low eight bits", {"probe_exitErrors=illegal:300"}, 44},
		{"an out-of-memory error", {"probe_exitErrors=oom"}, 255},
		{"two observers: the IllegalState error's code", {"probe_exitErrors=oom,illegal:9"}, 9},
	};
	for (const Case& c : cases)
	{
		std::filesystem::remove(LogPath());
		const testkit::HostRunResult run = Run(c._arguments);
		EXPECT_TRUE(run.Exited(c._status)) << c._name << ": " << run._status << "\n" << run._output;
	}
	// The executions of the second case ran in id order, off the main thread.
	const testkit::HostRunResult run = Run({"probe_executions=b,a"});
	EXPECT_EQ(testkit::TemporaryFolder::Read(LogPath()), "a main=0\nb main=0\n") << run._output;
}

TEST_F(ProbeRunTest, HelpRunsNoExecutionAndPrintsNothing)
{
	const testkit::HostRunResult run = Run({"help", "probe_executions=a"});
	EXPECT_TRUE(run.Exited(255)) << run._status << "\n" << run._output;
	EXPECT_EQ(run._output, "");
	EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(ProbeRunTest, StateOneKeepsTheHostRunningUntilAnotherThreadSetsTwo)
{
	const testkit::HostRunResult run = Run({"probe_executions=a", "probe_state=1", "probe_laterState=2"});
	EXPECT_TRUE(run.Exited(0)) << run._status << "\n" << run._output;
	EXPECT_EQ(testkit::TemporaryFolder::Read(LogPath()), "a main=0\n");
}

// The job's end is still in the probe library on a worker while the host ends:
// the library goes only once that worker has left it.
TEST_F(ProbeRunTest, AJobEndingOnAWorkerKeepsItsLibraryMappedUntilItIsDone)
{
	const testkit::HostRunResult run = Run({"probe_executions=a", "probe_lateJobEnd=300"});
	EXPECT_TRUE(run.Exited(0)) << run._status << " " << run._signal << "\n" << run._output;
	EXPECT_EQ(testkit::TemporaryFolder::Read(LogPath()), "a main=0\nlate ending elsewhere\n");
}

// The call is in this library: the kernel's end runs it before the library goes.
TEST_F(ProbeRunTest, ACallDeferredByAnExecutionHasRunBeforeItsLibraryIsUnloaded)
{
	const testkit::HostRunResult run = Run({"probe_executions=a", "probe_deferCall=1"});
	EXPECT_TRUE(run.Exited(0)) << run._status << " " << run._signal << "\n" << run._output;
	EXPECT_EQ(testkit::TemporaryFolder::Read(LogPath()), "a main=0\ndeferred ran\n");
}

} // namespace
} // namespace tarvo
