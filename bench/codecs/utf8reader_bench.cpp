// 10 MiB of UTF-8 text read through a reader that "string.utf8.dec" wraps
// around a memory input stream, in requests of 2000 code points (the text
// parser's request size), beside memcpy of the same bytes. Each iteration
// opens the stream, wraps it and reads to the end, as a parser would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "implementation/documents/dataformatslots.h"
#include "implementation/io/url_impl.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/iohandler.h"
#include "tarvo/ioconnection.h"
#include "tarvo/iomemory.h"
#include "tarvo/objectbase.h"
#include "tarvo/streamconversion.h"

namespace
{

using namespace tarvo;

constexpr Int TEXT_SIZE = 10 << 20;
constexpr Int REQUEST = 2000;

std::string Text(const char* sample)
{
	std::string text;
	text.reserve(size_t(TEXT_SIZE) + 64);
	while (text.size() < size_t(TEXT_SIZE))
		text += sample;
	return text;
}

// A memory file holding the text and a connection to it; released at exit.
struct MemoryText
{
	IoMemoryObject* _memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	void* _connection = nullptr;

	explicit MemoryText(const std::string& text)
	{
		if (!_memory || ioMemoryInterfaceTable.Write(_memory, 0, text.data(), Int(text.size())))
			return;
		UrlObject* url = ioMemoryInterfaceTable.GetUrl(_memory);
		_connection = CallObjectFunction<IoHandlerMethods::OpenConnectionMethod>(FindSchemeHandler(URLSCHEME_MEMORY), ioHandlerInterfaceDeclaration,
			IoHandlerMethods::OPEN_CONNECTION, Result<void*>{PrivateGetNullReturnError(0), nullptr}, url)
						  ._value;
		ReleaseUrlRef(url);
	}
	~MemoryText()
	{
		if (_connection)
			ReleaseObjectRef(_connection);
		if (_memory)
			ReleaseIoMemoryRef(_memory);
	}
	MemoryText(const MemoryText&) = delete;
	MemoryText& operator=(const MemoryText&) = delete;

	// A new reader of code points over a new stream; null when one cannot be made.
	void* NewReader(StreamConversion* decoder) const
	{
		auto* stream = CallObjectFunction<IoConnectionMethods::OpenInputStreamMethod>(_connection, ioConnectionInterfaceDeclaration,
			IoConnectionMethods::OPEN_INPUT_STREAM, Result<InputStreamInterface*>{PrivateGetNullReturnError(0), nullptr}, OPENSTREAMFLAGS::NONE)
						   ._value;
		if (!stream)
			return nullptr;
		const Result<void*> reader = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(decoder,
			streamConversionInterfaceDeclaration, StreamConversionMethods::READER_FROM_INPUT_STREAM, Result<void*>{nullptr, nullptr}, stream);
		ReleaseObjectRef(stream);
		return reader._error ? nullptr : reader._value;
	}
};

// Code points read to the end; -1 on an error.
Int ReadAll(void* reader, std::vector<UInt32>& buffer)
{
	Int total = 0;
	for (;;)
	{
		const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader,
			dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{nullptr, 0}, buffer.data(),
			Int(sizeof(UInt32)), REQUEST);
		if (read._error)
			return -1;
		total += read._value;
		if (read._value < REQUEST)
			return total;
	}
}

// Every byte that does not continue a sequence starts a code point.
Int CodePoints(const std::string& text)
{
	Int count = 0;
	for (const char c : text)
		count += (UChar(c) & 0xC0) != 0x80;
	return count;
}

void ConvertToReader(benchmark::State& state, const char* sample)
{
	const std::string text = Text(sample);
	const MemoryText memory(text);
	const Result<void*> made = CreateStreamConversion(Id("string.utf8.dec"), nullptr);
	auto* decoder = made._error ? nullptr : static_cast<StreamConversion*>(made._value);
	std::vector<UInt32> buffer(static_cast<size_t>(REQUEST));
	if (!memory._connection || !decoder)
	{
		state.SkipWithError("no memory file or no decoder");
		return;
	}
	void* first = memory.NewReader(decoder);
	const Int expected = CodePoints(text);
	const Int firstRead = first ? ReadAll(first, buffer) : -1;
	if (first)
		ReleaseObjectRef(first);
	if (firstRead != expected)
		state.SkipWithError("the reader does not give every code point");
	for (auto _ : state)
	{
		void* reader = memory.NewReader(decoder);
		benchmark::DoNotOptimize(ReadAll(reader, buffer));
		ReleaseObjectRef(reader);
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
	ReleaseObjectRef(decoder);
}

void Memcpy(benchmark::State& state, const char* sample)
{
	const std::string text = Text(sample);
	std::string copy(text.size(), 0);
	for (auto _ : state)
	{
		memcpy(copy.data(), text.data(), text.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
}

const char ASCII[] = "The quick brown fox jumps over the lazy dog. ";
const char FRENCH[] = "L'\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl, o\xC3\xB9 le gar\xC3\xA7on mange. ";

const bool registered = [] {
	benchmark::RegisterBenchmark("Utf8ConvertToReader/ascii/10MiB", ConvertToReader, ASCII);
	benchmark::RegisterBenchmark("Utf8Memcpy/ascii/10MiB", Memcpy, ASCII);
	benchmark::RegisterBenchmark("Utf8ConvertToReader/french/10MiB", ConvertToReader, FRENCH);
	benchmark::RegisterBenchmark("Utf8Memcpy/french/10MiB", Memcpy, FRENCH);
	return true;
}();

} // namespace
