// The kernel start and end: TarvoStart brings the system up in its fixed
// order between the host's entry and its run loop, TarvoEnd takes it down.
// Each operation they call in another subsystem goes through KernelServices,
// so the host binds what it has and tests record the order.
#pragma once

#include "implementation/host/folderkind.h"
#include "implementation/errors/kernelerror.h"
#include "implementation/objectmodel/moduleurl.h"
#include "tarvo/entity.h"

namespace tarvo
{

// What the start-up banner shows of the machine information.
struct MachineSummary
{
	static constexpr Int TEXT_CAPACITY = 512;

	// Empty when absent.
	char _osVersion[TEXT_CAPACITY];
	// 0 when absent.
	Int32 _physicalCores;
	Int32 _processors;
	// "Unknown" when absent.
	char _processorName[TEXT_CAPACITY];
	// Empty when absent.
	char _computerName[TEXT_CAPACITY];
	// The frequency's text; empty when it is not known.
	char _frequencyMHz[TEXT_CAPACITY];
};

// A Bool operation that is not bound fails its step; a void one is passed over.
struct KernelServices
{
	// Start, in step order.
	Bool (*prepareKernelModules)();
	Bool (*initConfigDatabase)(Int32 argc, char** argv);
	Bool (*isHelpRequested)();
	void (*setOutputOff)(Bool off);
	void (*applyCpuFeatureOptions)();
	// The text of a String key; null when it holds none.
	const char* (*getConfigText)(const char* key);
	// True when the key holds the choice, without regard to case (with no
	// entry: `isDefault`); registers the choice for the parameter help.
	Bool (*queryConfigChoice)(const char* key, const char* choice, Bool isDefault, Int32 category, const char* help);
	Bool (*initMemoryGlobals)(Bool debug, Bool c);
	Bool (*initCoreThreads)(Int threadCount);
	void (*setCommandLine)(Int32 argc, char** argv);
	Bool (*initObjectModel)();
	Bool (*isApplicationResolved)();
	Bool (*isDebuggerAttached)();
	void (*waitOneSecond)();
	Bool (*openLogFile)(const char* path);
	// Application::GetUrl.
	Bool (*getFolderUrl)(FOLDERKIND kind, ModuleUrl* url, KernelError* error);
	// The build number and version text; false when they cannot be read.
	Bool (*readBuildNumber)(Int* build, char* version, Int capacity);
	// Application::GetMachineInfo.
	void (*getMachineSummary)(MachineSummary* summary);
	Int (*getParallelThreadCount)();
	Int32 (*getCommandLineArgCount)();
	const char* (*getCommandLineArg)(Int32 index);
	Bool (*registerModule)(ModuleEntity* module);
	Bool (*resolveAndInitializeModules)();
	void (*installCtrlCHandler)();
	void (*printCommandLineHelp)();
	void (*configDatabaseFinish)();
	// End, in step order.
	void (*stopCoreThreads)();
	void (*freeObjectModel)();
	void (*clearMemoryObserverLists)();
	// A worker may still be in a library's code (a job's last release).
	void (*endCoreThreads)();
	void (*unloadModuleLibraries)();
	void (*freeConfigDatabase)();
	void (*freeCoreThreadGlobals)();
	void (*resetSystemGlobals)();
	void (*freeAllocators)();
	void (*closeLogFile)();
	void (*restoreFrameworkBindings)();
};

// The kernel's own operations; the others are null until the host binds them.
KernelServices GetKernelOwnServices();
// The services TarvoStart and TarvoEnd call.
extern KernelServices kernelServices;

using HookInstaller = void (*)();

// True: the system is up. False: a failed start, or one that printed the
// parameter help.
Bool TarvoStart(Int32 argc, char** argv, HookInstaller installHooks);
// Always true; passes over what never started.
Bool TarvoEnd();

// The preferences folder, made with its missing parents when absent.
Bool GeneratePrefsPath(const KernelServices& services, KernelError* error);

} // namespace tarvo
