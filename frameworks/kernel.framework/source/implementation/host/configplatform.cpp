/*
 * Supplies the default services behind the host seams; the folder service starts out null, so its
 * callers must test it first.
 */
#include "implementation/host/configplatform.h"

#include <cerrno>
#include <sys/stat.h>

#include "sys_linux/mac_tools.h"

namespace tarvo
{

namespace internal
{

namespace
{

Bool IsPathMissingOnDisk(const char* path)
{
	struct stat status;
	// lstat does not follow links, so a dangling link still counts as existing.
	if (lstat(path, &status) == 0)
		return false;
	return errno == ENOENT || errno == ENOTDIR;
}

} // namespace

FILE* (*openStartupFile)(const char* name) = &OpenStartupFile;
Bool (*getFolderPath)(Int32 kind, char* buffer, Int size) = nullptr;
Bool (*isPathMissing)(const char* path) = &IsPathMissingOnDisk;

} // namespace internal

} // namespace tarvo
