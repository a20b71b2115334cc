/*
 * Derives the paths in order: startup is cut from application, and resource and corelibs extend
 * one of these two. A bundle that is not found counts as an empty path, not as a failure.
 */
#include "sys_linux/startfolders.h"

#include <cstring>

namespace tarvo
{

Bool ComputeStartFolderPaths(StartFolderPaths* paths, Bool resourceOutsideBundle)
{
	if (!GetExecutablePath(paths->executable))
		paths->executable[0] = 0;
	if (!GetBundlePathText(paths->application))
		paths->application[0] = 0;
	strcpy(paths->startup, paths->application);
	CutAtLastSlash(paths->startup);
	const char* base = resourceOutsideBundle ? paths->startup : paths->application;
	strcpy(paths->resource, base);
	// Emptied early, so a failure on resource does not leave it unset.
	paths->corelibs[0] = 0;
	if (!AppendPathName(paths->resource, PATH_CAPACITY, "resource"))
	{
		paths->resource[0] = 0;
		return false;
	}
	strcpy(paths->corelibs, base);
	if (!AppendPathName(paths->corelibs, PATH_CAPACITY, "corelibs"))
	{
		paths->corelibs[0] = 0;
		return false;
	}
	return true;
}

} // namespace tarvo
