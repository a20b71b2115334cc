// The kernel start and end against recording services: the order of the
// steps, each failure's lines, the help start, the memory model, the wait for
// a debugger, the log file, the preferences folder and the banner.
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "implementation/host/generalsettings.h"
#include "implementation/objectmodel/kernelstart.h"
#include "implementation/objectmodel/moduledll.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "implementation/host/systemoutput.h"
#include "tarvo/calendartime.h"
#include "tarvo/testkit/stdoutcapture.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

// Cuts at line feeds and drops them. "a\n\nb" gives "a", "" and "b", so blank lines survive, while
// "a\n" gives just "a": the loop ends once start reaches the end of the text. Empty text gives an
// empty list.
std::vector<std::string> SplitLines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size())
	{
		const size_t end = text.find('\n', start);
		lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return lines;
}

// Recording services: every call is noted by name; Bool steps succeed unless
// named in _failing. A test that loads module libraries starts the real
// object model, through which the libraries load.
class KernelStartTest : public initializationtest::InitializationFixture
{
protected:
	// The running services are copied in the initializer list, before the body replaces them, so
	// the destructor can put them back. The recording lambdas capture nothing and find the test
	// through _current, which is therefore set first.
	KernelStartTest() : _savedServices(kernelServices)
	{
		_current = this;
		// Date formats such as %x depend on the locale. Fixing it to "C" keeps the expected texts
		// the same on every machine.
		setlocale(LC_ALL, "C");
		_folders[FOLDERKIND::STARTUP] = _folder.Path() + "/start";
		_folders[FOLDERKIND::APPLICATION] = _folder.Path() + "/start/Setup.app";
		_folders[FOLDERKIND::EXECUTABLE] = _folder.Path() + "/start/Setup.app/Contents/MacOS/Setup";
		_folders[FOLDERKIND::RESOURCE] = _folder.Path() + "/start/Setup.app/Contents/resource";
		_folders[FOLDERKIND::TEMPORARY] = _folder.Path() + "/tmp";
		_folders[FOLDERKIND::PREFS] = _folder.Path() + "/config/Preferences/TARVO/Setup_00";
		_folders[FOLDERKIND::GLOBAL_PREFS] = _folder.Path() + "/config/Preferences/TARVO";
		// Just the temporary and the module folder are made here. The preferences folder is left
		// out on purpose, because making it is part of what the start is tested for.
		mkdir((_folder.Path() + "/tmp").c_str(), 0700);
		_config["g_modulePath"] = _folder.Path() + "/modules";
		mkdir(_config["g_modulePath"].c_str(), 0700);
		kernelServices = Recording();
	}

	// The recorded end steps merely note their names, so whatever a test really opened has to be
	// released here: the log file, then the module libraries, then the object model they were
	// loaded through. Members are destroyed after this body, so _handOver and the temporary folder
	// still exist while that happens.
	~KernelStartTest() override
	{
		kernelServices = _savedServices;
		CloseLogFile();
		KernelError ignored;
		UnloadModuleLibraries(&ignored);
		// Set when the initObjectModel service really started the model. The capture keeps the
		// lines printed while freeing it out of the test output.
		if (_objectModelUp)
			CaptureLines([] { FreeObjectModel(); });
		// These flags are global to the process. A test that sets one would otherwise change the
		// starts of the tests that run after it.
		for (Bool* flag : {&g_disableConsoleOutput, &g_waitForDebugger, &g_diagnostic})
			*flag = false;
		// Comes last: Note, Step and the other recorders dereference _current without a check.
		_current = nullptr;
	}

	static void Note(const char* name) { _current->_calls.emplace_back(name); }
	// The name is noted before the failure is looked up, so a failing step is still the last entry
	// in _calls. EachFailingStepPrintsItsLinesAndEndsTheStart relies on that.
	static Bool Step(const char* name)
	{
		Note(name);
		return !_current->_failing.count(name);
	}

	// Builds the table of services that stand in for the real ones. Most of them note a name;
	// queries that may be asked at several points, such as isDebuggerAttached or getFolderUrl,
	// answer without noting anything, so they don't appear in START_STEPS.
	static KernelServices Recording()
	{
		KernelServices s{};
		s.prepareKernelModules = [] { return Step("prepareKernelModules"); };
		s.initConfigDatabase = [](Int32, char**) { return Step("initConfigDatabase"); };
		s.isHelpRequested = [] {
			Note("isHelpRequested");
			return _current->_help;
		};
		// Notes the call and also really switches the output, so the help test can check which
		// lines still get through.
		s.setOutputOff = [](Bool off) {
			Note(off ? "setOutputOff(true)" : "setOutputOff(false)");
			SetConsoleOutputDisabled(off);
		};
		s.applyCpuFeatureOptions = [] { Note("applyCpuFeatureOptions"); };
		// The pointer leads into the string held by _config and stays good until a test changes or
		// erases that entry. A missing key answers null, which stands for a setting that was not
		// given.
		s.getConfigText = [](const char* key) -> const char* {
			auto found = _current->_config.find(key);
			return found == _current->_config.end() ? nullptr : found->second.c_str();
		};
		// An unset key answers isDefault. A set key is compared without regard to case, and the
		// default no longer counts: with g_alloc=fast each choice answers false, even the default
		// one. Choices and help text are collected just for a help start.
		s.queryConfigChoice = [](const char* key, const char* choice, Bool isDefault, Int32 category, const char* help) {
			if (_current->_help)
			{
				_current->_helpChoices.push_back(std::string(key) + "=" + choice + "/" + std::to_string(category));
				_current->_allocHelp = help;
			}
			auto found = _current->_config.find(key);
			return found == _current->_config.end() ? isDefault : strcasecmp(found->second.c_str(), choice) == 0;
		};
		// Keeps the two flags in the order debug, c, which is the order the table in
		// TheMemoryModelComesFromGAlloc uses.
		s.initMemoryGlobals = [](Bool debug, Bool c) {
			_current->_memory = {debug, c};
			return Step("initMemoryGlobals");
		};
		s.initCoreThreads = [](Int) { return Step("initCoreThreads"); };
		s.setCommandLine = [](Int32, char**) { Note("setCommandLine"); };
		// Starts the real object model when a test asked for it, and at most once per successful
		// start, since one test may call Start several times. The answer to the kernel start comes
		// from Step, whatever InitObjectModel returned.
		s.initObjectModel = [] {
			if (_current->_realObjectModel && !_current->_objectModelUp)
			{
				coreFrameworkModule._initializer = nullptr;
				_current->UseKernelErrors();
				_current->_objectModelUp = InitObjectModel();
			}
			return Step("initObjectModel");
		};
		s.isApplicationResolved = [] { return Step("isApplicationResolved"); };
		// Counts down with each question: with _debuggerAfter at 2 the answers are false, false,
		// true, and true from then on. At the default of 0 the first answer is already true.
		s.isDebuggerAttached = [] { return _current->_debuggerAfter-- <= 0; };
		s.waitOneSecond = [] { Note("waitOneSecond"); };
		// Really opens the file, so tests can look at its contents and mode. The note shows
		// whether the start got as far as opening it.
		s.openLogFile = [](const char* path) {
			Note("openLogFile");
			return OpenLogFile(path);
		};
		// One chosen folder kind fails with an error set, as a failing service has to explain
		// itself. The others answer the path from _folders as a url.
		s.getFolderUrl = [](FOLDERKIND kind, ModuleUrl* url, KernelError* error) {
			if (_current->_failingFolder == kind)
			{
				error->Set(KERNELERROR::ILLEGAL_STATE, "no folder");
				return false;
			}
			const std::string& path = _current->_folders[kind];
			return url->SetPath(path.c_str(), Int(path.size()));
		};
		// The build number 19019 appears in the banner as 19.019. Both values are written even
		// when the answer is false, so the "not available" line has to come from the return value.
		s.readBuildNumber = [](Int* build, char* version, Int capacity) {
			*build = 19019;
			snprintf(version, size_t(capacity), "Unknown");
			return _current->_buildReadable;
		};
		// Without a machine the summary is left as the caller passed it, which gives the empty OS
		// and computer name lines in the banner.
		s.getMachineSummary = [](MachineSummary* summary) {
			if (_current->_machine)
				*summary = *_current->_machine;
		};
		s.getParallelThreadCount = [] { return Int(6); };
		s.getCommandLineArgCount = [] { return Int32(_current->_arguments.size()); };
		s.getCommandLineArg = [](Int32 index) { return _current->_arguments[size_t(index)].c_str(); };
		// Records the id and reports success without registering the module anywhere.
		s.registerModule = [](ModuleEntity* module) {
			_current->_registered.emplace_back(module->_id.GetCString());
			return true;
		};
		s.resolveAndInitializeModules = [] { return Step("resolveAndInitializeModules"); };
		s.installCtrlCHandler = [] { Note("installCtrlCHandler"); };
		// Prints through DebugOutput, so this line obeys the console switch: it shows up after
		// setOutputOff(false), but not when g_disableConsoleOutput keeps the output off.
		s.printCommandLineHelp = [] {
			Note("printCommandLineHelp");
			DebugOutput(OUTPUT_DIAGNOSTIC, "g_alloc=[debug|release|c]", 0, nullptr);
		};
		s.configDatabaseFinish = [] { Note("configDatabaseFinish"); };
		s.stopCoreThreads = [] { Note("stopCoreThreads"); };
		s.freeObjectModel = [] { Note("freeObjectModel"); };
		s.clearMemoryObserverLists = [] { Note("clearMemoryObserverLists"); };
		s.endCoreThreads = [] { Note("endCoreThreads"); };
		s.unloadModuleLibraries = [] { Note("unloadModuleLibraries"); };
		s.freeConfigDatabase = [] { Note("freeConfigDatabase"); };
		s.freeCoreThreadGlobals = [] { Note("freeCoreThreadGlobals"); };
		s.resetSystemGlobals = [] { Note("resetSystemGlobals"); };
		s.freeAllocators = [] { Note("freeAllocators"); };
		s.closeLogFile = [] { Note("closeLogFile"); };
		s.restoreFrameworkBindings = [] { Note("restoreFrameworkBindings"); };
		return s;
	}

	// Starts, capturing the printed lines.
	Bool Start()
	{
		// The capture has to begin before TarvoStart and be finished before the lines are split.
		// _lines is replaced by each start, whereas _calls and _registered keep growing until a
		// test clears them.
		testkit::StdoutCapture capture;
		char program[] = "Setup";
		// Ends with a null pointer, as the argument array of main does.
		char* argv[] = {program, nullptr};
		const Bool started = TarvoStart(1, argv, [] { Note("installHooks"); });
		_lines = SplitLines(capture.Finish());
		return started;
	}

	// A copy of the built beta library in the module folder.
	void AddModuleLibrary()
	{
		// Makes the initObjectModel service start the real model, which the library needs in order
		// to load. Has to be called before Start.
		_realObjectModel = true;
		_handOver.emplace();
		// Lands in the folder that g_modulePath names by default, so a start finds it without
		// further settings.
		_folder.Copy(std::string(TARVO_TEST_XLIB_DIR) + "/tarvo_test_beta.xlib", "modules/beta.xlib");
	}

	bool Registered(const std::string& id) const { return std::find(_registered.begin(), _registered.end(), id) != _registered.end(); }

	std::string Url(FOLDERKIND kind) { return "file://" + _folders[kind]; }

	// The lines that a step's failure adds, without the stop's location.
	std::vector<std::string> Messages() const
	{
		std::vector<std::string> messages;
		// "CRITICAL: Stop" with or without a location in brackets becomes "Stop". A line such as
		// "CRITICAL: Stop: Could not create preference directory" has a colon instead of " [" and
		// is kept whole.
		for (const std::string& line : _lines)
			messages.push_back(line == "CRITICAL: Stop" || line.rfind("CRITICAL: Stop [", 0) == 0 ? "Stop" : line);
		return messages;
	}

	// The test whose members the recorders use. Set by the constructor and cleared by the
	// destructor, so one fixture object can be active at a time.
	static inline KernelStartTest* _current = nullptr;
	// Declared before the other instance members, so it is constructed first and removed last. The
	// paths built in the constructor start from it.
	testkit::TemporaryFolder _folder;
	std::map<FOLDERKIND, std::string> _folders;
	// Settings by key. An absent key means the setting was not given, which differs from an empty
	// value.
	std::map<std::string, std::string> _config;
	// Names of the steps that answer false. Names that only pass through Note have no result and
	// can't fail this way.
	std::set<std::string> _failing;
	// The start value equals none of the kinds in _folders, so no folder fails unless a test picks
	// one.
	FOLDERKIND _failingFolder = FOLDERKIND(-1);
	std::vector<std::string> _calls;
	std::vector<std::string> _lines;
	std::vector<std::string> _registered;
	std::vector<std::string> _helpChoices;
	std::vector<std::string> _arguments;
	std::string _allocHelp;
	// The debug and c flags last given to initMemoryGlobals; both false stands for the release
	// model.
	std::pair<Bool, Bool> _memory{};
	// What the machine information answers; nothing: the empty dictionary.
	std::optional<MachineSummary> _machine;
	Bool _help = false;
	Bool _buildReadable = true;
	// The test's wish for the real object model. _objectModelUp below tells whether it was really
	// started and so has to be freed.
	Bool _realObjectModel = false;
	Bool _objectModelUp = false;
	// How many times isDebuggerAttached answers false before it answers true.
	int _debuggerAfter = 0;

private:
	// Empty in tests without module libraries. Otherwise it is held until the destructor's body
	// has unloaded the libraries and freed the object model.
	std::optional<initializationtest::KernelRingHandOver> _handOver;
	KernelServices _savedServices;
};

// The noted calls of a plain successful start. Positions matter: the help test inserts at index 3,
// right after isHelpRequested, and replaces the last entry. A step added here moves those places.
const std::vector<std::string> START_STEPS = {"prepareKernelModules", "initConfigDatabase", "isHelpRequested", "applyCpuFeatureOptions",
	"initMemoryGlobals", "installHooks", "initCoreThreads", "setCommandLine", "initObjectModel", "isApplicationResolved",
	"resolveAndInitializeModules", "installCtrlCHandler", "configDatabaseFinish"};

// The noted calls of TarvoEnd, the same after a full, a failed and a help start.
const std::vector<std::string> END_STEPS = {"stopCoreThreads", "freeObjectModel", "clearMemoryObserverLists", "endCoreThreads",
	"unloadModuleLibraries", "freeConfigDatabase", "freeCoreThreadGlobals", "resetSystemGlobals", "freeAllocators", "closeLogFile",
	"restoreFrameworkBindings"};

TEST_F(KernelStartTest, StartRunsItsStepsInOrderAndEndRunsAllOfItsOwn)
{
	// The head of the list is taken before the start, and its ids are compared with those that
	// registerModule received during it.
	ModuleEntity* const hostModules = g_privateModules;
	EXPECT_TRUE(Start());
	EXPECT_EQ(_calls, START_STEPS);
	std::vector<std::string> own;
	for (ModuleEntity* module = hostModules; module; module = module->_nextModule)
		own.emplace_back(module->_id.GetCString());
	EXPECT_EQ(_registered, own) << "the executable's own modules, in list order";
	struct stat status{};
	EXPECT_EQ(stat(_folders[FOLDERKIND::PREFS].c_str(), &status), 0) << "the preferences folder is made";

	_calls.clear();
	// Set to true beforehand, so finding it false afterwards shows that TarvoEnd resets it.
	g_excludeSpinlockTime = true;
	EXPECT_TRUE(TarvoEnd());
	EXPECT_FALSE(g_excludeSpinlockTime);
	EXPECT_EQ(_calls, END_STEPS);
}

TEST_F(KernelStartTest, EachFailingStepPrintsItsLinesAndEndsTheStart)
{
	// Pairs a failing step with its printed lines. prepareKernelModules fails silently; the other
	// steps end with a stop, some after a message of their own.
	struct Case
	{
		const char* failing;
		std::vector<std::string> lines;
	} cases[] = {
		{"prepareKernelModules", {}},
		{"initConfigDatabase", {"Error initializing configuration database", "Stop"}},
		{"initMemoryGlobals", {"Stop"}},
		{"initCoreThreads", {"Stop"}},
		{"initObjectModel", {"Error initializing object model", "Stop"}},
		{"isApplicationResolved", {"Application couldn't be initialized!", "Stop"}},
	};
	for (const Case& c : cases)
	{
		// Cleared for each case, so that the last call belongs to this start and shows that no
		// noted step ran after the failing one.
		_calls.clear();
		_failing = {c.failing};
		EXPECT_FALSE(Start()) << c.failing;
		EXPECT_EQ(Messages(), c.lines) << c.failing;
		EXPECT_EQ(_calls.back(), c.failing);
		// Modules are registered after all of these steps. The list isn't cleared between cases,
		// so one early registration would fail the remaining cases too.
		EXPECT_TRUE(_registered.empty());
	}
}

// TarvoEnd must cope with a start that stopped halfway: the first round fails at the second step,
// the second returns false because of the help. _calls is cleared in between to leave the end's
// own steps.
TEST_F(KernelStartTest, EndRunsAllItsStepsAfterAFailedOrAHelpStart)
{
	_failing = {"initConfigDatabase"};
	EXPECT_FALSE(Start());
	_calls.clear();
	EXPECT_TRUE(TarvoEnd());
	EXPECT_EQ(_calls, END_STEPS);

	_failing.clear();
	_help = true;
	EXPECT_FALSE(Start());
	_calls.clear();
	EXPECT_TRUE(TarvoEnd());
	EXPECT_EQ(_calls, END_STEPS);
}

TEST_F(KernelStartTest, BadModuleListsAndBannerFoldersEndTheStart)
{
	// One character more than a path can hold. The start ends with a single line, before any of
	// the banner is printed.
	_config["g_modulePath"] = std::string(PATH_CAPACITY + 1, 'm');
	EXPECT_FALSE(Start());
	ASSERT_EQ(_lines.size(), 1u);
	EXPECT_EQ(_lines[0].rfind("CRITICAL: Invalid module path", 0), 0u) << _lines[0];

	_config["g_modulePath"] = _folder.Path() + "/modules";
	// The banner asks for the temporary folder right after it lists the module paths. The last
	// three lines are therefore the module paths, the error of the start and the stop.
	_failingFolder = FOLDERKIND::TEMPORARY;
	EXPECT_FALSE(Start());
	const std::vector<std::string> messages = Messages();
	ASSERT_GE(messages.size(), 2u);
	EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
		(std::vector<std::string>{"Error initializing TarvoStart().", "Stop"}));
	EXPECT_EQ(messages[messages.size() - 3].rfind("Module path(s)", 0), 0u) << "the banner ends at the failing folder";
	EXPECT_TRUE(_registered.empty());
}

TEST_F(KernelStartTest, ASearchErrorAndAFailedResolutionLetTheStartGoOn)
{
	AddModuleLibrary();
	// The missing folder stands first. Its error ends the search, so the library in the second
	// folder stays unregistered, yet the start returns true.
	_config["g_modulePath"] = _folder.Path() + "/missing;" + _folder.Path() + "/modules";
	_failing = {"resolveAndInitializeModules"};
	EXPECT_TRUE(Start());
	EXPECT_FALSE(Registered("net.tarvo.test.beta")) << "the later folder is not searched";
	const std::vector<std::string> messages = Messages();
	ASSERT_GE(messages.size(), 2u);
	EXPECT_EQ(messages[messages.size() - 2].rfind("CRITICAL: No such file or directory (file://" + _folder.Path() + "/missing)", 0), 0u)
		<< messages[messages.size() - 2];
	EXPECT_EQ(messages.back(), "Stop");
	// The steps after the failed resolution still run, down to the end of the configuration.
	EXPECT_EQ(std::vector<std::string>(_calls.end() - 3, _calls.end()),
		(std::vector<std::string>{"resolveAndInitializeModules", "installCtrlCHandler", "configDatabaseFinish"}));
}

TEST_F(KernelStartTest, AHelpStartPrintsOnlyTheHelpAndReturnsFalse)
{
	// The library must be loaded in a help start too, since it may add help of its own.
	AddModuleLibrary();
	_help = true;
	EXPECT_FALSE(Start());
	EXPECT_EQ(_lines, std::vector<std::string>{"g_alloc=[debug|release|c]"});
	EXPECT_TRUE(Registered("net.tarvo.test.beta")) << "module libraries load for their help";
	// Derived from the plain start: output goes off right after isHelpRequested, and
	// configDatabaseFinish at the end gives way to switching the output on and printing the help.
	std::vector<std::string> expected = START_STEPS;
	expected.insert(expected.begin() + 3, "setOutputOff(true)");
	expected.back() = "setOutputOff(false)";
	expected.push_back("printCommandLineHelp");
	EXPECT_EQ(_calls, expected);
	EXPECT_EQ(_helpChoices, (std::vector<std::string>{"g_alloc=debug/1", "g_alloc=release/1", "g_alloc=c/1"}));
	EXPECT_EQ(_allocHelp,
		"Set the memory model.\n'c' uses standard malloc/free calls (memory leaks will only be shown in debug builds).\n'debug' tracks "
		"memory leaks and adds memory protection.\n'release' is a fast implementation without any checks.");

	// Switched off by the setting, the output stays off.
	g_disableConsoleOutput = true;
	_help = false;
	EXPECT_TRUE(Start());
	EXPECT_TRUE(_lines.empty());
	EXPECT_TRUE(IsConsoleOutputDisabled());
	// A help start switches output off and on again for its text. With g_disableConsoleOutput set,
	// even the help line has to stay hidden.
	_help = true;
	EXPECT_FALSE(Start());
	EXPECT_TRUE(_lines.empty());
	// The destructor resets the g_disableConsoleOutput flag but not this switch, so it is put back
	// here for the tests that follow.
	SetConsoleOutputDisabled(false);
}

TEST_F(KernelStartTest, TheMemoryModelComesFromGAlloc)
{
	// "DeBuG" and "C" show that case doesn't matter. "fast" matches no choice and a null value
	// means no setting; both leave the two flags false, which is the release model.
	struct Case
	{
		const char* value;
		std::pair<Bool, Bool> flags;
		const char* shown;
	} cases[] = {
		{"DeBuG", {true, false}, "debug"},
		{"release", {false, false}, "release"},
		{"C", {false, true}, "c"},
		{"fast", {false, false}, "release"},
		{nullptr, {false, false}, "release"},
	};
	for (const Case& c : cases)
	{
		// _config lives on across the cases, so the last one has to remove the key to test a
		// missing setting.
		if (c.value)
			_config["g_alloc"] = c.value;
		else
			_config.erase("g_alloc");
		EXPECT_TRUE(Start());
		EXPECT_EQ(_memory, c.flags) << (c.value ? c.value : "none");
		EXPECT_NE(std::find(_lines.begin(), _lines.end(), std::string("Memory model           : ") + c.shown), _lines.end());
	}
	EXPECT_TRUE(_helpChoices.empty()) << "registered only for the help";
}

TEST_F(KernelStartTest, WaitingForADebuggerPrintsUntilOneIsFound)
{
	g_waitForDebugger = true;
	// Two questions answer false, each followed by a waiting line and one second's wait; the third
	// finds the debugger. These lines come before the banner, hence the first four.
	_debuggerAfter = 2;
	EXPECT_TRUE(Start());
	const std::vector<std::string> wait(_lines.begin(), _lines.begin() + 4);
	EXPECT_EQ(wait, (std::vector<std::string>{"Process is now waiting for a debugger to continue...", "...waiting for debugger...",
						"...waiting for debugger...", "...debugger found"}));
	EXPECT_EQ(std::count(_calls.begin(), _calls.end(), "waitOneSecond"), 2);
}

TEST_F(KernelStartTest, TheBannerListsEveryLineInOrder)
{
	_arguments = {"-help=x", "a b"};
	// The same folder twice, once with a slash at its end. The banner shows both without the
	// slash, joined by "; ".
	_config["g_modulePath"] = _folder.Path() + "/modules;" + _folder.Path() + "/modules/";
	EXPECT_TRUE(Start());
	// One line with the date, 17 further lines with a label, and a blank line that closes the
	// banner. The fixed indexes below, such as 17 for the arguments, depend on this order.
	ASSERT_EQ(_lines.size(), 19u);
	EXPECT_EQ(_lines[0].rfind("Application start      : ", 0), 0u);
	// Just the date is compared, formatted the same way as in the banner. The time of day after "
	// at " moves on between the start and this check.
	char expectedDate[CalendarTime::TEXT_CAPACITY];
	CalendarTime::Format(expectedDate, GetCurrentCalendarTime(), "%x");
	EXPECT_NE(_lines[0].find(std::string(expectedDate) + " at "), std::string::npos) << _lines[0];
	const std::string modules = "file://" + _folder.Path() + "/modules";
	const std::vector<std::string> rest(_lines.begin() + 1, _lines.end());
	EXPECT_EQ(rest, (std::vector<std::string>{
						"Executable             : 64 Bit",
						"Version / Build        : 19.019 / Unknown",
						"Debugger               : available",
						"Memory model           : release",
						"Startup path           : " + Url(FOLDERKIND::STARTUP),
						"Application path       : " + Url(FOLDERKIND::APPLICATION),
						"Application executable : " + Url(FOLDERKIND::EXECUTABLE),
						"Resource path          : " + Url(FOLDERKIND::RESOURCE),
						"Module path(s)         : " + modules + "; " + modules,
						"Temporary path         : " + Url(FOLDERKIND::TEMPORARY),
						"Prefs path             : " + Url(FOLDERKIND::PREFS),
						"Global Prefs path      : " + Url(FOLDERKIND::GLOBAL_PREFS),
						"OS version             : ",
						"Computer name          : ",
						"Thread Count           : 6",
						"Application Type       : Modular",
						"Command line arguments : \"-help=x\" \"a b\" ",
						"",
					}));

	_arguments.clear();
	_buildReadable = false;
	// High enough that the banner's question is answered with false. g_waitForDebugger is off, so
	// the start doesn't wait.
	_debuggerAfter = 100;
	EXPECT_TRUE(Start());
	EXPECT_EQ(_lines[2], "Version / Build        : not available");
	EXPECT_EQ(_lines[3], "Debugger               : not available");
	EXPECT_EQ(_lines[17], "Command line arguments : none");

	// An argument longer than a line is cut, and the banner goes on.
	_arguments = {std::string(100000, 'x')};
	EXPECT_TRUE(Start());
	ASSERT_EQ(_lines.size(), 19u);
	EXPECT_EQ(_lines[17].rfind("Command line arguments : \"xxx", 0), 0u);
	EXPECT_LT(_lines[17].size(), 100000u);
}

TEST_F(KernelStartTest, TheBannerShowsTheMachineLinesThatHaveValues)
{
	// The machine's answer and the banner lines expected from it. The OS and computer name lines
	// appear even when empty; the processor line needs at least one count other than zero, and the
	// speed line a frequency.
	struct Case
	{
		const char* _name;
		MachineSummary _machine;
		std::vector<std::string> _lines;
	};
	const std::string os = "OS version             : Linux: Debian GNU/Linux 12 (bookworm) 6.1.0";
	const std::string host = "Computer name          : buildhost";
	const std::string threads = "Thread Count           : 6";
	const Case cases[] = {
		{"every value", {"Linux: Debian GNU/Linux 12 (bookworm) 6.1.0", 4, 8, "Acme Fast X1 CPU", "buildhost", "4700.5"},
			{os, "Processor              : 4(8)x Acme Fast X1 CPU", host, threads, "Cpu Speed (MHz)        : 4700.5"}},
		{"unknown frequency", {"Linux: Debian GNU/Linux 12 (bookworm) 6.1.0", 4, 8, "Acme Fast X1 CPU", "buildhost", ""},
			{os, "Processor              : 4(8)x Acme Fast X1 CPU", host, threads}},
		{"no counts", {"Linux: Debian GNU/Linux 12 (bookworm) 6.1.0", 0, 0, "Acme Fast X1 CPU", "buildhost", ""}, {os, host, threads}},
		{"one count and no name", {"", 0, 2, "Unknown", "", ""},
			{"OS version             : ", "Processor              : 0(2)x Unknown", "Computer name          : ", threads}},
	};
	for (const Case& c : cases)
	{
		_machine = c._machine;
		EXPECT_TRUE(Start());
		// Cuts out the part from the OS line up to the application type, so a missing or an
		// additional line in between fails the comparison.
		const auto first = std::find_if(_lines.begin(), _lines.end(), [](const std::string& line) { return line.rfind("OS version", 0) == 0; });
		const auto last = std::find(_lines.begin(), _lines.end(), "Application Type       : Modular");
		ASSERT_LT(first, last) << c._name;
		EXPECT_EQ(std::vector<std::string>(first, last), c._lines) << c._name;
	}
}

TEST_F(KernelStartTest, TheLogFileIsMadeAnewAndNeverThroughALink)
{
	// The host's output: plain lines only with g_diagnostic, into the log too.
	SetBindingInitialized(systemBinding, true);
	SetBindingInitialized(threadServicesBinding, true);
	systemMethodTable.WriteOutput = &System::WriteOutput;
	systemMethodTable.GetOutputChannels = &System::GetOutputChannels;
	// A bare name without a folder is placed in the temporary folder, as the path in bare shows.
	_config["g_logFile"] = "x.log";
	EXPECT_TRUE(Start());
	EXPECT_TRUE(_lines.empty()) << "no plain line without g_diagnostic";
	CloseLogFile();
	internal::ResetDebugOutput();
	g_diagnostic = true;
	EXPECT_TRUE(Start());
	const std::string bare = _folders[FOLDERKIND::TEMPORARY] + "/x.log";
	ASSERT_FALSE(_lines.empty());
	EXPECT_EQ(_lines[0], "Output logged to       : file://" + bare);
	// The first line reaches both the console and the file, so the file must have been open before
	// the line was printed.
	std::ifstream written(bare);
	std::string firstLine;
	std::getline(written, firstLine);
	EXPECT_EQ(firstLine, _lines[0]);
	// The remaining starts run without the host's output. The bindings are global, so they are
	// also reset for later tests.
	SetBindingInitialized(systemBinding, false);
	SetBindingInitialized(threadServicesBinding, false);
	struct stat status{};
	ASSERT_EQ(stat(bare.c_str(), &status), 0);
	// Masking with 0777 drops the file type bits. What remains must be reading and writing for the
	// owner alone, as a log may hold paths and arguments.
	EXPECT_EQ(status.st_mode & 0777, 0600u);
	CloseLogFile();

	// A setting that names a folder is used as it stands and not moved to the temporary folder.
	const std::string withFolder = _folder.Path() + "/logs/y.log";
	mkdir((_folder.Path() + "/logs").c_str(), 0700);
	_config["g_logFile"] = withFolder;
	EXPECT_TRUE(Start());
	EXPECT_EQ(_lines[0], "Output logged to       : file://" + withFolder);
	EXPECT_EQ(access(withFolder.c_str(), F_OK), 0);
	CloseLogFile();

	// The link points to a file with known contents. The start must refuse the link, and the
	// contents are compared at the end of the test.
	const std::string target = _folder.Make("target.txt", "keep");
	const std::string link = _folder.Path() + "/link.log";
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	struct Case
	{
		std::string setting;
		std::string url;
	} cases[] = {
		{link, "file://" + link},
		{_folder.Path() + "/nofolder/z.log", "file://" + _folder.Path() + "/nofolder/z.log"},
		// Only a slash: an empty path, never opened.
		{"/", "file:///"},
	};
	for (const Case& c : cases)
	{
		_config["g_logFile"] = c.setting;
		// Cleared for each case, so the count after the loop covers the last one alone, the single
		// slash.
		_calls.clear();
		// A log file that can't be made costs a warning; the start itself goes on and succeeds.
		EXPECT_TRUE(Start());
		ASSERT_FALSE(_lines.empty());
		EXPECT_EQ(_lines[0].rfind("WARNING: Could not create log file " + c.url + " [", 0), 0u) << _lines[0];
		EXPECT_EQ(GetLogFile(), nullptr);
	}
	EXPECT_EQ(std::count(_calls.begin(), _calls.end(), "openLogFile"), 0) << "the empty path is not opened";
	std::ifstream kept(target);
	EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");
}

TEST_F(KernelStartTest, ThePreferencesFolderMustBeAFolder)
{
	// A copy, because the entry in _folders is changed further down while the old path is still
	// needed.
	const std::string prefs = _folders[FOLDERKIND::PREFS];
	KernelError error;
	EXPECT_TRUE(GeneratePrefsPath(kernelServices, &error));
	EXPECT_TRUE(GeneratePrefsPath(kernelServices, &error)) << "an existing folder is fine";
	// The folder is replaced by a file of the same name. The path then exists, but the start has
	// to notice that it isn't a folder.
	rmdir(prefs.c_str());
	_folder.Make("config/Preferences/TARVO/Setup_00", "file");
	EXPECT_FALSE(Start());
	const std::vector<std::string> messages = Messages();
	ASSERT_EQ(messages.size(), 3u);
	EXPECT_EQ(messages[0].rfind("CRITICAL: Stop: Could not create preference directory", 0), 0u) << messages[0];
	EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()),
		(std::vector<std::string>{"GeneratePrefsPath couldn't be initialized!", "Stop"}));
	// The same error object is used again, so it is cleared to make sure the text comes from the
	// next call.
	error.Clear();
	{
		testkit::StdoutCapture capture;
		EXPECT_FALSE(GeneratePrefsPath(kernelServices, &error));
	}
	EXPECT_STREQ(error.GetText(), "Could not create preference directory");

	// Now a parent of the folder is a file, so the system's own reason, "Not a directory", becomes
	// part of the message.
	_folders[FOLDERKIND::PREFS] = prefs + "/below";
	EXPECT_FALSE(Start());
	ASSERT_EQ(_lines.size(), 3u);
	EXPECT_EQ(_lines[0].rfind("CRITICAL: Could not create preference directory: Not a directory (file://" + prefs + "/below)", 0), 0u)
		<< _lines[0];
}

TEST(CalendarTimeTest, FormatsTheFieldsThroughStrftime)
{
	setlocale(LC_ALL, "C");
	// The weekday isn't among the values given here, yet %a prints "Mon": Format works it out from
	// the date. A null format gives year, month, day and time with dashes and colons.
	const CalendarTime time{2026, 12, 14, 9, 5, 7, 0};
	char text[CalendarTime::TEXT_CAPACITY];
	CalendarTime::Format(text, time, "%x at %X");
	EXPECT_STREQ(text, "12/14/26 at 09:05:07");
	CalendarTime::Format(text, time, nullptr);
	EXPECT_STREQ(text, "2026-12-14 09:05:07");
	CalendarTime::Format(text, time, "%a");
	EXPECT_STREQ(text, "Mon");
}

// Weekday and day of the year follow from the date alone: leap years, century
// rules and dates before 1970 included.
TEST(CalendarTimeTest, WeekdayAndDayOfTheYearFollowFromTheDate)
{
	setlocale(LC_ALL, "C");
	// The day numbers show the leap rules. 1 March 1900 is 31 + 28 + 1 = 60, as 1900 is no leap
	// year, while 29 February 2000 is 31 + 29 = 60. 3 July 2024 is 182 + 3 = 185.
	const std::pair<CalendarTime, const char*> rows[] = {{{2024, 7, 3, 12, 0, 0, 0}, "Wed Wednesday 185"},
		{{2024, 12, 31, 0, 0, 0, 0}, "Tue Tuesday 366"}, {{2023, 1, 1, 0, 0, 0, 0}, "Sun Sunday 001"},
		{{1900, 3, 1, 0, 0, 0, 0}, "Thu Thursday 060"}, {{2000, 2, 29, 0, 0, 0, 0}, "Tue Tuesday 060"},
		{{1969, 12, 31, 23, 59, 59, 0}, "Wed Wednesday 365"}, {{1600, 1, 1, 0, 0, 0, 0}, "Sat Saturday 001"}};
	char text[CalendarTime::TEXT_CAPACITY];
	for (const auto& [time, expected] : rows)
	{
		CalendarTime::Format(text, time, "%a %A %j");
		EXPECT_STREQ(text, expected) << time.year << "-" << int(time.month) << "-" << int(time.day);
	}
	CalendarTime::Format(text, rows[0].first, nullptr);
	EXPECT_STREQ(text, "2024-07-03 12:00:00") << "the other fields stay as given";
}

} // namespace
} // namespace tarvo
