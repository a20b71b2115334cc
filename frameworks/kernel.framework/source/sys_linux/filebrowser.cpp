#include "sys_linux/filebrowser.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarvo
{

namespace
{

constexpr int FIRST_HOST_DESCRIPTOR = 3;

int SpawnWithoutHostDescriptors(pid_t* child, const char* program, char* const argv[])
{
	// Standard input, output and error only: nothing else of the host leaks.
	posix_spawn_file_actions_t actions;
	int result = posix_spawn_file_actions_init(&actions);
	if (result != 0)
		return result;
	result = posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_HOST_DESCRIPTOR);
	if (result == 0)
		result = posix_spawnp(child, program, &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	return result;
}

int WaitForChild(pid_t child, int* status)
{
	while (waitpid(child, status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return 0;
}

} // namespace

namespace internal
{
constinit SpawnFunction* spawnFileBrowser = &SpawnWithoutHostDescriptors;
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
	return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
}

} // namespace tarvo
