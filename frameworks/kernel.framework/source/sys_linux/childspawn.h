// The one way the host starts a child: posix_spawn with an argument vector.
// The host's signal mask and ignored signals survive exec, and its descriptors
// not marked close-on-exec would leak, so every child starts clean.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include "tarvo/apibase.h"

namespace tarvo
{

enum class SPAWNSEARCH : UInt8
{
	// The program path is used as it is.
	EXACT_PATH,
	// A program name without '/' is searched through PATH.
	SEARCH_PATH,
};

// The file actions of one start, destroyed on every way out.
class FileActions
{
public:
	FileActions() { _ready = posix_spawn_file_actions_init(&_actions) == 0; }
	FileActions(const FileActions&) = delete;
	FileActions& operator=(const FileActions&) = delete;
	~FileActions()
	{
		if (_ready)
			posix_spawn_file_actions_destroy(&_actions);
	}
	Bool IsReady() const { return _ready; }
	posix_spawn_file_actions_t* Get() { return &_actions; }

private:
	posix_spawn_file_actions_t _actions;
	Bool _ready = false;
};

// Starts program with argv and the host's environment; the child gets an
// empty signal mask, default dispositions of the signals the host changes,
// and only descriptors 0, 1 and 2. The caller's actions (may be null) run
// first; the close of every later descriptor is added to them. Gives the
// child's id, or answers an error number, as posix_spawn does.
int SpawnChild(pid_t* child, const char* program, char* const argv[], posix_spawn_file_actions_t* actions, SPAWNSEARCH search);

} // namespace tarvo
