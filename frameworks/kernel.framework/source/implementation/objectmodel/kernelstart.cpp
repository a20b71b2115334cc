/*
 * Starts and ends the process through kernelServices, a table of function pointers. TarvoStart
 * prepares the kernel modules, reads the configuration, sets up memory, threads and the object
 * model, then opens the log and makes sure of the preferences folder. StartModules follows with
 * searching, registering and initialising modules. In TarvoStart a required entry that is null or
 * fails ends the start with false, while optional ones are skipped. TarvoEnd runs the closing
 * entries in a fixed order.
 */
#include "implementation/objectmodel/kernelstart.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "implementation/host/configdatabase.h"
#include "implementation/host/configphases.h"
#include "implementation/host/configqueries.h"
#include "implementation/host/configreport.h"
#include "implementation/host/configsources.h"
#include "implementation/host/cpuid_internal.h"
#include "implementation/host/ctrlchandler.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/host/generalsettings.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/lazybinding.h"
#include "implementation/objectmodel/modulesearch.h"
#include "implementation/host/systemoutput.h"
#include "memory/memoryglobals.h"
#include "tarvo/calendartime.h"
#include "tarvo/cpuid.h"
#include "tarvo/debugger.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/spinlock.h"
#include "thread/corethreadcontext.h"
#include "thread/threadmemoryservices.h"

namespace tarvo
{

namespace
{

constexpr Int LINE_CAPACITY = 4 * URL_TEXT_CAPACITY;

const char* const ALLOC_HELP = "Set the memory model.\n'c' uses standard malloc/free calls (memory leaks will only be shown in debug "
							   "builds).\n'debug' tracks memory leaks and adds memory protection.\n'release' is a fast implementation "
							   "without any checks.";

void PlainLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PlainLine(const char* format, ...)
{
	char line[LINE_CAPACITY];
	va_list arguments;
	va_start(arguments, format);
	FormatToBufferV(line, LINE_CAPACITY, format, arguments);
	va_end(arguments);
	DebugOutput(OUTPUT_DIAGNOSTIC, line, 0, nullptr);
}

// The step's plain line (when it has one), then the stop.
Bool Fail(const char* line)
{
	// Returning false lets a caller stop and leave in one statement; a null line gives the stop
	// alone, as for the memory and thread steps.
	if (line)
		PlainLine("%s", line);
	TARVO_STOP("Stop");
	return false;
}

Bool PrepareKernelModules()
{
	const ModuleDependencies dependencies = kernelModule.GetDependencies();
	// A dependency that FindModule does not know is passed over; only a module that is found and
	// cannot be prepared fails the step. The kernel's own stubs come last.
	for (Int index = 0; index < dependencies._count; ++index)
		if (ModuleEntity* module = kernelModule.FindModule(dependencies._ids[index]))
			if (!PrepareModuleStubs(module))
				return false;
	return PrepareModuleStubs(&kernelModule);
}

void WaitOneSecond()
{
	// A fresh condition variable that nobody signals.
	std::mutex mutex;
	std::condition_variable condition;
	std::unique_lock lock(mutex);
	// The wait may also end early, as condition variables can wake without a signal. That does no
	// harm here, because the caller only paces a polling loop with it.
	condition.wait_for(lock, std::chrono::seconds(1));
}

Bool ReadConfiguration(Int32 argc, char** argv)
{
	return ConfigDatabaseReadCommandLine(argc, argv);
}

Bool IsHelpRequested()
{
	return ConfigHelpRequested;
}

void ApplyCpuSwitches()
{
	ApplyCpuFeatureOptions(cpuFeatureFlags);
}

const char* GetConfigText(const char* key)
{
	// Null means that the database has no entry for the key; callers must tell that apart from an
	// empty text.
	const ConfigEntry* entry = FindConfigEntry(configDatabase, key);
	return entry ? GetConfigValue(*entry) : nullptr;
}

Bool QueryChoiceIgnoringCase(const char* key, const char* choice, Bool isDefault, Int32 category, const char* help)
{
	return ConfigQueryChoice(key, choice, false, isDefault, category, help);
}

void UnloadLibraries()
{
	// A call still pending would run code that is about to be unloaded.
	RunAllDeferredCallbacks();
	KernelError error;
	UnloadModuleLibraries(&error);
}

// The memory tick runs on the core timer and works on the thread contexts.
Bool InitMemoryWithThreadServices(Bool debug, Bool c)
{
	InstallThreadMemoryServices();
	return InitMemoryGlobals(debug, c);
}

void FreeAllocatorsAtEnd()
{
	// Gives FreeAllocators, which takes an argument, the parameterless form that the table entry
	// and Call expect.
	FreeAllocators(nullptr);
}

// A value that is none of the choices is marked for the report of unknown
// parameters and gives the release model.
const char* ChooseMemoryModel(const KernelServices& services, Bool* debug, Bool* c)
{
	// Every choice is queried, so that the help lists all of them.
	auto is = [&](const char* model, Bool isDefault) {
		// Without a query service every answer is false, which ends in the release model.
		return services.queryConfigChoice && services.queryConfigChoice("g_alloc", model, isDefault, 1, ALLOC_HELP);
	};
	*debug = is("debug", false);
	static_cast<void>(is("release", true)); // queried for the help and the report; release is what is left
	*c = is("c", false);
	// The name is only for the banner; initMemoryGlobals gets the two flags, and both false stands
	// for release.
	return *debug ? "debug" : *c ? "c" : "release";
}

// Calls both services unchecked, so TarvoStart tests them first. The loop has no time limit: the
// start goes no further until a debugger is attached.
void WaitForDebugger(const KernelServices& services)
{
	PlainLine("Process is now waiting for a debugger to continue...");
	while (!services.isDebuggerAttached())
	{
		PlainLine("...waiting for debugger...");
		services.waitOneSecond();
	}
	PlainLine("...debugger found");
}

void OpenLogFile(const KernelServices& services)
{
	const char* name = services.getConfigText ? services.getConfigText("g_logFile") : nullptr;
	// No configured name simply means no log file, so nothing is reported.
	if (!name || !name[0] || !services.openLogFile)
		return;
	ModuleUrl url;
	if (!url.SetPath(name, Int(strlen(name))))
		return;
	ModuleUrl folder;
	url.GetFolder(&folder);
	// A bare name goes to the temporary folder; an empty path stays empty.
	if (url._path[0] && folder._path[0] == 0)
	{
		// For "run.log" the folder is empty, so url becomes the temporary folder and the name is
		// appended to it. For "logs/run.log" the folder is "logs" and the path stays as given.
		KernelError error;
		if (!services.getFolderUrl || !services.getFolderUrl(FOLDERKIND::TEMPORARY, &url, &error) || !url.AppendName(name))
			return;
	}
	char text[URL_TEXT_CAPACITY];
	url.GetText(text, URL_TEXT_CAPACITY);
	// An empty path names no file.
	if (url._path[0] && services.openLogFile(url._path))
	{
		PlainLine("Output logged to       : %s", text);
		return;
	}
	char line[LINE_CAPACITY];
	FormatToBuffer(line, LINE_CAPACITY, "Could not create log file %s", text);
	// A log file that cannot be opened only gives a warning; the start goes on without it.
	DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, line, __LINE__, __FILE__);
}

// mkdir -p with owner-only folders.
Bool CreateFolderWithParents(char* path)
{
	// The search begins at the second character so that the leading slash of an absolute path is
	// not cut down to an empty name. "/a/b/c" makes "/a" and "/a/b" here, and the whole path after
	// the loop.
	for (char* slash = strchr(path + 1, '/'); slash; slash = strchr(slash + 1, '/'))
	{
		*slash = 0;
		// EEXIST counts as success, since parents usually exist already. The slash is put back
		// before the result is looked at, so the caller's path is whole again on failure too.
		const Bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
		*slash = '/';
		if (!made)
			return false;
	}
	return mkdir(path, 0700) == 0 || errno == EEXIST;
}

// Continues a line of LINE_CAPACITY bytes; what does not fit is cut.
void AppendText(char* line, Int& used, const char* format, ...) __attribute__((format(printf, 3, 4)));
void AppendText(char* line, Int& used, const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	// The count moves on by what was written, so the next call continues the same line; a new line
	// starts by setting it to 0.
	used += FormatToBufferV(line + used, LINE_CAPACITY - used, format, arguments);
	va_end(arguments);
}

Bool PrintFolderLine(const KernelServices& services, const char* label, FOLDERKIND kind)
{
	ModuleUrl url;
	KernelError error;
	// Prints nothing when the folder cannot be had; the false then ends the banner through the &&
	// chains in PrintBanner.
	if (!services.getFolderUrl || !services.getFolderUrl(kind, &url, &error))
		return false;
	char text[URL_TEXT_CAPACITY];
	url.GetText(text, URL_TEXT_CAPACITY);
	PlainLine("%s: %s", label, text);
	return true;
}

Bool PrintBanner(const KernelServices& services, const ModuleSearchLists& lists, const char* memoryModel)
{
	char time[CalendarTime::TEXT_CAPACITY];
	CalendarTime::Format(time, GetCurrentCalendarTime(), "%x at %X");
	PlainLine("Application start      : %s", time);
	PlainLine("Executable             : %d Bit", int(sizeof(void*) * 8));
	Int build = 0;
	char version[256] = {};
	// The build number is shown in thousandths: 25123 prints as "25.123".
	if (services.readBuildNumber && services.readBuildNumber(&build, version, sizeof(version)))
		PlainLine("Version / Build        : %.3f / %s", double(build) / 1000.0, version);
	else
		PlainLine("Version / Build        : not available");
	const Bool debugger = services.isDebuggerAttached && services.isDebuggerAttached();
	PlainLine("Debugger               : %s", debugger ? "available" : "not available");
	PlainLine("Memory model           : %s", memoryModel);
	// The && chain also fixes the order of the lines, and the first folder that fails keeps the
	// later ones from being printed.
	const Bool firstFolders = PrintFolderLine(services, "Startup path           ", FOLDERKIND::STARTUP) &&
							  PrintFolderLine(services, "Application path       ", FOLDERKIND::APPLICATION) &&
							  PrintFolderLine(services, "Application executable ", FOLDERKIND::EXECUTABLE) &&
							  PrintFolderLine(services, "Resource path          ", FOLDERKIND::RESOURCE);
	if (!firstFolders)
		return false;
	char line[LINE_CAPACITY];
	Int used = 0;
	AppendText(line, used, "Module path(s)         : ");
	for (Int index = 0; index < lists._folderCount; ++index)
	{
		char text[URL_TEXT_CAPACITY];
		lists._folders[index].GetText(text, URL_TEXT_CAPACITY);
		// The separator goes before every folder but the first, giving "a; b" without a trailing
		// one.
		AppendText(line, used, "%s%s", index ? "; " : "", text);
	}
	DebugOutput(OUTPUT_DIAGNOSTIC, line, 0, nullptr);
	const Bool laterFolders = PrintFolderLine(services, "Temporary path         ", FOLDERKIND::TEMPORARY) &&
							  PrintFolderLine(services, "Prefs path             ", FOLDERKIND::PREFS) &&
							  PrintFolderLine(services, "Global Prefs path      ", FOLDERKIND::GLOBAL_PREFS);
	if (!laterFolders)
		return false;
	// These values remain when there is no summary service. Zero cores and processors, or an empty
	// frequency, then leave out their lines instead of printing blanks.
	MachineSummary machine{"", 0, 0, "Unknown", "", ""};
	if (services.getMachineSummary)
		services.getMachineSummary(&machine);
	PlainLine("OS version             : %s", machine._osVersion);
	if (machine._physicalCores != 0 || machine._processors != 0)
		PlainLine("Processor              : %d(%d)x %s", machine._physicalCores, machine._processors, machine._processorName);
	PlainLine("Computer name          : %s", machine._computerName);
	PlainLine("Thread Count           : %lld", static_cast<long long>(services.getParallelThreadCount ? services.getParallelThreadCount() : 0));
	if (machine._frequencyMHz[0])
		PlainLine("Cpu Speed (MHz)        : %s", machine._frequencyMHz);
	PlainLine("Application Type       : Modular");
	used = 0;
	AppendText(line, used, "Command line arguments : ");
	const Int32 count = services.getCommandLineArgCount ? services.getCommandLineArgCount() : 0;
	if (count == 0)
		AppendText(line, used, "none");
	for (Int32 index = 0; index < count; ++index)
	{
		// Reached only with a count above zero, so a table that supplies getCommandLineArgCount
		// must supply getCommandLineArg as well.
		const char* argument = services.getCommandLineArg(index);
		AppendText(line, used, "\"%s\" ", argument ? argument : "");
	}
	DebugOutput(OUTPUT_DIAGNOSTIC, line, 0, nullptr);
	PlainLine("%s", "");
	return true;
}

// Steps 14 to 20; the lists live as long as the start.
Bool StartModules(const KernelServices& services, Bool help, const char* memoryModel)
{
	ModuleSearchLists lists;
	KernelError error;
	const char* path = services.getConfigText ? services.getConfigText("g_modulePath") : nullptr;
	const char* positives = services.getConfigText ? services.getConfigText("g_modulePositives") : nullptr;
	const char* negatives = services.getConfigText ? services.getConfigText("g_moduleNegatives") : nullptr;
	if (!BuildModuleSearchLists(&lists, path, positives, negatives, &error))
	{
		ReportStop(error.GetText(), __LINE__, __FILE__);
		return false;
	}
	// A help request skips the banner, and with it the failure that an unavailable folder would
	// cause.
	if (!help && !PrintBanner(services, lists, memoryModel))
		return Fail("Error initializing TarvoStart().");
	if (services.registerModule)
		for (ModuleEntity* module = g_privateModules; module;)
		{
			// Read before the call, so that the walk does not depend on what registering does to
			// the module's link.
			ModuleEntity* next = module->_nextModule;
			services.registerModule(module);
			module = next;
		}
	if (services.getFolderUrl && services.registerModule)
	{
		const ModuleSearchServices search{services.getFolderUrl, services.registerModule};
		// A folder that fails is reported and ends the search, but not the start: modules
		// registered up to then are still resolved below.
		for (Int index = 0; index < lists._folderCount; ++index)
			if (!SearchModuleFolder(lists, lists._folders[index], search, &error))
			{
				ReportStop(error.GetText(), __LINE__, __FILE__);
				break;
			}
	}
	if (!services.resolveAndInitializeModules || !services.resolveAndInitializeModules())
		TARVO_STOP("Stop");
	if (services.installCtrlCHandler)
		services.installCtrlCHandler();
	// Help waits until the modules have had their turn to initialise, so that options queried on
	// the way can be listed too. The false returned here ends the start without an error.
	if (help)
	{
		// TarvoStart turned the output off for the help request; it comes back on unless console
		// output was disabled in its own right.
		if (!g_disableConsoleOutput)
			services.setOutputOff(false);
		if (services.printCommandLineHelp)
			services.printCommandLineHelp();
		return false;
	}
	if (services.configDatabaseFinish)
		services.configDatabaseFinish();
	return true;
}

void Call(void (*operation)())
{
	// A null entry counts as nothing to do, so TarvoEnd also works with a table that is only
	// partly filled.
	if (operation)
		operation();
}

} // namespace

KernelServices GetKernelOwnServices()
{
	// Entries not assigned below include initCoreThreads, initObjectModel, isApplicationResolved
	// and getFolderUrl. TarvoStart gives up when one of these is null, so they must be set before
	// it runs.
	KernelServices services{};
	services.prepareKernelModules = &PrepareKernelModules;
	services.initConfigDatabase = &ReadConfiguration;
	services.isHelpRequested = &IsHelpRequested;
	services.applyCpuFeatureOptions = &ApplyCpuSwitches;
	services.getConfigText = &GetConfigText;
	services.queryConfigChoice = &QueryChoiceIgnoringCase;
	services.printCommandLineHelp = &PrintCommandLineHelp;
	services.configDatabaseFinish = &ConfigDatabaseFinish;
	services.freeConfigDatabase = &FreeConfigDatabase;
	services.setOutputOff = &SetConsoleOutputDisabled;
	services.initMemoryGlobals = &InitMemoryWithThreadServices;
	services.isDebuggerAttached = &Debugger::IsPresent;
	services.waitOneSecond = &WaitOneSecond;
	// The qualified name selects the function declared directly in tarvo, not the helper of the
	// same name above, which itself calls this entry.
	services.openLogFile = &tarvo::OpenLogFile;
	services.registerModule = &PrepareAndRegisterModule;
	services.installCtrlCHandler = &InstallCtrlCHandler;
	services.clearMemoryObserverLists = &ClearMemoryObserverLists;
	services.unloadModuleLibraries = &UnloadLibraries;
	services.resetSystemGlobals = &ResetSystemGlobals;
	services.freeAllocators = &FreeAllocatorsAtEnd;
	services.closeLogFile = &CloseLogFile;
	return services;
}

// TarvoStart and TarvoEnd read this table by reference, so an entry replaced between them takes
// effect at the end.
KernelServices kernelServices = GetKernelOwnServices();

// Succeeds when the folder exists or can be made; on each failure the error is set before false is
// returned.
Bool GeneratePrefsPath(const KernelServices& services, KernelError* error)
{
	ModuleUrl url;
	if (!services.getFolderUrl || !services.getFolderUrl(FOLDERKIND::PREFS, &url, error))
	{
		// An error that the service has already set is kept, as it says more than this general
		// one.
		if (!error->IsSet())
			error->Set(KERNELERROR::ILLEGAL_STATE, "No preferences folder");
		return false;
	}
	struct stat status{};
	// Any failure of stat leads on to creating the folder; if the cause was something other than a
	// missing folder, mkdir runs into it and its errno is reported.
	if (stat(url._path, &status) == 0)
	{
		// A path that exists but is no folder cannot be repaired by creating it, so it fails here.
		if (S_ISDIR(status.st_mode))
			return true;
		TARVO_STOP("Stop: Could not create preference directory");
		// The error stays with the thread; the kernel error below carries the failure.
		static_cast<void>(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE));
		error->Set(KERNELERROR::ILLEGAL_STATE, "Could not create preference directory");
		return false;
	}
	if (!CreateFolderWithParents(url._path))
	{
		char text[URL_TEXT_CAPACITY];
		url.GetText(text, URL_TEXT_CAPACITY);
		error->Set(KERNELERROR::IO, "%s (%s)", strerror(errno), text);
		char line[LINE_CAPACITY];
		FormatToBuffer(line, LINE_CAPACITY, "Could not create preference directory: %s", error->GetText());
		ReportStop(line, __LINE__, __FILE__);
		return false;
	}
	return true;
}

Bool TarvoStart(Int32 argc, char** argv, HookInstaller installHooks)
{
	const KernelServices& services = kernelServices;
	if (!services.prepareKernelModules || !services.prepareKernelModules())
		return false;
	if (!services.initConfigDatabase || !services.initConfigDatabase(argc, argv))
		return Fail("Error initializing configuration database");
	const Bool help = services.isHelpRequested && services.isHelpRequested();
	// For a help request the output is silenced during the start, so that the help text is not
	// mixed with the start's own lines.
	if (g_disableConsoleOutput || help)
		services.setOutputOff(true);
	if (services.applyCpuFeatureOptions)
		services.applyCpuFeatureOptions();
	// The memory model comes from the configuration, so the choice has to follow reading it and
	// precede setting up memory.
	Bool debug = false;
	Bool c = false;
	const char* memoryModel = ChooseMemoryModel(services, &debug, &c);
	if (!services.initMemoryGlobals || !services.initMemoryGlobals(debug, c))
		return Fail(nullptr);
	// The hooks go in once memory is set up and before initCoreThreads is called.
	if (installHooks)
		installHooks();
	if (!services.initCoreThreads || !services.initCoreThreads(g_threadCount))
		return Fail(nullptr);
	if (services.setCommandLine)
		services.setCommandLine(argc, argv);
	if (!services.initObjectModel || !services.initObjectModel())
		return Fail("Error initializing object model");
	if (!services.isApplicationResolved || !services.isApplicationResolved())
		return Fail("Application couldn't be initialized!");
	if (g_waitForDebugger && services.isDebuggerAttached && services.waitOneSecond)
		WaitForDebugger(services);
	OpenLogFile(services);
	KernelError error;
	// Placed after the object model's start because getFolderUrl must be set by now; without it
	// this step fails.
	if (!GeneratePrefsPath(services, &error))
		return Fail("GeneratePrefsPath couldn't be initialized!");
	return StartModules(services, help, memoryModel);
}

Bool TarvoEnd()
{
	const KernelServices& services = kernelServices;
	// The atomic access lets other threads read the flag meanwhile; it needs no ordering, as no
	// other data is published with it.
	std::atomic_ref<Bool>(g_excludeSpinlockTime).store(false, std::memory_order_relaxed);
	// The order matters: threads are stopped before the object model is freed and ended before
	// libraries are unloaded, so none is left running their code. Allocators go after the steps
	// that may still give memory back, and the log file closes after them, so that their output
	// can still reach it.
	Call(services.stopCoreThreads);
	Call(services.freeObjectModel);
	Call(services.clearMemoryObserverLists);
	Call(services.endCoreThreads);
	Call(services.unloadModuleLibraries);
	Call(services.freeConfigDatabase);
	Call(services.freeCoreThreadGlobals);
	Call(services.resetSystemGlobals);
	Call(services.freeAllocators);
	Call(services.closeLogFile);
	Call(services.restoreFrameworkBindings);
	return true;
}

} // namespace tarvo
