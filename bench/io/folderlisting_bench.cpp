// Listing a folder of 10,000 mixed entries (files, folders, links) with each
// entry's flags and size through a "file" Url's browse iterator, against
// std::filesystem::directory_iterator with symlink_status and file_size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scratchfolder.h"
#include "startedkernel.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/iobrowse.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

namespace
{

using namespace tarvo;
using BrowseSlots = IoBrowseMethods;

constexpr int ENTRY_COUNT = 10000;

// The folder, made once and removed at exit.
struct ListingFolder
{
	tarvo::bench::ScratchFolder _folder;

	ListingFolder()
	{
		const std::string& made = _folder.Path();
		for (int i = 0; i < ENTRY_COUNT; ++i)
		{
			// The number makes each name unique, so the folder ends up with exactly ENTRY_COUNT
			// entries.
			const std::string entry = made + "/entry" + std::to_string(i);
			// Of every ten entries one is a folder, one a link and eight are files: 1,000, 1,000
			// and 8,000 in all. The links point to entry2, a regular file, and the first link is
			// made before its target exists, which a symbolic link allows. File sizes follow i %
			// 100, so entry57 holds 57 bytes; they run from 2 to 99, and no file is empty.
			if (i % 10 == 0)
				std::filesystem::create_directory(entry);
			else if (i % 10 == 1)
				std::filesystem::create_symlink(made + "/entry2", entry);
			else
				std::ofstream(entry) << std::string(size_t(i % 100), 'x');
		}
	}
};

const std::string& Folder()
{
	// Made on the first call, so whichever benchmark runs first creates the entries, before its
	// timed loop, and the other lists the same folder.
	static const ListingFolder folder;
	return folder._folder.Path();
}

void BM_BrowseIterator(benchmark::State& state)
{
	UrlObject* made = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	AddReference(made);
	String* path = nullptr;
	AppendTextToString(path, Folder().c_str());
	static_cast<void>(urlInterfaceTable.SetSystemPath(made, path));
	ReleaseStringRef(path);
	const Url folder(made);
	ReleaseUrlRef(made);
	for (auto _ : state)
	{
		// A new iterator for each pass, so opening and releasing it are part of the time, as they
		// are for the directory_iterator below.
		const Result<IoBrowseObject*> browse = folder.GetBrowseIterator(GETBROWSEITERATORFLAGS::NONE);
		if (!browse._value)
		{
			state.SkipWithError("the folder cannot be listed");
			return;
		}
		// Adding up flags and sizes only gives the results a use, so that the calls are not
		// optimized away. The sum has no meaning and cannot be compared with the other
		// benchmark's, which adds file types instead of flags.
		Int total = 0;
		while (CallObjectFunction<BrowseSlots::HasEntryMethod>(browse._value, ioBrowseInterfaceDeclaration, BrowseSlots::HAS_ENTRY, Bool(false)))
		{
			total += Int(CallObjectFunction<BrowseSlots::IoGetFlagsMethod>(browse._value, ioBrowseInterfaceDeclaration, BrowseSlots::IO_GET_FLAGS,
							 IOBROWSEFLAGS::NONE)) +
				CallObjectFunction<BrowseSlots::GetSizeMethod>(browse._value, ioBrowseInterfaceDeclaration, BrowseSlots::GET_SIZE, Int(0));
			// Steps to the next entry, after the flags and the size of the current one were read.
			static_cast<void>(CallObjectFunction<BrowseSlots::GetNextMethod>(browse._value, ioBrowseInterfaceDeclaration, BrowseSlots::GET_NEXT,
				ErrorMarker(nullptr)));
		}
		benchmark::DoNotOptimize(total);
		ReleaseObjectRef(browse._value);
	}
	state.SetItemsProcessed(state.iterations() * ENTRY_COUNT);
}
BENCHMARK(BM_BrowseIterator)->Unit(benchmark::kMillisecond);

void BM_DirectoryIterator(benchmark::State& state)
{
	const std::filesystem::path folder = Folder();
	for (auto _ : state)
	{
		Int total = 0;
		// Passed to file_size so that a failing size query does not throw out of the benchmark.
		std::error_code error;
		for (const auto& entry : std::filesystem::directory_iterator(folder))
		{
			// symlink_status does not follow links, so a link is reported as a link. file_size
			// would follow it to entry2, which is why the size is asked for regular files only.
			const std::filesystem::file_status status = entry.symlink_status();
			total += Int(status.type());
			if (status.type() == std::filesystem::file_type::regular)
				total += Int(entry.file_size(error));
		}
		benchmark::DoNotOptimize(total);
	}
	state.SetItemsProcessed(state.iterations() * ENTRY_COUNT);
}
BENCHMARK(BM_DirectoryIterator)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
