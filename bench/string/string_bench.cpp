// The String layer's hot paths: a cached literal lookup, text entry with and
// without the UTF-8 decoding, appending, and UTF-8 in both directions on four
// kinds of text beside memcpy and the standard library, and ConvertAll of
// the UTF-8 codec in both directions. The kernel runs as the host starts it,
// so Strings allocate through its allocator and the codec is its registered
// pair, as in every program built on it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "implementation/strings/xstring_impl.h"
#include "startedkernel.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/streamconversion.h"
#include "tarvo/corebindings.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/system.h"

namespace
{

using namespace tarvo;

void BM_CachedLiteralLookup(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(GetStringLiteral("a cached literal"));
}
BENCHMARK(BM_CachedLiteralLookup);

void BM_SetUtf8Chars(benchmark::State& state, const std::string& text)
{
	String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	for (auto _ : state)
		benchmark::DoNotOptimize(stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size())));
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
	ReleaseStringRef(s);
}
BENCHMARK_CAPTURE(BM_SetUtf8Chars, ascii, std::string(1000, 'a'));

// 1,000 bytes: 125 characters of 128 to 255 between ASCII runs, each the
// valid two-byte sequence of its C2 or C3 lead.
std::string Latin1Text()
{
	static const char* const characters[] = {"\xC3\xA9", "\xC3\xA0", "\xC3\xA7", "\xC3\xBC", "\xC2\xB0", "\xC2\xA3", "\xC3\xB1", "\xC3\x9F"};
	std::string text(500, 'a');
	for (int k = 0; k < 125; ++k)
		text += characters[k % 8];
	return text + std::string(250, 'a');
}
BENCHMARK_CAPTURE(BM_SetUtf8Chars, latin1, Latin1Text());
// The same length with 250 bare C3 bytes in place of the pairs: invalid
// UTF-8, which the lenient decoding reads as 125 pairs.
BENCHMARK_CAPTURE(BM_SetUtf8Chars, bare_c3_bytes, std::string(500, 'a') + std::string(250, '\xC3') + std::string(250, 'a'));

void BM_AppendCharacters(benchmark::State& state)
{
	String* piece = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(piece);
	stringInterfaceTable.SetUtf8Chars(piece, "0123456789", -1);
	for (auto _ : state)
	{
		String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		AddReference(s);
		for (int i = 0; i < 100; ++i)
			stringInterfaceTable.Append(s, piece);
		ReleaseStringRef(s);
	}
	ReleaseStringRef(piece);
}
BENCHMARK(BM_AppendCharacters);

// UTF-8 text of about `size` bytes made of one repeated sample.
std::string Repeat(const char* sample, size_t size)
{
	std::string text;
	text.reserve(size + 64);
	while (text.size() < size)
		text += sample;
	return text;
}

const char* const SAMPLES[] = {"The quick brown fox jumps over the lazy dog. ",
	"L'\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl, o\xC3\xB9 le gar\xC3\xA7on a d\xC3\xA9j\xC3\xA0 mang\xC3\xA9 sa cr\xC3\xA8me br\xC3\xBB" "l\xC3\xA9" "e. ",
	"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA8\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC",
	"\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 ok \xF0\x9F\x9A\x80\xF0\x9F\x91\x8D "};
const char* const SAMPLE_NAMES[] = {"ascii", "french", "cjk", "emoji"};
constexpr size_t SIZES[] = {1024, 10 * 1024 * 1024};

void StringToUtf8(benchmark::State& state, const std::string& text)
{
	String* s = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	stringInterfaceTable.SetUtf8Chars(s, text.data(), Int(text.size()));
	for (auto _ : state)
	{
		const ByteArrayResult bytes = stringInterfaceTable.EncodeUtf8ToArray(s);
		benchmark::DoNotOptimize(bytes._array);
		FreeByteArray(bytes._array);
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
	ReleaseStringRef(s);
}

void Memcpy(benchmark::State& state, const std::string& text)
{
	std::string copy(text.size(), 0);
	for (auto _ : state)
	{
		memcpy(copy.data(), text.data(), text.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
}

void StdString(benchmark::State& state, const std::string& text)
{
	for (auto _ : state)
	{
		std::string copy(text.data(), text.size());
		benchmark::DoNotOptimize(copy.data());
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
}

// A plain decoding loop into std::u32string, the peer for non-ASCII text.
void StdU32Decode(benchmark::State& state, const std::string& text)
{
	for (auto _ : state)
	{
		std::u32string decoded;
		decoded.reserve(text.size());
		const auto* b = reinterpret_cast<const unsigned char*>(text.data());
		for (size_t i = 0; i < text.size();)
		{
			const unsigned c = b[i];
			const size_t n = c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
			char32_t value = n == 1 ? c : c & (0x7F >> n);
			for (size_t k = 1; k < n; ++k)
				value = (value << 6) | (b[i + k] & 0x3F);
			decoded.push_back(value);
			i += n;
		}
		benchmark::DoNotOptimize(decoded.data());
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
}

// The whole text through the decoder, into code points.
void DecodeConvertAll(benchmark::State& state, const std::string& text)
{
	for (auto _ : state)
	{
		AdapterArray<UInt32> out;
		benchmark::DoNotOptimize(ConvertAll(GetUtf8Decoder(), reinterpret_cast<const UChar*>(text.data()), Int(text.size()), MakeArrayAdapter(out),
			xstring::CONVERSION_SIZE_HINT));
		benchmark::DoNotOptimize(out._data);
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
}

// The text's code points through the encoder; the bytes counted are the text's.
void EncodeConvertAll(benchmark::State& state, const std::string& text)
{
	AdapterArray<UInt32> codePoints;
	if (ConvertAll(GetUtf8Decoder(), reinterpret_cast<const UChar*>(text.data()), Int(text.size()), MakeArrayAdapter(codePoints),
			xstring::CONVERSION_SIZE_HINT))
	{
		state.SkipWithError("the text does not decode");
		return;
	}
	for (auto _ : state)
	{
		AdapterArray<Char> out;
		benchmark::DoNotOptimize(ConvertAll(GetUtf8Encoder(), codePoints._data, codePoints._count, MakeArrayAdapter(out), xstring::CONVERSION_SIZE_HINT));
		benchmark::DoNotOptimize(out._data);
	}
	state.SetBytesProcessed(Int(state.iterations()) * Int(text.size()));
}

// One registration per text, size and direction, with the two physical peers.
const bool utf8BenchmarksRegistered = []
{
	for (size_t t = 0; t < 4; ++t)
		for (size_t size : SIZES)
		{
			const std::string text = Repeat(SAMPLES[t], size);
			const std::string suffix = std::string(SAMPLE_NAMES[t]) + "/" + (size == 1024 ? "1KiB" : "10MiB");
			benchmark::RegisterBenchmark(("Utf8ToString/" + suffix).c_str(), BM_SetUtf8Chars, text);
			benchmark::RegisterBenchmark(("StringToUtf8/" + suffix).c_str(), StringToUtf8, text);
			benchmark::RegisterBenchmark(("Memcpy/" + suffix).c_str(), Memcpy, text);
			benchmark::RegisterBenchmark(("ConvertAllDecode/" + suffix).c_str(), DecodeConvertAll, text);
			benchmark::RegisterBenchmark(("ConvertAllEncode/" + suffix).c_str(), EncodeConvertAll, text);
			benchmark::RegisterBenchmark(("StdString/" + suffix).c_str(), StdString, text);
			if (t > 0)
				benchmark::RegisterBenchmark(("StdU32Decode/" + suffix).c_str(), StdU32Decode, text);
		}
	return true;
}();

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
