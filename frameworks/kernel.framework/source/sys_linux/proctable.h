// The process table and executable paths, read from /proc.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

// The longest short command name the kernel keeps.
inline constexpr Int PROC_NAME_CAPACITY = 16;
// The buffer an executable path is read into.
inline constexpr Int PROC_PATH_CAPACITY = 4096;

struct ProcEntry
{
	Int32 _pid;
	Int32 _parent;
	// NUL-terminated, at most 15 bytes.
	char _name[PROC_NAME_CAPACITY];
};

// Parses one /proc/PID/stat line of count bytes: the id, the short name
// between the first '(' and the last ')' (it may hold any byte, ')' and
// blanks too) and the parent id after the state. False when it is malformed.
Bool ParseStatLine(const char* line, Int count, ProcEntry& entry);

// Calls visit for every process in /proc until it answers false; processes
// that end meanwhile are skipped. 0, or the error number of opening /proc.
using ProcVisitor = Bool(const ProcEntry& entry, void* context);
int ForEachProcess(ProcVisitor* visit, void* context);

// The executable of the process into PROC_PATH_CAPACITY bytes, NUL-terminated.
// 0, or ESRCH for an id not in use, ENAMETOOLONG for a path that does not fit
// (never a cut one), or the error of reading the link (ENOENT for a process
// without executable, EACCES for another user's).
int ReadExecutablePath(Int32 pid, char* path);

} // namespace tarvo
