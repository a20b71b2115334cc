// The plain start of a child: posix_spawn with the object's argument vector,
// its standard streams from the pipe streams it was made with or, with
// LOGFILE, input from /dev/null and output and error into a new log file.
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>

#include "implementation/errors/kernelerrors.h"
#include "implementation/host/folderkind.h"
#include "implementation/io/url_impl.h"
#include "implementation/objectmodel/atformat.h"
#include "sys_ansi/systemprocessobject.h"
#include "sys_linux/childspawn.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorlocation.h"
#include "tarvo/mac_strings.h"
#include "tarvo/mac_url.h"

namespace tarvo
{

namespace
{

// The child's end of each pipe becomes its standard descriptor; every other
// descriptor of the host is closed in the child by the spawn helper.
void AddPipeActions(SystemProcessComponent* self, posix_spawn_file_actions_t* actions)
{
	if (self->_stdinHandles[0] >= 0)
		posix_spawn_file_actions_adddup2(actions, self->_stdinHandles[0], 0);
	if (self->_stdoutHandles[1] >= 0)
		posix_spawn_file_actions_adddup2(actions, self->_stdoutHandles[1], 1);
	if (self->_stderrHandles[1] >= 0)
		posix_spawn_file_actions_adddup2(actions, self->_stderrHandles[1], 2);
}

// A new log file in the temporary folder, opened by the child itself: made
// only by it (never an existing file or link), readable by the user only.
ErrorMarker AddLogFileActions(SystemProcessComponent* self, posix_spawn_file_actions_t* actions)
{
	Result<UrlObject*> folder{nullptr, nullptr};
	applicationTable.GetUrl(folder, Int32(FOLDERKIND::TEMPORARY));
	if (folder._error)
		return folder._error;
	Result<UrlObject*> unique{nullptr, nullptr};
	applicationTable.GetUniqueUrl(unique, folder._value, 0);
	if (folder._value)
		ReleaseUrlRef(folder._value);
	if (unique._error)
		return unique._error;
	if (self->_logFile)
		ReleaseUrlRef(self->_logFile);
	self->_logFile = unique._value;
	const Result<char*> path = SystemPathText(self->_logFile);
	if (path._error)
		return path._error;
	char* text = path._value;
	const Bool redirected = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
							posix_spawn_file_actions_addopen(actions, 1, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) == 0;
	FreePlatformText(text);
	if (!redirected)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not redirect stdin/stdout.");
	if (posix_spawn_file_actions_adddup2(actions, 1, 2) != 0)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not redirect stderr.");
	OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Log file: \"@\"", {UrlText(self->_logFile).Get()});
	return nullptr;
}

// The argument vector over the object's texts, with a null entry after them.
char** NewArgumentVector(const BaseArray<char*>& arguments)
{
	const Int count = arguments.GetCount();
	auto** argv = static_cast<char**>(systemMethodTable.Alloc((count + 1) * Int(sizeof(char*)), TARVO_SOURCE_LOCATION));
	if (!argv)
		return nullptr;
	for (Int i = 0; i < count; ++i)
		argv[i] = arguments[i];
	argv[count] = nullptr;
	return argv;
}

int Spawn(SystemProcessComponent* self, pid_t* child, const char* program, posix_spawn_file_actions_t* actions, ErrorMarker& error)
{
	char** argv = NewArgumentVector(self->_arguments);
	if (!argv)
	{
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		return ENOMEM;
	}
	const int result = SpawnChild(child, program, argv, actions, SPAWNSEARCH::EXACT_PATH);
	systemMethodTable.Free(argv);
	return result;
}

// A file the system cannot run is a script without interpreter line: the
// shell gets its path and the arguments as separate operands.
int SpawnAsScript(SystemProcessComponent* self, pid_t* child, posix_spawn_file_actions_t* actions, ErrorMarker& error)
{
	char* shell = ConvertStringToCFString(GetStringLiteral("/bin/sh"));
	if (!shell || !self->_arguments.Insert(0, shell))
	{
		if (shell)
			FreePlatformText(shell);
		error = CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
		return ENOMEM;
	}
	return Spawn(self, child, "/bin/sh", actions, error);
}

} // namespace

ErrorMarker StartPlain(SystemProcessComponent* self, const char* path)
{
	FileActions actions;
	if (!actions.IsReady())
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not launch process.");
	if (UInt32(self->_flags) & UInt32(SYSTEMPROCESSFLAGS::LOGFILE))
	{
		if (ErrorMarker error = AddLogFileActions(self, actions.Get()))
			return error;
	}
	else
		AddPipeActions(self, actions.Get());
	OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Starting: \"@\"", {path});
	pid_t child = 0;
	ErrorMarker error = nullptr;
	int result = Spawn(self, &child, path, actions.Get(), error);
	if (result == ENOEXEC)
		result = SpawnAsScript(self, &child, actions.Get(), error);
	if (error)
		return error;
	if (result != 0 || child == 0)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not launch process.");
	self->_pid = Int32(child);
	self->_started = true;
	return WatchProcess(self->_self);
}

} // namespace tarvo
