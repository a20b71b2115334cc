/*
 * Lays out a throwaway bundle on disk, then starts the copied executable there and collects its
 * result. The child gets only the variables in _environment, not the test's whole environment.
 * Both of its output streams go through one pipe into a poll loop, which also enforces the
 * deadline and sends the requested signal. Run keeps no process state in the harness, so one
 * harness can start several runs, which then share the same folders.
 */
#include "tarvo/testkit/hostharness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tarvo::testkit
{

namespace fs = std::filesystem;

HostHarness::HostHarness(const std::string& executable)
{
	_bundle = _folder.Path() + "/Inst.app";
	const fs::path macos = _bundle + "/Contents/MacOS";
	fs::create_directories(macos);
	fs::create_directories(_bundle + "/resource");
	fs::create_directories(CorelibsPath());
	_executable = (macos / fs::path(executable).filename()).string();
	fs::copy_file(executable, _executable, fs::copy_options::overwrite_existing);
	fs::permissions(_executable, fs::perms::owner_all);
	// The Unicode data the application start loads comes along from the built bundle.
	const fs::path unicodeData = fs::path(executable).parent_path() / "../../resource/UnicodeData.txt";
	// For an executable at X/Contents/MacOS/prog the path above resolves to
	// X/resource/UnicodeData.txt.
	if (fs::exists(unicodeData))
		fs::copy_file(unicodeData, _bundle + "/resource/UnicodeData.txt");
	for (const char* folder : {"home", "config", "tmp", "work"})
		fs::create_directories(_folder.Path() + "/" + folder);
	_environment = {{"HOME", _folder.Path() + "/home"}, {"XDG_CONFIG_HOME", _folder.Path() + "/config"}, {"TMPDIR", TemporaryPath()},
		{"LANG", "C"}, {"PATH", "/usr/bin:/bin"}};
	// The sanitizers' settings go with the program they check.
	for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
		if (const char* value = getenv(name))
			_environment[name] = value;
}

void HostHarness::WriteResource(const std::string& name, const std::string& text) const
{
	// The name may contain subfolders, because Write makes the parent folders.
	TemporaryFolder::Write(ResourcePath(name), text);
}

void HostHarness::AddModuleLibrary(const std::string& library, const std::string& name) const
{
	const fs::path target = fs::path(CorelibsPath()) / (name.empty() ? fs::path(library).filename() : fs::path(name));
	fs::create_directories(target.parent_path());
	fs::copy_file(library, target, fs::copy_options::overwrite_existing);
}

HostRunResult HostHarness::Run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) const
{
	// Returned with its defaults when the pipe or the spawn fails: status -1, no signal and no
	// timeout, so Exited(0) is false.
	HostRunResult result;
	int pipeEnds[2];
	if (pipe2(pipeEnds, O_CLOEXEC) != 0)
		return result;
	std::vector<std::string> texts;
	for (const auto& [name, value] : _environment)
		texts.push_back(name + "=" + value);
	// Holds pointers into the strings of texts, so texts must be complete first: growing it later
	// could move them.
	std::vector<char*> environment;
	for (std::string& text : texts)
		environment.push_back(text.data());
	environment.push_back(nullptr);
	std::vector<std::string> argumentTexts{_executable};
	argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
	std::vector<char*> argv;
	for (std::string& text : argumentTexts)
		argv.push_back(text.data());
	argv.push_back(nullptr);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The duplicates on 1 and 2 do not inherit close-on-exec, so they survive into the program
	// while the original pipe ends close.
	posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
	posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
	posix_spawn_file_actions_addchdir_np(&actions, WorkingPath().c_str());
	pid_t child = 0;
	const int spawned = posix_spawn(&child, _executable.c_str(), &actions, nullptr, argv.data(), environment.data());
	posix_spawn_file_actions_destroy(&actions);
	// The parent must give up its write end, or the read below would never see the end of the
	// output.
	close(pipeEnds[1]);
	if (spawned != 0)
	{
		close(pipeEnds[0]);
		return result;
	}
	const auto deadline = std::chrono::steady_clock::now() + limit;
	char buffer[4096];
	bool signalled = _signal == 0;
	for (;;)
	{
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
		{
			result._timedOut = true;
			kill(child, SIGKILL);
			break;
		}
		pollfd readable{pipeEnds[0], POLLIN, 0};
		// A timeout or an interrupted wait goes back to the top, where the remaining time is
		// worked out afresh.
		if (poll(&readable, 1, int(left.count())) <= 0)
			continue;
		const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
		if (got <= 0)
			break;
		result._output.append(buffer, size_t(got));
		// The search covers all output so far, not just the new chunk, so a text split over two
		// reads is still found.
		if (!signalled && result._output.find(_signalText) != std::string::npos)
		{
			signalled = true;
			kill(child, _signal);
		}
	}
	close(pipeEnds[0]);
	int status = 0;
	// A run killed at the deadline is reaped here too, and normally ends with _signal SIGKILL and
	// _status -1.
	waitpid(child, &status, 0);
	if (WIFEXITED(status))
		result._status = WEXITSTATUS(status);
	else if (WIFSIGNALED(status))
		result._signal = WTERMSIG(status);
	return result;
}

} // namespace tarvo::testkit
