// ConvertAll of "base64.enc", "base64.dec", "hex.enc" and "hex.dec" on seeded
// random data, each beside memcpy of the same input bytes, the physical
// limit: 1 MiB against its targets, 64 KiB and 16 MiB, and Base64 with
// 76-character lines. The kernel starts as the host starts it, so the
// codecs come from their registry entries; every case checks its round trip
// before it is timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "startedkernel.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/datadictionary.h"
#include "tarvo/objectbase.h"
#include "tarvo/streamconversion.h"

namespace
{

using namespace tarvo;

std::vector<Char> RandomData(size_t size)
{
	std::mt19937_64 generator(55);
	std::vector<Char> data(size);
	for (Char& c : data)
		c = Char(generator());
	return data;
}

// The conversion made with the settings, released at exit.
struct Made
{
	StreamConversion* _conversion = nullptr;
	explicit Made(const char* id, const DataDictionaryRecord* settings = nullptr)
	{
		const Result<void*> made = CreateStreamConversion(Id(id), settings);
		_conversion = made._error ? nullptr : static_cast<StreamConversion*>(made._value);
	}
	~Made()
	{
		if (_conversion)
			ReleaseObjectRef(_conversion);
	}
	Made(const Made&) = delete;
	Made& operator=(const Made&) = delete;
};

// The whole input through the conversion; false when it fails.
Bool Convert(StreamConversion* conversion, const std::vector<Char>& input, std::vector<Char>& output)
{
	AdapterArray<Char> out;
	if (!conversion || ConvertAll(conversion, input.data(), Int(input.size()), MakeArrayAdapter(out), 0))
		return false;
	output.assign(out._data, out._data + out._count);
	return true;
}

DataDictionaryReference Lines76()
{
	DataDictionaryReference settings(dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION));
	const Bool on = true;
	const Int length = 76;
	if (settings.Get() && !DataDictionary::SetBool(settings.Get(), base64AddNewlineKey, &on))
		static_cast<void>(DataDictionary::SetInt(settings.Get(), base64MaxLineLengthKey, &length));
	return settings;
}

// One direction of a codec: its input prepared by the encoder.
void Codec(benchmark::State& state, const char* encoderId, Bool decode, Bool lines)
{
	const std::vector<Char> data = RandomData(size_t(state.range(0)));
	const DataDictionaryReference settings = lines ? Lines76() : DataDictionaryReference();
	Made encoder(encoderId, settings.Get());
	Made decoder(encoderId[0] == 'b' ? "base64.dec" : "hex.dec");
	std::vector<Char> text;
	std::vector<Char> back;
	if (!Convert(encoder._conversion, data, text) || !Convert(decoder._conversion, text, back) || back != data)
	{
		state.SkipWithError("the round trip does not give the data back");
		return;
	}
	StreamConversion* timed = decode ? decoder._conversion : encoder._conversion;
	const std::vector<Char>& input = decode ? text : data;
	// The destination has room for the output, as memcpy's has: the codec is measured, not the growth of an array.
	AdapterArray<Char> out;
	const ArrayAdapter adapter = MakeArrayAdapter(out);
	if (!adapter._table->EnsureCapacity(&adapter, Int(decode ? data.size() : text.size()), RESIZEFLAGS::NONE))
	{
		state.SkipWithError("no room for the output");
		return;
	}
	for (auto _ : state)
	{
		out._count = 0;
		benchmark::DoNotOptimize(ConvertAll(timed, input.data(), Int(input.size()), adapter, 0));
		benchmark::DoNotOptimize(out._data);
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(input.size()));
}

// memcpy of the bytes the codec reads.
void Memcpy(benchmark::State& state, const char* encoderId, Bool decode)
{
	const std::vector<Char> data = RandomData(size_t(state.range(0)));
	Made encoder(encoderId);
	std::vector<Char> text;
	if (decode && !Convert(encoder._conversion, data, text))
	{
		state.SkipWithError("no encoder");
		return;
	}
	const std::vector<Char>& input = decode ? text : data;
	std::vector<Char> copy(input.size());
	for (auto _ : state)
	{
		memcpy(copy.data(), input.data(), input.size());
		benchmark::DoNotOptimize(copy.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(input.size()));
}

const bool registered = [] {
	struct Direction
	{
		const char* name;
		const char* encoderId;
		Bool decode;
	};
	for (const Direction& d : {Direction{"Base64Encode", "base64.enc", false}, Direction{"Base64Decode", "base64.enc", true},
			 Direction{"HexEncode", "hex.enc", false}, Direction{"HexDecode", "hex.enc", true}})
	{
		benchmark::RegisterBenchmark((std::string(d.name) + "/ConvertAll").c_str(), Codec, d.encoderId, d.decode, false)
			->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
		benchmark::RegisterBenchmark((std::string(d.name) + "/Memcpy").c_str(), Memcpy, d.encoderId, d.decode)
			->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
	}
	benchmark::RegisterBenchmark("Base64Encode/ConvertAll76", Codec, "base64.enc", false, true)->Arg(1 << 20);
	benchmark::RegisterBenchmark("Base64Decode/ConvertAll76", Codec, "base64.enc", true, true)->Arg(1 << 20);
	return true;
}();

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
