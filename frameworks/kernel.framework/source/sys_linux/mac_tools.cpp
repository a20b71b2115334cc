#include "sys_linux/mac_tools.h"

#include <time.h>

#include <cstring>

#include "implementation/kernelmodule.h"
#include "sys_linux/bundlelocation.h"
#include "sys_linux/machineinfo.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(::tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Float64 NANOSECONDS_PER_SECOND = 1e9;
constexpr char RESOURCE_FOLDER[] = "resource";

void Warn(const char* text, Int line)
{
	DebugOutput(OUTPUT_WARNING | OUTPUT_WITHLOCATION, text, line, __FILE__);
}

// <folder>/resource/<name>; false when it does not fit.
Bool ComposeResourcePath(char* path, const char* folder, const char* name)
{
	const size_t length = strlen(folder);
	if (length >= size_t(PATH_CAPACITY))
		return false;
	memmove(path, folder, length + 1);
	return AppendPathName(path, PATH_CAPACITY, RESOURCE_FOLDER) && AppendPathName(path, PATH_CAPACITY, name);
}

FILE* OpenReadOnly(const char* path)
{
	// "e": close-on-exec, so no child inherits the file.
	return fopen(path, "rbe");
}

} // namespace

constinit Float64 hostTimeFactor = 0;
constinit Bool resourceOutsideBundle = false;
constinit CommandLine commandLine{};

void SetCommandLine(Int32 count, char** arguments)
{
	commandLine = CommandLine{count, arguments};
}

FILE* OpenStartupFile(const char* name)
{
	char bundle[PATH_CAPACITY];
	if (!GetBundlePathText(bundle))
	{
		Warn("Couldn't obtain startup path.", __LINE__);
		return nullptr;
	}
	// A path that does not fit is refused: a cut one could name another file.
	char path[PATH_CAPACITY];
	if (!ComposeResourcePath(path, bundle, name))
	{
		Warn("Couldn't get startup path.", __LINE__);
		return nullptr;
	}
	if (FILE* file = OpenReadOnly(path))
		return file;
	resourceOutsideBundle = true;
	CutAtLastSlash(bundle);
	if (ComposeResourcePath(path, bundle, name))
	{
		if (FILE* file = OpenReadOnly(path))
			return file;
	}
	Warn("File doesn't exist:", __LINE__);
	Warn(path, __LINE__);
	return nullptr;
}

Bool InitMacTools()
{
	// CLOCK_MONOTONIC counts nanoseconds; the division is done once, here.
	hostTimeFactor = 1.0 / NANOSECONDS_PER_SECOND;
	return true;
}

void FreeMacTools()
{
	ReleaseMachineInfo();
}

ErrorMarker ReturnNullHook(Bool /*flag*/)
{
	return nullptr;
}

UInt GetHostTicks()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return UInt(now.tv_sec) * UInt(NANOSECONDS_PER_SECOND) + UInt(now.tv_nsec);
}

Float64 GetHostTime()
{
	return Float64(GetHostTicks()) * hostTimeFactor;
}

} // namespace tarvo

namespace
{

using namespace tarvo;

constinit InitializationEntity macToolsInitialization{};

// No ".cpuidinit" reference: this start reads no processor flag, and the
// flags' entry has to wait for the application, which starts after it.
const bool registered = [] {
	DefineInitialization(&macToolsInitialization, TARVO_UNIT_PATH, &InitMacTools, &FreeMacTools, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
