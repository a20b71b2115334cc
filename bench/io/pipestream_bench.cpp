// 1 GiB through a "pipe:///" stream in 64 KiB writes, read by a second
// thread with ReadExactly, against raw write() and read() on a pipe of the
// system. The kernel starts as the host starts it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "startedkernel.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/iostreams.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

namespace
{

using namespace tarvo;

constexpr Int TOTAL = Int(1) << 30;
constexpr Int PIECE = 64 * 1024;

InOutputStreamInterface* OpenAnonymousPipe()
{
	UrlObject* url = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	AddReference(url);
	String* text = nullptr;
	AppendTextToString(text, "pipe:///");
	const ErrorMarker set = urlInterfaceTable.SetUrl(url, text, false);
	ReleaseStringRef(text);
	const Url held(url);
	ReleaseUrlRef(url);
	return set ? nullptr : held.OpenInOutputStream(OPENSTREAMFLAGS::NONE)._value;
}

void PipeStream(benchmark::State& state)
{
	InOutputStreamInterface* stream = OpenAnonymousPipe();
	if (!stream)
	{
		state.SkipWithError("the pipe did not open");
		return;
	}
	std::vector<char> out(static_cast<size_t>(PIECE), 'x');
	std::vector<char> in(static_cast<size_t>(PIECE));
	for (auto _ : state)
	{
		std::thread writer([&] {
			for (Int sent = 0; sent < TOTAL; sent += PIECE)
				static_cast<void>(stream->AsOutputStream()->Write(out.data(), PIECE));
		});
		for (Int got = 0; got < TOTAL; got += PIECE)
			if (stream->ReadExactly(in.data(), PIECE))
				break;
		writer.join();
		benchmark::DoNotOptimize(in.data());
	}
	state.SetBytesProcessed(state.iterations() * TOTAL);
	ReleaseObjectRef(stream);
}

void RawPipe(benchmark::State& state)
{
	int ends[2] = {-1, -1};
	if (pipe2(ends, O_CLOEXEC) != 0)
	{
		state.SkipWithError("no pipe");
		return;
	}
	std::vector<char> out(static_cast<size_t>(PIECE), 'x');
	std::vector<char> in(static_cast<size_t>(PIECE));
	for (auto _ : state)
	{
		std::thread writer([&] {
			for (Int sent = 0; sent < TOTAL; sent += PIECE)
				static_cast<void>(write(ends[1], out.data(), size_t(PIECE)));
		});
		for (Int got = 0; got < TOTAL;)
		{
			const ssize_t read_ = read(ends[0], in.data(), size_t(PIECE));
			if (read_ <= 0)
				break;
			got += read_;
		}
		writer.join();
		benchmark::DoNotOptimize(in.data());
	}
	state.SetBytesProcessed(state.iterations() * TOTAL);
	close(ends[0]);
	close(ends[1]);
}

BENCHMARK(PipeStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
