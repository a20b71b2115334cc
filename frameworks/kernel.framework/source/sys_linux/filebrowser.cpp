/*
 * Works out which folder to show for a path, and runs the browser program on a target, blocking
 * until that program ends. Starting and waiting go through function pointers, so either can be
 * replaced without touching the checks and the decoding of the exit status.
 */
#include "sys_linux/filebrowser.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "sys_linux/childspawn.h"

namespace tarvo
{

namespace
{

int SpawnBrowser(pid_t* child, const char* program, char* const argv[])
{
	return SpawnChild(child, program, argv, nullptr, SPAWNSEARCH::SEARCH_PATH);
}

int WaitForChild(pid_t child, int* status)
{
	// A signal can interrupt the wait while the child still runs, so EINTR means wait again.
	while (waitpid(child, status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return 0;
}

} // namespace

namespace internal
{
constinit SpawnFunction* spawnFileBrowser = &SpawnBrowser;
constinit WaitFunction* waitForFileBrowser = &WaitForChild;
constinit const char* fileBrowserProgram = "xdg-open";
} // namespace internal

Bool GetRevealFolder(const char* path, char* folder)
{
	const size_t length = strnlen(path, size_t(PATH_CAPACITY));
	if (length >= size_t(PATH_CAPACITY))
		return false;
	memcpy(folder, path, length + 1);
	struct stat status{};
	if (stat(folder, &status) == 0 && S_ISDIR(status.st_mode))
		return true;
	CutAtLastSlash(folder);
	// Nothing is left for a name directly under the root or one without a slash: "/a" gives "/",
	// and "a" gives ".".
	if (!folder[0])
		strcpy(folder, path[0] == '/' ? "/" : ".");
	return true;
}

int OpenInFileBrowser(const char* target)
{
	char program[PATH_CAPACITY];
	char argument[PATH_CAPACITY];
	// A leading '-' would read as an option of the browser.
	if (target[0] == '-')
		return EINVAL;
	if (strlen(internal::fileBrowserProgram) >= sizeof(program) || strlen(target) >= sizeof(argument))
		return ENAMETOOLONG;
	strcpy(program, internal::fileBrowserProgram);
	strcpy(argument, target);
	char* const argv[] = {program, argument, nullptr};
	pid_t child = 0;
	if (const int failure = internal::spawnFileBrowser(&child, program, argv))
		return failure;
	int status = 0;
	if (internal::waitForFileBrowser(child, &status) != 0)
		return errno;
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	// A child ended by a signal gives 128 plus its number, as shells do: signal 9 gives 137.
	return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
}

} // namespace tarvo
