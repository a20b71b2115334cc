/*
 * Copies the built chooser into a temporary installer tree and runs it there with piped input, in
 * the background without input, or under a shell on a pseudo-terminal. The runs share the tree and
 * the environment list, so language folders and variables must be in place before a run starts.
 * RunWithInput waits for the chooser and collects its output itself, while the other two starts
 * hand back a process id for WaitForExit. What the stub host saw comes separately, from the record
 * file that HostRecord polls for.
 */
#include "chooserprogram.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include "tarvo/testkit/testprogrampath.h"

namespace setup::testing
{

namespace
{

// The result points into the given strings, so they must outlive it and stay unchanged while it is
// used. The null at the end is how spawn and exec find the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
	std::vector<char*> pointers;
	for (std::string& text : strings)
		pointers.push_back(text.data());
	pointers.push_back(nullptr);
	return pointers;
}

std::string ReadAvailable(int descriptor)
{
	// A started host may still hold the write end, and then a blocking read would wait for it.
	// Without blocking, the loop ends at the end of the pipe as well as when nothing more is
	// waiting.
	fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
	std::string text;
	char buffer[4096];
	for (ssize_t count; (count = read(descriptor, buffer, sizeof(buffer))) > 0;)
		text.append(buffer, size_t(count));
	return text;
}

} // namespace

ChooserProgram::ChooserProgram(bool withHost)
{
	std::filesystem::copy_file(SETUP_PROGRAM, Root() + "/Setup");
	if (withHost)
	{
		std::filesystem::create_directories(std::filesystem::path(HostPath()).parent_path());
		std::filesystem::copy_file(STUB_HOST_PROGRAM, HostPath());
	}
}

ChooserProgram::~ChooserProgram()
{
	// Lets a waiting stub host end.
	std::ofstream(std::filesystem::path(HostPath()).parent_path() / "release");
}

void ChooserProgram::AddLanguage(const std::string& folder, const std::string& text) const
{
	tarvo::testkit::TemporaryFolder::Write(Root() + "/bin/resource/modules/vx9plugin/" + folder + "/vx9_language.str", text);
}

ChooserRun ChooserProgram::RunWithInput(const std::string& input) const
{
	int in[2];
	int out[2];
	int err[2];
	// Close-on-exec keeps the original descriptors out of the chooser, which gets just the three
	// copies made below. If it inherited in[1], it would hold its own input open and would not see
	// its end.
	if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
		return {};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, in[0], 0);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, err[1], 2);
	const std::string program = Root() + "/Setup";
	// The file that is started stays the copy in the tree; _argv0 changes just the name the
	// chooser is told.
	std::vector<std::string> arguments{_argv0.empty() ? program : _argv0};
	std::vector<std::string> environment = _environment;
	pid_t child = -1;
	const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, Pointers(arguments).data(), Pointers(environment).data());
	posix_spawn_file_actions_destroy(&actions);
	// With the test's copy of the read end closed, writing to a chooser that has ended fails
	// instead of filling the pipe.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	ChooserRun run;
	if (spawned == 0)
	{
		// The setting holds for the whole test process and stays after the run. It turns a write
		// to a closed pipe into an error result instead of a deadly signal.
		signal(SIGPIPE, SIG_IGN);
		static_cast<void>(write(in[1], input.data(), input.size())); // a chooser that ended early reads no more
		close(in[1]);
		// The host may keep the pipes open: the chooser's end is what counts.
		run._status = WaitForExit(child, 10000);
	}
	else
		close(in[1]);
	run._output = ReadAvailable(out[0]);
	run._errors = ReadAvailable(err[0]);
	close(out[0]);
	close(err[0]);
	return run;
}

pid_t ChooserProgram::Start() const
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, ErrorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	std::vector<std::string> arguments{Root() + "/Setup"};
	std::vector<std::string> environment = _environment;
	pid_t child = -1;
	const int spawned = posix_spawn(&child, arguments[0].c_str(), &actions, nullptr, Pointers(arguments).data(),
		Pointers(environment).data());
	posix_spawn_file_actions_destroy(&actions);
	return spawned == 0 ? child : -1;
}

pid_t ChooserProgram::StartOnTerminal(int* master, termios* settings) const
{
	winsize size{};
	size.ws_row = 24;
	size.ws_col = 80;
	// A shell leads the terminal's session, as when a user starts the chooser:
	// the end of a session leader would hang up the host it started, so the
	// shell stays until that host has left its record (a loaded machine may
	// take seconds to start it), or 3 s when the chooser started none.
	std::vector<std::string> arguments{"/bin/sh", "-c",
		"\"$0\"; status=$?; i=0; while [ ! -e \"$1\" ] && [ $i -lt 30 ]; do sleep 0.1; i=$((i+1)); done; exit $status",
		Root() + "/Setup", RecordPath()};
	std::vector<std::string> environment = _environment;
	// Both arrays are built before the fork, so the child has nothing to allocate before execve.
	std::vector<char*> argv = Pointers(arguments);
	std::vector<char*> envp = Pointers(environment);
	int terminal = -1;
	if (openpty(master, &terminal, nullptr, nullptr, &size) != 0)
		return -1;
	tcgetattr(*master, settings);
	const pid_t child = fork();
	if (child == 0)
	{
		close(*master);
		// login_tty makes the child a session leader with the terminal as its controlling terminal
		// and its three standard streams. If that or execve fails, the child leaves with 127, the
		// shell's own status for a command it cannot find.
		if (login_tty(terminal) == 0)
			execve(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	close(terminal);
	return child;
}

std::optional<std::vector<std::string>> ChooserProgram::HostRecord(int waitMs) const
{
	const std::filesystem::path path = RecordPath();
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
	while (!std::filesystem::exists(path))
	{
		// The file is looked for before the clock is, so even a limit of 0 checks once.
		if (std::chrono::steady_clock::now() >= deadline)
			return std::nullopt;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	std::vector<std::string> lines;
	std::ifstream file(path);
	for (std::string line; std::getline(file, line);)
		lines.push_back(line);
	return lines;
}

int WaitForExit(pid_t process, int limitMs)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
	for (;;)
	{
		int status = 0;
		// The process must be a child of the caller. WNOHANG gives 0 while it runs; an end by a
		// signal has no exit status and counts as -1.
		if (waitpid(process, &status, WNOHANG) == process)
			return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		if (std::chrono::steady_clock::now() >= deadline)
		{
			kill(process, SIGKILL);
			// This wait blocks, but SIGKILL cannot be caught, and without it the killed child
			// would remain as a zombie.
			waitpid(process, &status, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

} // namespace setup::testing
