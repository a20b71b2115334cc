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

// Writes TOTAL bytes in PIECE writes from a second thread while this one
// reads them; read returns the bytes it got, or 0 to stop early.
template <typename WriteFn, typename ReadFn>
void Pump(benchmark::State& state, WriteFn write_, ReadFn read_)
{
	std::vector<char> out(static_cast<size_t>(PIECE), 'x');
	std::vector<char> in(static_cast<size_t>(PIECE));
	for (auto _ : state)
	{
		std::thread writer([&] {
			for (Int sent = 0; sent < TOTAL; sent += PIECE)
				write_(out.data());
		});
		for (Int got = 0; got < TOTAL;)
		{
			const Int piece = read_(in.data());
			if (piece <= 0)
				break;
			got += piece;
		}
		writer.join();
		benchmark::DoNotOptimize(in.data());
	}
	state.SetBytesProcessed(state.iterations() * TOTAL);
}

void PipeStream(benchmark::State& state)
{
	InOutputStreamInterface* stream = OpenAnonymousPipe();
	if (!stream)
	{
		state.SkipWithError("the pipe did not open");
		return;
	}
	Pump(
		state,
		[stream](const char* data) { static_cast<void>(stream->AsOutputStream()->Write(data, PIECE)); },
		[stream](char* data) { return stream->ReadExactly(data, PIECE) ? Int(0) : PIECE; });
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
	Pump(
		state,
		[&ends](const char* data) { static_cast<void>(write(ends[1], data, size_t(PIECE))); },
		[&ends](char* data) { return Int(read(ends[0], data, size_t(PIECE))); });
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
