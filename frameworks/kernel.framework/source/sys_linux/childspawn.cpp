#include "sys_linux/childspawn.h"

#include <csignal>

extern char** environ;

namespace tarvo
{

namespace
{

constexpr int FIRST_HOST_DESCRIPTOR = 3;

// The host blocks SIGTERM and SIGHUP, ignores SIGPIPE and handles SIGINT.
constexpr int HOST_SIGNALS[] = {SIGTERM, SIGHUP, SIGPIPE, SIGINT};

// The C library sets its own two real-time signals (32 and 33) to ignored in
// a child of a threaded parent unless they are to be reset, and that survives
// exec. sigaddset refuses them, so their bits are set in the set itself.
void AddLibrarySignals(sigset_t& set)
{
	constexpr int BITS = int(sizeof(unsigned long) * 8);
	for (const int signal : {32, 33})
		set.__val[(signal - 1) / BITS] |= 1UL << ((signal - 1) % BITS);
}

int SpawnWithAttributes(pid_t* child, const char* program, char* const argv[], posix_spawn_file_actions_t* actions,
	SPAWNSEARCH search)
{
	posix_spawnattr_t attributes;
	int result = posix_spawnattr_init(&attributes);
	if (result != 0)
		return result;
	sigset_t none;
	sigset_t defaults;
	sigemptyset(&none);
	sigemptyset(&defaults);
	for (const int signal : HOST_SIGNALS)
		sigaddset(&defaults, signal);
	AddLibrarySignals(defaults);
	result = posix_spawnattr_setsigmask(&attributes, &none);
	if (result == 0)
		result = posix_spawnattr_setsigdefault(&attributes, &defaults);
	if (result == 0)
		result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	if (result == 0)
		result = posix_spawn_file_actions_addclosefrom_np(actions, FIRST_HOST_DESCRIPTOR);
	if (result == 0)
		result = search == SPAWNSEARCH::SEARCH_PATH ? posix_spawnp(child, program, actions, &attributes, argv, environ)
													: posix_spawn(child, program, actions, &attributes, argv, environ);
	posix_spawnattr_destroy(&attributes);
	return result;
}

} // namespace

int SpawnChild(pid_t* child, const char* program, char* const argv[], posix_spawn_file_actions_t* actions, SPAWNSEARCH search)
{
	if (actions)
		return SpawnWithAttributes(child, program, argv, actions, search);
	posix_spawn_file_actions_t own;
	const int result = posix_spawn_file_actions_init(&own);
	if (result != 0)
		return result;
	const int spawned = SpawnWithAttributes(child, program, argv, &own, search);
	posix_spawn_file_actions_destroy(&own);
	return spawned;
}

} // namespace tarvo
