// The file input stream against stdio and POSIX on a file warm in the page
// cache: reading 1 MiB in requests of 1 to 65536 bytes against fread with a
// 16 KiB setvbuf buffer, and opening, reading 100 bytes and closing against
// open, flock, read and close, also in alternating turns. The kernel starts as
// the host starts it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratchfolder.h"
#include "startedkernel.h"
#include "tarvo/inputstream.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

namespace
{

using namespace tarvo;

constexpr Int FILE_SIZE = 1 << 20;

// A 1 MiB file in a folder of its own, removed at exit.
struct BenchFolder
{
	tarvo::bench::ScratchFolder _folder;
	std::string _file = _folder.Path() + "/data.bin";

	BenchFolder()
	{
		std::vector<char> bytes(FILE_SIZE, 'b');
		FILE* out = fopen(_file.c_str(), "wbe");
		fwrite(bytes.data(), 1, bytes.size(), out);
		fclose(out);
	}
};

const std::string& BenchFile()
{
	static const BenchFolder folder;
	return folder._file;
}

Url FileUrl()
{
	UrlObject* made = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	AddReference(made);
	String* text = nullptr;
	AppendTextToString(text, BenchFile().c_str());
	static_cast<void>(urlInterfaceTable.SetSystemPath(made, text));
	ReleaseStringRef(text);
	Url url(made);
	ReleaseUrlRef(made);
	return url;
}

void ReadStream(benchmark::State& state)
{
	const Url url = FileUrl();
	const Int request = state.range(0);
	std::vector<char> buffer(static_cast<size_t>(request));
	for (auto _ : state)
	{
		const Result<InputStreamInterface*> stream = url.OpenInputStream(OPENSTREAMFLAGS::NONE);
		Int total = 0;
		while (total < FILE_SIZE)
			total += stream._value->ReadEOS(buffer.data(), request)._value;
		benchmark::DoNotOptimize(buffer.data());
		static_cast<void>(stream._value->Close());
		ReleaseObjectRef(stream._value);
	}
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

void ReadStdio(benchmark::State& state)
{
	const Int request = state.range(0);
	std::vector<char> buffer(static_cast<size_t>(request));
	for (auto _ : state)
	{
		FILE* file = fopen(BenchFile().c_str(), "rbe");
		setvbuf(file, nullptr, _IOFBF, 16384);
		Int total = 0;
		while (total < FILE_SIZE)
			total += Int(fread(buffer.data(), 1, size_t(request), file));
		benchmark::DoNotOptimize(buffer.data());
		fclose(file);
	}
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

// One open, 100-byte read and close, through the stream and through POSIX.
void OpenReadCloseOnceStream(const Url& url, char (&buffer)[100])
{
	const Result<InputStreamInterface*> stream = url.OpenInputStream(OPENSTREAMFLAGS::NONE);
	benchmark::DoNotOptimize(stream._value->ReadEOS(buffer, sizeof(buffer))._value);
	static_cast<void>(stream._value->Close());
	ReleaseObjectRef(stream._value);
}

void OpenReadCloseOncePosix(char (&buffer)[100])
{
	const int descriptor = open(BenchFile().c_str(), O_RDONLY | O_CLOEXEC);
	flock(descriptor, LOCK_SH | LOCK_NB);
	benchmark::DoNotOptimize(read(descriptor, buffer, sizeof(buffer)));
	close(descriptor);
}

void OpenReadCloseStream(benchmark::State& state)
{
	const Url url = FileUrl();
	char buffer[100];
	for (auto _ : state)
		OpenReadCloseOnceStream(url, buffer);
}

void OpenReadClosePosix(benchmark::State& state)
{
	char buffer[100];
	for (auto _ : state)
		OpenReadCloseOncePosix(buffer);
}

// Both ways in turns of 200 within one run: the system calls' cost drifts
// with the host's load, and turns this short meet the same drift, so their
// ratio holds where two separate runs do not.
void OpenReadCloseInTurns(benchmark::State& state)
{
	constexpr int TURN = 200;
	const Url url = FileUrl();
	char buffer[100];
	std::chrono::steady_clock::duration stream{};
	std::chrono::steady_clock::duration posix{};
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		for (int i = 0; i < TURN; ++i)
			OpenReadCloseOnceStream(url, buffer);
		const auto between = std::chrono::steady_clock::now();
		for (int i = 0; i < TURN; ++i)
			OpenReadCloseOncePosix(buffer);
		stream += between - start;
		posix += std::chrono::steady_clock::now() - between;
	}
	const double opens = double(state.iterations() * TURN);
	state.counters["stream_ns"] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(stream).count()) / opens;
	state.counters["posix_ns"] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(posix).count()) / opens;
	state.counters["ratio"] = double(stream.count()) / double(posix.count());
}

BENCHMARK(ReadStream)->Arg(1)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(ReadStdio)->Arg(1)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(OpenReadCloseStream)->Iterations(10000);
BENCHMARK(OpenReadClosePosix)->Iterations(10000);
BENCHMARK(OpenReadCloseInTurns)->Iterations(250);

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
