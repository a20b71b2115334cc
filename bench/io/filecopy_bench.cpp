// SysCopyFile of a 100 MiB file in the page cache against
// std::filesystem::copy_file, both replacing the copy of the run before.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "implementation/io/iofilesystem.h"
#include "scratchfolder.h"
#include "startedkernel.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

namespace
{

using namespace tarvo;

constexpr Int FILE_SIZE = 100 << 20;

// A folder with the source file, read once so that it is in the page cache.
struct CopyFolder
{
	tarvo::bench::ScratchFolder _folder;

	CopyFolder()
	{
		// One buffer serves both for writing the file and for reading it back.
		std::vector<char> bytes(static_cast<size_t>(FILE_SIZE));
		// The product alone repeats every 256 bytes, so all 4 KiB pages would be alike; the
		// shifted term sets neighbours apart. Byte 0 is 0, while byte 4096 is 0 + 1 = 1.
		for (size_t i = 0; i < bytes.size(); ++i)
			bytes[i] = char(i * 31 + (i >> 12));
		// The temporary stream closes at the end of this statement, so all bytes are flushed
		// before the next line opens the file for reading.
		std::ofstream(Source(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
		std::ifstream(Source(), std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
	}

	std::string Source() const { return _folder.Path() + "/source.bin"; }
	std::string Copy() const { return _folder.Path() + "/copy.bin"; }
};

const CopyFolder& Folder()
{
	static const CopyFolder folder;
	return folder;
}

// Wraps a system path in a Url. The reference added by hand keeps the object alive until held has
// taken it over, so it is released only after held exists.
Url SystemPathUrl(const std::string& path)
{
	UrlObject* url = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	AddReference(url);
	String* text = nullptr;
	String::FromCText(text, path.c_str());
	static_cast<void>(urlInterfaceTable.SetSystemPath(url, text));
	ReleaseStringRef(text);
	Url held(url);
	ReleaseUrlRef(url);
	return held;
}

void SysCopyFileOf100MiB(benchmark::State& state)
{
	// Both Urls are made ahead of the loop, so only the copying is timed.
	const Url source = SystemPathUrl(Folder().Source());
	const Url copy = SystemPathUrl(Folder().Copy());
	for (auto _ : state)
		if (SysCopyFile(source.Get(), copy.Get(), true, false))
			state.SkipWithError("SysCopyFile failed");
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

void StdCopyFileOf100MiB(benchmark::State& state)
{
	// The path strings are built anew inside the loop, a cost that is lost beside copying 100 MiB.
	for (auto _ : state)
		if (!std::filesystem::copy_file(Folder().Source(), Folder().Copy(), std::filesystem::copy_options::overwrite_existing))
			state.SkipWithError("copy_file failed");
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

BENCHMARK(SysCopyFileOf100MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(StdCopyFileOf100MiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
