// A 1 MiB memory file read through a memory input stream in small and large
// requests, against fmemopen and fread on the same bytes; and 1 MiB appended
// in 100-byte writes through a memory output stream, against open_memstream
// and fwrite. The kernel starts as the host starts it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "implementation/io/url_impl.h"
#include "startedkernel.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/iohandler.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iomemory.h"
#include "tarvo/objectbase.h"

namespace
{

using namespace tarvo;

constexpr Int FILE_SIZE = 1 << 20;
// Does not divide FILE_SIZE evenly, so both append loops have to shorten their last piece.
constexpr Int APPEND_PIECE = 100;

std::vector<char> Bytes()
{
	std::vector<char> bytes(static_cast<size_t>(FILE_SIZE));
	// Since 31 is odd, every run of 256 bytes holds each byte value once.
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = char(i * 31);
	return bytes;
}

// A connection of the memory handler for the memory file's Url (one reference).
void* Connect(IoMemoryObject* memory)
{
	// The Url is needed only to open the connection and is released right after. The error in the
	// result is dropped, so a failed open reaches the caller just as a null pointer.
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	const Result<void*> connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(FindSchemeHandler(URLSCHEME_MEMORY),
		ioHandlerInterfaceDeclaration, IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(0), nullptr}, url);
	ReleaseUrlRef(url);
	return connection._value;
}

void ReadMemoryStream(benchmark::State& state)
{
	const std::vector<char> bytes = Bytes();
	IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	// Fills the memory file before a connection to it is opened; a result that tests true means
	// the write failed.
	if (ioMemoryInterfaceTable.Write(memory, 0, bytes.data(), FILE_SIZE))
		state.SkipWithError("the memory file was not written");
	void* connection = Connect(memory);
	auto* stream = CallObjectFunction<IoConnectionMethods::OpenInputStreamMethod>(connection, ioConnectionInterfaceDeclaration,
		IoConnectionMethods::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{PrivateGetNullReturnError(0), nullptr}, OPENSTREAMFLAGS::NONE)
					   ._value;
	const Int request = state.range(0);
	std::vector<char> buffer(static_cast<size_t>(request));
	for (auto _ : state)
	{
		// The same stream serves all iterations. Without going back to the start, every pass after
		// the first would find the stream at its end and read nothing.
		static_cast<void>(stream->Seek(0));
		Int total = 0;
		// The 1 only lets the loop start. The increment runs after the body and so adds the count
		// just read; the final 0 ends the loop. Requests of 16 bytes take 65,536 reads for the
		// file and one more to see its end.
		for (Int read = 1; read > 0; total += read)
			read = stream->ReadEOS(buffer.data(), request)._value;
		benchmark::DoNotOptimize(total);
		benchmark::DoNotOptimize(buffer.data());
	}
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
	// Released in the reverse order of their making: stream, connection, memory file.
	ReleaseObjectRef(stream);
	ReleaseObjectRef(connection);
	ReleaseIoMemoryRef(memory);
}

void ReadFmemopen(benchmark::State& state)
{
	// Not const, because fmemopen takes a plain void pointer even for reading. The stream works
	// directly on these bytes, so the vector must live until fclose.
	std::vector<char> bytes = Bytes();
	FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
	const Int request = state.range(0);
	std::vector<char> buffer(static_cast<size_t>(request));
	for (auto _ : state)
	{
		// Besides going back to the start, this clears the end-of-file state that the last fread
		// of the previous pass left behind.
		rewind(file);
		size_t total = 0;
		for (size_t read = 1; read > 0; total += read)
			read = fread(buffer.data(), 1, buffer.size(), file);
		benchmark::DoNotOptimize(total);
		benchmark::DoNotOptimize(buffer.data());
	}
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
	fclose(file);
}

void AppendMemoryStream(benchmark::State& state)
{
	const std::vector<char> bytes = Bytes();
	for (auto _ : state)
	{
		// Each iteration appends to a new, empty memory file, so growing it from nothing is
		// measured, along with the allocation, the connection and the releases.
		IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		void* connection = Connect(memory);
		auto* stream = CallObjectFunction<IoConnectionMethods::OpenOutputStreamMethod>(connection, ioConnectionInterfaceDeclaration,
			IoConnectionMethods::OPEN_OUTPUT_STREAM, Result<OutputStreamInterface*>{PrivateGetNullReturnError(0), nullptr}, OPENSTREAMFLAGS::NONE)
						   ._value;
		// Makes 10,486 writes. The last starts at 1,048,500, where a full piece would end at
		// 1,048,600 and so beyond the 1,048,576 bytes, and therefore writes only 76.
		for (Int at = 0; at < FILE_SIZE; at += APPEND_PIECE)
			static_cast<void>(stream->Write(bytes.data() + at, at + APPEND_PIECE <= FILE_SIZE ? APPEND_PIECE : FILE_SIZE - at));
		ReleaseObjectRef(stream);
		ReleaseObjectRef(connection);
		ReleaseIoMemoryRef(memory);
	}
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

void AppendOpenMemstream(benchmark::State& state)
{
	const std::vector<char> bytes = Bytes();
	for (auto _ : state)
	{
		char* data = nullptr;
		size_t size = 0;
		FILE* file = open_memstream(&data, &size);
		for (Int at = 0; at < FILE_SIZE; at += APPEND_PIECE)
			fwrite(bytes.data() + at, 1, static_cast<size_t>(at + APPEND_PIECE <= FILE_SIZE ? APPEND_PIECE : FILE_SIZE - at), file);
		// open_memstream sets data and size dependably only on a flush or close, so size is read
		// after this line. The buffer then belongs to the caller, who has to free it.
		fclose(file);
		benchmark::DoNotOptimize(size);
		free(data);
	}
	state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

// The argument is the request size in bytes, the same for both readers so that their results can
// be compared line by line.
BENCHMARK(ReadMemoryStream)->Arg(16)->Arg(4096);
BENCHMARK(ReadFmemopen)->Arg(16)->Arg(4096);
BENCHMARK(AppendMemoryStream);
BENCHMARK(AppendOpenMemstream);

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
