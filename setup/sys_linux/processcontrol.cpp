#include "sys_linux/processcontrol.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace setup
{

SpawnFunction g_spawnFunction = posix_spawn;
EndFunction g_endFunction = _exit;

bool StartProgram(const char* program, const char* argument)
{
	posix_spawn_file_actions_t actions;
	if (posix_spawn_file_actions_init(&actions) != 0)
		return false;
	posix_spawnattr_t attributes;
	if (posix_spawnattr_init(&attributes) != 0)
	{
		posix_spawn_file_actions_destroy(&actions);
		return false;
	}
	// The host gets neither the display connection nor any other descriptor,
	// and none of the signal settings the front ends made for themselves.
	sigset_t none;
	sigemptyset(&none);
	// Every signal, the C library's two reserved ones too: sigfillset leaves
	// them out, and the spawn would then leave them ignored in the host.
	sigset_t all;
	memset(&all, 0xFF, sizeof(all));
	int result = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
	if (result == 0)
		result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	if (result == 0)
		result = posix_spawnattr_setsigmask(&attributes, &none);
	if (result == 0)
		result = posix_spawnattr_setsigdefault(&attributes, &all);
	if (result == 0)
	{
		char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
		char* const environment[] = {nullptr};
		pid_t child;
		result = g_spawnFunction(&child, program, &actions, &attributes, argv, environment);
	}
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	return result == 0;
}

void EndChooser()
{
	g_endFunction(0);
}

} // namespace setup
