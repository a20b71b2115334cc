// The plain start of a child (CreateProcess and StartProcess until its id
// exists) against a raw posix_spawn of the same program. The children end at
// once; the watch thread reaps the started ones, the raw ones are reaped
// after the timed loop.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "startedkernel.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system_process.h"
#include "tarvo/urlref.h"

extern char** environ;

namespace
{

using namespace tarvo;

constexpr benchmark::IterationCount STARTS = 1000;

// The child beside the benchmark's own executable.
std::string ChildPath()
{
	char self[4096] = {};
	const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	std::string path(self, length > 0 ? size_t(length) : 0);
	return path.substr(0, path.rfind('/') + 1) + "bench_spawn_child";
}

UrlObject* ChildUrl()
{
	UrlObject* url = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	AddReference(url);
	String* text = nullptr;
	AppendTextToString(text, ChildPath().c_str());
	const ErrorMarker set = urlInterfaceTable.SetSystemPath(url, text);
	ReleaseStringRef(text);
	if (set)
	{
		ReleaseUrlRef(url);
		return nullptr;
	}
	return url;
}

void PlainStart(benchmark::State& state)
{
	UrlObject* url = ChildUrl();
	if (!url)
	{
		state.SkipWithError("no Url of the child");
		return;
	}
	for (auto _ : state)
	{
		const Result<void*> created = systemProcessInterfaceTable.CreateProcess(url, nullptr, 0, 0, nullptr, nullptr, nullptr);
		auto* process = static_cast<SystemProcessObject*>(created._value);
		if (created._error || process->StartProcess() || process->GetProcessId() <= 0)
		{
			state.SkipWithError("the start failed");
			break;
		}
		ReleaseObjectRef(process);
	}
	ReleaseUrlRef(url);
}

void RawSpawn(benchmark::State& state)
{
	std::string path = ChildPath();
	char* const argv[] = {path.data(), nullptr};
	std::vector<pid_t> children;
	children.reserve(size_t(STARTS));
	for (auto _ : state)
	{
		pid_t child = 0;
		if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0)
		{
			state.SkipWithError("posix_spawn failed");
			break;
		}
		children.push_back(child);
	}
	for (const pid_t child : children)
		waitpid(child, nullptr, 0);
}

BENCHMARK(PlainStart)->Unit(benchmark::kMicrosecond)->Iterations(STARTS)->UseRealTime();
BENCHMARK(RawSpawn)->Unit(benchmark::kMicrosecond)->Iterations(STARTS)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
