// "utftext.dec" as a reader over a memory stream, 16 MiB of UTF-8 (mostly
// ASCII, and mixed scripts) and of UTF-16 little endian with its mark, beside
// glibc's iconv to UTF-32LE on the same bytes; and the text parser
// tokenising a generated 10 MiB JSON-like text from a memory stream, with
// its symbols per second, and 10 MiB of braces, whose one-character symbols
// show what reading a symbol costs at least; the parser and the decoding
// alone also run in alternating rounds; where installed, nlohmann-json's
// lexer token by token and RapidJSON's SAX reader read the same bytes, the
// other tokenisers that hand out one token at a time with its text, and
// RapidJSON's reader over the characters "utftext.dec" gives, as the parser
// reads them. Every
// case checks its count of characters or symbols before it is timed.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "alternatingrounds.h"
#include "implementation/documents/dataformatslots.h"
#include "startedkernel.h"
#include "tarvo/baseref.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/objectbase.h"
#include "tarvo/streamconversion.h"
#include "tarvo/textparser.h"
#include "tarvo/urlref.h"

#ifdef TARVO_BENCH_HAVE_RAPIDJSON
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#endif
#ifdef TARVO_BENCH_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace
{

using namespace tarvo;

constexpr Int CHARACTERS_PER_READ = 4096;

void AppendUtf8(std::string& out, char32_t c)
{
	if (c < 0x80)
		out += char(c);
	else if (c < 0x800)
		out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
	else if (c < 0x10000)
		out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
	else
		out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
}

// Code points up to the size in UTF-8: one in twenty from other scripts, or
// (mixed) four in five.
std::u32string Text(size_t utf8Bytes, bool mixed)
{
	static const char32_t others[] = {U'é', U'ß', U'Ж', U'λ', U'ש', U'ع', U'中', U'語', U'€', U'😀'};
	std::mt19937 generator(37);
	std::u32string text;
	size_t bytes = 0;
	while (bytes < utf8Bytes)
	{
		const unsigned draw = generator() % 20;
		const bool other = mixed ? draw >= 4 : draw == 0;
		const char32_t c = other ? others[generator() % std::size(others)] : draw == 1 ? U' ' : char32_t(U'a' + generator() % 26);
		bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
		text += c;
	}
	return text;
}

std::string Utf8(const std::u32string& text)
{
	std::string bytes;
	for (const char32_t c : text)
		AppendUtf8(bytes, c);
	return bytes;
}

std::string Utf16LeWithMark(const std::u32string& text)
{
	std::string bytes = "\xFF\xFE";
	const auto unit = [&bytes](UInt32 u) { bytes += {char(u & 0xFF), char(u >> 8)}; };
	for (const char32_t c : text)
	{
		if (c < 0x10000)
			unit(c);
		else
		{
			unit(0xD800 + ((c - 0x10000) >> 10));
			unit(0xDC00 + ((c - 0x10000) & 0x3FF));
		}
	}
	return bytes;
}

// A memory file holding the bytes and a stream on it, both released at exit.
struct MemoryInput
{
	IoMemoryObject* _memory = nullptr;
	InputStreamInterface* _stream = nullptr;

	explicit MemoryInput(const std::string& bytes)
	{
		_memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		if (!_memory || ioMemoryInterfaceTable.Write(_memory, 0, bytes.data(), Int(bytes.size())))
			return;
		UrlObject* url = ioMemoryInterfaceTable.GetUrl(_memory);
		const Result<InputStreamInterface*> opened = Url(url).OpenInputStream(OPENSTREAMFLAGS::NONE);
		ReleaseUrlRef(url);
		_stream = opened._error ? nullptr : opened._value;
	}
	~MemoryInput()
	{
		if (_stream)
			ReleaseObjectRef(_stream);
		if (_memory)
			ReleaseIoMemoryRef(_memory);
	}
	MemoryInput(const MemoryInput&) = delete;
	MemoryInput& operator=(const MemoryInput&) = delete;
};

// "utftext.dec" as a reader of the stream from its start; null on an error.
void* OpenDecoding(InputStreamInterface* stream)
{
	if (stream->Seek(0))
		return nullptr;
	const Result<void*> made = CreateStreamConversion(Id("utftext.dec"), nullptr);
	if (made._error)
		return nullptr;
	const Result<void*> reader = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(made._value,
		streamConversionInterfaceDeclaration, StreamConversionMethods::READER_FROM_INPUT_STREAM, Result<void*>{PrivateGetNullReturnError(0), nullptr},
		static_cast<void*>(stream));
	ReleaseObjectRef(made._value);
	return reader._error ? nullptr : reader._value;
}

// Up to count characters from the reader, fewer only at the end; -1 on an error.
Int ReadCharacters(void* reader, char32_t* buffer, Int count)
{
	const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader,
		dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{PrivateGetNullReturnError(0), 0},
		buffer, Int(sizeof(char32_t)), count);
	return read._error ? -1 : read._value;
}

// The characters "utftext.dec" reads from the stream's start; -1 on an error.
Int DecodeAll(InputStreamInterface* stream)
{
	void* reader = OpenDecoding(stream);
	if (!reader)
		return -1;
	static char32_t buffer[CHARACTERS_PER_READ];
	Int total = 0;
	for (;;)
	{
		const Int read = ReadCharacters(reader, buffer, CHARACTERS_PER_READ);
		if (read < 0)
		{
			total = -1;
			break;
		}
		total += read;
		if (read < CHARACTERS_PER_READ)
			break;
	}
	ReleaseObjectRef(reader);
	return total;
}

// Times read() over bytes once its count, checked first, is the expected one
// (any positive count when that is 0); with countSymbols, the count per
// second as the "symbols" counter.
template <typename READ>
void TimeReading(benchmark::State& state, size_t bytes, READ read, Int expected, const char* failure, Bool countSymbols = false)
{
	const Int count = read();
	if (expected ? count != expected : count <= 0)
	{
		state.SkipWithError(failure);
		return;
	}
	for (auto _ : state)
		benchmark::DoNotOptimize(read());
	state.SetBytesProcessed(Int(state.iterations()) * Int(bytes));
	if (countSymbols)
		state.counters["symbols"] = benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// TimeReading of the text from a memory stream.
void TimeOnMemoryStream(benchmark::State& state, const std::string& text, Int (*read)(InputStreamInterface*), Int expected, const char* failure)
{
	MemoryInput memory(text);
	TimeReading(state, text.size(), [&] { return memory._stream ? read(memory._stream) : -1; }, expected, failure);
}

struct Input
{
	const char* name;
	const char* iconvName;
	std::string (*encode)(const std::u32string& text);
	bool mixed;
};

const Input INPUTS[] = {
	{"Utf8MostlyAscii", "UTF-8", &Utf8, false},
	{"Utf8MixedScripts", "UTF-8", &Utf8, true},
	{"Utf16LeMixedScripts", "UTF-16", &Utf16LeWithMark, true},
};

constexpr size_t DECODE_SIZE = 16 << 20;

void Decode(benchmark::State& state, const Input* input)
{
	const std::u32string text = Text(DECODE_SIZE, input->mixed);
	TimeOnMemoryStream(state, input->encode(text), &DecodeAll, Int(text.size()), "the decoder does not give the text's characters");
}

void Iconv(benchmark::State& state, const Input* input)
{
	const std::u32string text = Text(DECODE_SIZE, input->mixed);
	std::string bytes = input->encode(text);
	std::vector<char> out((text.size() + 1) * 4);
	const iconv_t cd = iconv_open("UTF-32LE", input->iconvName);
	if (cd == iconv_t(-1))
	{
		state.SkipWithError("iconv_open failed");
		return;
	}
	const auto run = [&] {
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
		char* in = bytes.data();
		size_t inLeft = bytes.size();
		char* at = out.data();
		size_t outLeft = out.size();
		const size_t done = iconv(cd, &in, &inLeft, &at, &outLeft);
		return done == size_t(-1) ? size_t(0) : (out.size() - outLeft) / 4;
	};
	if (run() != text.size())
		state.SkipWithError("iconv does not give the text's characters");
	else
		for (auto _ : state)
			benchmark::DoNotOptimize(run());
	iconv_close(cd);
	state.SetBytesProcessed(Int(state.iterations()) * Int(bytes.size()));
}

// Objects of identifiers, numbers, quoted strings and punctuation.
std::string JsonLikeText(size_t size)
{
	std::mt19937 generator(11);
	std::string text = "[\n";
	while (text.size() < size)
	{
		text += "  {\"name_" + std::to_string(generator() % 1000) + "\": \"value with blanks " + std::to_string(generator()) + "\", ";
		text += "\"count\": " + std::to_string(generator() % 100000) + ", \"ratio\": " + std::to_string(generator() % 1000) + ".25, ";
		text += "\"flag\": true, \"list\": [1, 2, 3], \"none\": null},\n";
	}
	return text + "]\n";
}

// The symbols up to the end; -1 on an error.
Int Tokenise(InputStreamInterface* stream, const String* escapes)
{
	if (stream->Seek(0))
		return -1;
	IoTextParserObject* parser = ioTextParserInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (!parser)
		return -1;
	Int symbols = -1;
	if (!ioTextParserInterfaceTable.InitFromStream(parser, reinterpret_cast<InputStreamObject*>(stream), 0, escapes, nullptr))
	{
		symbols = 1;
		for (;;)
		{
			const Result<PARSERSYMBOL> kind = ioTextParserInterfaceTable.GetSymbol(parser, GETSYMBOLFLAGS::STRINGS);
			if (kind._error)
			{
				symbols = -1;
				break;
			}
			if (kind._value == PARSERSYMBOL::ENDOFFILE)
				break;
			++symbols;
		}
	}
	ReleaseIoTextParserRef(parser);
	return symbols;
}

// Braces alone: every character a symbol, the least work a symbol can take.
std::string BracesText(size_t size)
{
	std::string text;
	while (text.size() < size)
		text += "{}";
	return text;
}

void Parse(benchmark::State& state, std::string (*makeText)(size_t))
{
	const std::string text = makeText(10 << 20);
	MemoryInput memory(text);
	String* escapes = stringInterfaceTable.GetLiteral("\\", 1, -1);
	TimeReading(state, text.size(), [&] { return memory._stream ? Tokenise(memory._stream, escapes) : -1; }, 0, "the parser stopped", true);
}

void ParseDecodeAlone(benchmark::State& state)
{
	const std::string text = JsonLikeText(10 << 20);
	TimeOnMemoryStream(state, text, &DecodeAll, Int(text.size()), "the decoder does not give the text's characters");
}

// The parser and the decoding alone on the JSON-like text in alternating
// rounds within one run: the host's load then weighs on both alike, and the
// parser's share of the decoding's throughput holds while it moves.
void ParseAndDecodeInTurns(benchmark::State& state)
{
	const std::string text = JsonLikeText(10 << 20);
	MemoryInput memory(text);
	String* escapes = stringInterfaceTable.GetLiteral("\\", 1, -1);
	if (!memory._stream || Tokenise(memory._stream, escapes) <= 0 || DecodeAll(memory._stream) != Int(text.size()))
	{
		state.SkipWithError("the parser or the decoder stopped");
		return;
	}
	const auto [parse, decode] = bench::TimeInAlternatingRounds(
		state, [&] { benchmark::DoNotOptimize(Tokenise(memory._stream, escapes)); },
		[&] { benchmark::DoNotOptimize(DecodeAll(memory._stream)); }, "parser", "decoding");
	state.counters["share"] = decode / parse;
}

#ifdef TARVO_BENCH_HAVE_NLOHMANN
// nlohmann-json's lexer on the bytes: each token's kind, its text unescaped
// or its number converted, and its line, one token a call; -1 on an error.
Int NlohmannTokens(const std::string& text)
{
	using Lexer = nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
	using Token = Lexer::token_type;
	Lexer lexer(nlohmann::detail::input_adapter(text), false);
	Int tokens = 0;
	for (;;)
	{
		const Token token = lexer.scan();
		if (token == Token::end_of_input)
			return tokens;
		if (token == Token::parse_error)
			return -1;
		++tokens;
	}
}

void NlohmannLexer(benchmark::State& state)
{
	const std::string text = JsonLikeText(10 << 20);
	TimeReading(state, text.size(), [&] { return NlohmannTokens(text); }, 0, "the lexer stopped", true);
}
#endif

#ifdef TARVO_BENCH_HAVE_RAPIDJSON
// Counts RapidJSON's SAX events; strings come copied, numbers converted.
struct EventCount : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EventCount>
{
	tarvo::Int _events = 0;
	bool Default()
	{
		++_events;
		return true;
	}
};

// The events of a whole document; -1 on an error.
Int RapidJsonEvents(const std::string& text)
{
	rapidjson::Reader reader;
	rapidjson::MemoryStream stream(text.data(), text.size());
	EventCount count;
	return reader.Parse(stream, count).IsError() ? -1 : count._events;
}

// RapidJSON's input stream over "utftext.dec"'s characters, read in the
// parser's batches of 2000: the same characters the parser reads, the same way.
class DecodedCharacters
{
public:
	using Ch = unsigned;
	static constexpr Int BATCH = 2000;

	explicit DecodedCharacters(void* reader) : _reader(reader) {}
	Ch Peek()
	{
		if (_at == _fill) [[unlikely]]
			Refill();
		return _at < _fill ? Ch(_batch[_at]) : 0;
	}
	Ch Take()
	{
		const Ch c = Peek();
		_at += _at < _fill;
		return c;
	}
	size_t Tell() const { return size_t(_before + _at); }
	Bool Failed() const { return _failed; }
	// Only for reading in place, which the reader is not asked to do.
	Ch* PutBegin() { return nullptr; }
	void Put(Ch) {}
	void Flush() {}
	size_t PutEnd(Ch*) { return 0; }

private:
	void Refill()
	{
		if (_ended)
			return;
		_before += _fill;
		const Int read = ReadCharacters(_reader, _batch, BATCH);
		_failed = read < 0;
		_fill = read < 0 ? 0 : read;
		_at = 0;
		_ended = _fill < BATCH;
	}

	void* _reader;
	char32_t _batch[BATCH];
	Int _at = 0;
	Int _fill = 0;
	Int _before = 0;
	Bool _ended = false;
	Bool _failed = false;
};

struct CharacterEventCount : rapidjson::BaseReaderHandler<rapidjson::UTF32<>, CharacterEventCount>
{
	tarvo::Int _events = 0;
	bool Default()
	{
		++_events;
		return true;
	}
};

// The events of the document "utftext.dec" reads from the stream; -1 on an error.
Int RapidJsonEventsOfCharacters(InputStreamInterface* stream)
{
	void* reader = OpenDecoding(stream);
	if (!reader)
		return -1;
	Int events = -1;
	{
		DecodedCharacters characters(reader);
		rapidjson::GenericReader<rapidjson::UTF32<>, rapidjson::UTF32<>> parser;
		CharacterEventCount count;
		if (!parser.Parse(characters, count).IsError() && !characters.Failed())
			events = count._events;
	}
	ReleaseObjectRef(reader);
	return events;
}

// The same-characters peer of the parser: "utftext.dec" and RapidJSON's SAX reader.
void RapidJsonReaderOverDecoding(benchmark::State& state)
{
	std::string text = JsonLikeText(10 << 20);
	text.replace(text.rfind(','), 1, " ");
	TimeOnMemoryStream(state, text, &RapidJsonEventsOfCharacters, 0, "the reader stopped");
}

void RapidJsonReader(benchmark::State& state)
{
	std::string text = JsonLikeText(10 << 20);
	// A document ends without the comma after its last object.
	text.replace(text.rfind(','), 1, " ");
	TimeReading(state, text.size(), [&] { return RapidJsonEvents(text); }, 0, "the reader stopped");
}
#endif

const bool registered = [] {
	for (const Input& input : INPUTS)
	{
		// Nanoseconds, as the closing summary reads them.
		benchmark::RegisterBenchmark((std::string("UtfTextDecode/") + input.name).c_str(), Decode, &input);
		benchmark::RegisterBenchmark((std::string("Iconv/") + input.name).c_str(), Iconv, &input);
	}
	benchmark::RegisterBenchmark("TextParser/JsonLike10MiB", Parse, &JsonLikeText)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("TextParser/Braces10MiB", Parse, &BracesText)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("TextParserAndDecodingInTurns/JsonLike10MiB", ParseAndDecodeInTurns)->Unit(benchmark::kMillisecond)->Iterations(20);
	benchmark::RegisterBenchmark("UtfTextDecode/JsonLike10MiB", ParseDecodeAlone)->Unit(benchmark::kMillisecond);
#ifdef TARVO_BENCH_HAVE_NLOHMANN
	benchmark::RegisterBenchmark("TextParserPeer/NlohmannLexer/JsonLike10MiB", NlohmannLexer)->Unit(benchmark::kMillisecond);
#endif
#ifdef TARVO_BENCH_HAVE_RAPIDJSON
	benchmark::RegisterBenchmark("TextParserPeer/RapidJsonReader/JsonLike10MiB", RapidJsonReader)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("TextParserPeer/RapidJsonReaderOverDecoding/JsonLike10MiB", RapidJsonReaderOverDecoding)
		->Unit(benchmark::kMillisecond);
#endif
	return true;
}();

} // namespace

int main(int argc, char** argv)
{
	return tarvo::bench::RunBenchmarksOnStartedKernel(argc, argv);
}
