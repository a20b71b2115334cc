// Wall time from spawning the laid-out host (default configuration, no
// diagnostic output) to its exit: with an empty module folder and with ten
// module libraries under distinct ids, against spawning /bin/true.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <tarvo/testkit/testprogrampath.h>

#include "scratchfolder.h"

extern char** environ;

namespace
{

namespace fs = std::filesystem;

// A bundle of its own: the host, its resource folder and a module folder.
class Bundle
{
public:
	explicit Bundle(int modules)
	{
		const fs::path built = fs::path(TARVO_HOST_EXECUTABLE).parent_path().parent_path().parent_path();
		const fs::path bundle = fs::path(_root.Path()) / "Inst.app";
		fs::create_directories(bundle / "Contents/MacOS");
		fs::copy_file(TARVO_HOST_EXECUTABLE, bundle / "Contents/MacOS/TARVO-Inst");
		fs::copy(built / "resource", bundle / "resource", fs::copy_options::recursive);
		fs::create_directories(bundle / "corelibs");
		for (int i = 0; i < modules; ++i)
		{
			const std::string name = "bench_module_" + std::to_string(i) + ".xlib";
			fs::copy_file(fs::path(TARVO_BENCH_MODULE_FOLDER) / name, bundle / "corelibs" / name);
		}
		_executable = (bundle / "Contents/MacOS/TARVO-Inst").string();
	}

	const std::string& Executable() const { return _executable; }

private:
	tarvo::bench::ScratchFolder _root;
	std::string _executable;
};

// Spawns the program with its output discarded and waits for it.
bool SpawnAndWait(const std::string& program)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
	pid_t pid = 0;
	const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
	posix_spawn_file_actions_destroy(&actions);
	int status = 0;
	return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Run(benchmark::State& state, const std::string& program)
{
	for (auto _ : state)
		if (!SpawnAndWait(program))
		{
			state.SkipWithError("the program did not exit with 0");
			return;
		}
}

void BM_SpawnTrue(benchmark::State& state)
{
	Run(state, "/bin/true");
}

void BM_HostStart(benchmark::State& state)
{
	const Bundle bundle(int(state.range(0)));
	Run(state, bundle.Executable());
}

} // namespace

BENCHMARK(BM_SpawnTrue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStart)->Arg(0)->Arg(10)->ArgName("modules")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
