// The folders the application knows from the start, as system paths.
#pragma once

#include "sys_linux/bundlelocation.h"

namespace tarvo
{

struct StartFolderPaths
{
	// Empty when the executable cannot be found.
	char executable[PATH_CAPACITY];
	// The bundle; empty when it cannot be found.
	char application[PATH_CAPACITY];
	// The folder that holds the bundle.
	char startup[PATH_CAPACITY];
	// "resource" and "corelibs" in the bundle, or beside it when the
	// configuration file was not found inside.
	char resource[PATH_CAPACITY];
	char corelibs[PATH_CAPACITY];
};

// False when a folder path does not fit; the paths are set as far as they fit.
Bool ComputeStartFolderPaths(StartFolderPaths* paths, Bool resourceOutsideBundle);

} // namespace tarvo
