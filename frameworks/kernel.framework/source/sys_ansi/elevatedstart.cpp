// The elevated start: the password asked from the current password method
// is checked by "sudo -S -v", which runs nothing; only then the program runs
// through "sudo -n --", which never reads a password and gives the program
// no descriptor of the host's. The password travels through one pipe that
// only the checking sudo reads, and is wiped from every buffer of ours.
#include "sys_ansi/elevatedstart.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ask_password_method.h"
#include "implementation/errors/kernelerrors.h"
#include "sys_ansi/systemprocessobject.h"
#include "sys_linux/childspawn.h"
#include "tarvo/ask_password.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/mac_strings.h"
#include "tarvo/stringfrontends.h"

namespace tarvo
{

namespace
{

const char* testCandidate = nullptr;
uid_t testOwner = 0;

Bool IsTrustedProgram(const char* path, uid_t owner, int& code)
{
	struct stat status = {};
	if (stat(path, &status) != 0)
	{
		code = errno;
		return false;
	}
	if (!S_ISREG(status.st_mode) || status.st_uid != owner || (status.st_mode & (S_IWGRP | S_IWOTH)))
	{
		code = EACCES;
		return false;
	}
	return true;
}

// The sudo to run, or null with the error number of the last candidate.
const char* FindSudo(int& code)
{
	if (testCandidate)
		return IsTrustedProgram(testCandidate, testOwner, code) ? testCandidate : nullptr;
	for (const char* candidate : {"/usr/bin/sudo", "/bin/sudo"})
		if (IsTrustedProgram(candidate, 0, code))
			return candidate;
	return nullptr;
}

ErrorMarker NoPassword()
{
	return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not get password.");
}

// The password and a line feed as UTF-8, wiped and freed by the holder.
class PasswordLine
{
public:
	PasswordLine() = default;
	PasswordLine(const PasswordLine&) = delete;
	PasswordLine& operator=(const PasswordLine&) = delete;
	~PasswordLine()
	{
		if (_bytes)
		{
			explicit_bzero(_bytes, size_t(_count));
			systemMethodTable.Free(_bytes);
		}
	}
	// False when there is no word or no memory.
	Bool Take(const String* password)
	{
		char* text = ConvertStringToCFString(password);
		if (!text)
			return false;
		const size_t length = strlen(text);
		if (length > 0)
			_bytes = static_cast<char*>(systemMethodTable.Alloc(Int(length + 1), TARVO_SOURCE_LOCATION));
		if (_bytes)
		{
			memcpy(_bytes, text, length);
			_bytes[length] = '\n';
			_count = Int(length + 1);
		}
		explicit_bzero(text, length);
		FreePlatformText(text);
		return _bytes != nullptr;
	}
	const char* Bytes() const { return _bytes; }
	Int Count() const { return _count; }

private:
	char* _bytes = nullptr;
	Int _count = 0;
};

ErrorMarker AskPassword(PasswordLine& line)
{
	void* method = AcquirePasswordMethod();
	if (!method)
		return NoPassword();
	const Result<String*> answer = CallObjectFunction<AskPasswordMethods::AskPasswordFromUserMethod, Result<String*>>(method,
		askPasswordInterfaceDeclaration, AskPasswordMethods::ASK_PASSWORD_FROM_USER, Result<String*>{PrivateGetNullReturnError(0), nullptr},
		GetStringLiteral("Please enter the root password"));
	ReleaseObjectRef(method);
	if (answer._error)
		return NoPassword();
	const Bool taken = line.Take(answer._value);
	if (answer._value)
		ReleaseStringRef(answer._value);
	return taken ? nullptr : NoPassword();
}

// One write of the whole line with SIGPIPE held back: a sudo that ended
// early gives EPIPE, not the end of the host. 0 or the error number.
int WriteLine(int handle, const PasswordLine& line)
{
	sigset_t pipeSignal;
	sigset_t saved;
	sigemptyset(&pipeSignal);
	sigaddset(&pipeSignal, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
	const ssize_t written = write(handle, line.Bytes(), size_t(line.Count()));
	const int code = written < 0 ? errno : (written == line.Count() ? 0 : EIO);
	if (code == EPIPE)
	{
		const timespec none{};
		sigtimedwait(&pipeSignal, nullptr, &none);
	}
	pthread_sigmask(SIG_SETMASK, &saved, nullptr);
	return code;
}

int WaitForChild(pid_t child)
{
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR)
	{
	}
	return status;
}

ErrorMarker ErrnoError(int code)
{
	ErrorInterface* error = nullptr;
	CreateErrnoError(error, TARVO_SOURCE_LOCATION, code);
	return error ? HandOverErrorMove(&error) : PrivateGetNullReturnError(0);
}

// "sudo -S -p '' -v": checks the password, runs no program, never hangs on
// a wrong one (it reads end-of-file after the line).
ErrorMarker ValidatePassword(const char* sudo, const PasswordLine& line)
{
	FileActions actions;
	if (!actions.IsReady())
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not fork.");
	int ends[2] = {-1, -1};
	if (pipe2(ends, O_CLOEXEC) != 0)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not create stdin pipe.", errno);
	posix_spawn_file_actions_adddup2(actions.Get(), ends[0], 0);
	posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_adddup2(actions.Get(), 1, 2);
	char* const argv[] = {const_cast<char*>("sudo"), const_cast<char*>("-S"), const_cast<char*>("-p"), const_cast<char*>(""),
		const_cast<char*>("-v"), nullptr};
	pid_t child = 0;
	const int spawned = SpawnChild(&child, sudo, argv, actions.Get(), SPAWNSEARCH::EXACT_PATH);
	close(ends[0]);
	if (spawned != 0)
	{
		close(ends[1]);
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not fork.");
	}
	const int code = WriteLine(ends[1], line);
	close(ends[1]);
	if (code != 0 && code != EPIPE)
	{
		kill(child, SIGKILL);
		WaitForChild(child);
		return ErrnoError(code);
	}
	const int status = WaitForChild(child);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? nullptr : NoPassword();
}

// "sudo -n -- <program> <arguments>", all three standard streams /dev/null.
ErrorMarker RunProgram(SystemProcessComponent* self, const char* sudo, const char* path)
{
	FileActions actions;
	if (!actions.IsReady())
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not fork.");
	const Int count = self->_arguments.GetCount();
	auto** argv = static_cast<char**>(systemMethodTable.Alloc((count + 4) * Int(sizeof(char*)), TARVO_SOURCE_LOCATION));
	if (!argv)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	argv[0] = const_cast<char*>("sudo");
	argv[1] = const_cast<char*>("-n");
	argv[2] = const_cast<char*>("--");
	argv[3] = const_cast<char*>(path);
	for (Int i = 1; i < count; ++i)
		argv[3 + i] = self->_arguments[i];
	argv[3 + count] = nullptr;
	posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_adddup2(actions.Get(), 1, 2);
	pid_t child = 0;
	const int spawned = SpawnChild(&child, sudo, argv, actions.Get(), SPAWNSEARCH::EXACT_PATH);
	systemMethodTable.Free(argv);
	if (spawned != 0 || child == 0)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not fork.");
	// Left to the watch, which records its status: never reaped here.
	self->_pid = Int32(child);
	self->_started = true;
	return WatchProcess(self->_self);
}

} // namespace

void SetSudoCandidateForTesting(const char* path, uid_t owner)
{
	testCandidate = path;
	testOwner = owner;
}

ErrorMarker StartElevated(SystemProcessComponent* self, const char* path)
{
	int code = ENOENT;
	const char* sudo = FindSudo(code);
	if (!sudo)
		return ProcessOperationError(TARVO_SOURCE_LOCATION, "Could not launch process.", code);
	PasswordLine line;
	if (ErrorMarker error = AskPassword(line))
		return error;
	if (ErrorMarker error = ValidatePassword(sudo, line))
		return error;
	return RunProgram(self, sudo, path);
}

} // namespace tarvo
