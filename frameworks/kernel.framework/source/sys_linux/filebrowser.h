// Shows a file or folder in the desktop's file browser through xdg-open,
// started with an argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include "sys_linux/bundlelocation.h"

namespace tarvo
{

namespace internal
{
// Starts program with argv and gives the child's id, or answers an error
// number, as posix_spawnp does; tests replace it with a recorder.
using SpawnFunction = int(pid_t* child, const char* program, char* const argv[]);
extern SpawnFunction* spawnFileBrowser;
// Waits for the child and gives its wait status; 0, or -1 with errno, as
// waitpid does.
using WaitFunction = int(pid_t child, int* status);
extern WaitFunction* waitForFileBrowser;
// The program started ("xdg-open").
extern const char* fileBrowserProgram;
} // namespace internal

// The folder to show for a file-system path: the path itself when it is a
// folder, else the folder that holds it; folder holds PATH_CAPACITY bytes.
Bool GetRevealFolder(const char* path, char* folder);

// Starts the browser with target as its one argument and waits for it: 0
// when it ran and exited with 0, else its exit status, or the errno of a
// start or wait that failed. A target beginning with '-' is not shown (EINVAL).
int OpenInFileBrowser(const char* target);

} // namespace tarvo
