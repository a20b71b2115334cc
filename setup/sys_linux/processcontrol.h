// Starting the host and ending the chooser.
#pragma once

#include <spawn.h>

namespace setup
{

using SpawnFunction = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[], char* const[]);
using EndFunction = void (*)(int);

// posix_spawn and _exit; tests put recorders in their place.
extern SpawnFunction g_spawnFunction;
extern EndFunction g_endFunction;

// Starts program with argv {program, argument} and an empty environment, no
// descriptor above 2, an empty signal mask and default dispositions; true
// when it started.
bool StartProgram(const char* program, const char* argument);

// Ends the chooser at once, releasing nothing.
void EndChooser();

} // namespace setup
