// Arbitrary bytes through the registered decoders: the first byte picks the
// decoder, the next eight give split points and read sizes, the rest is the
// data, taken as the decoder's source elements (bytes paired into UTF-16
// units, or four to a 32-bit element). ConvertAll, ConvertImpl over the split
// blocks (the unconsumed tail carried) and, for byte sources, a reader over a
// stream that gives the data in those pieces must agree, on the output or on
// the error's class and message; an output that the counterpart encodes must
// decode to itself again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "encodings/codecrun.h"
#include "encodings/fuzzstart.h"

using namespace tarvo;
using namespace tarvo::conversiontest;

namespace
{

struct Decoder
{
	const char* id;
	const char* counterpart;
	// The source element's width in bytes.
	size_t width;
	// False where the encoder writes text that decodes otherwise: the 7-bit
	// hex encoder leaves a backslash before "u0041" unescaped.
	Bool reencodes = true;
	// True where a decoder keeps what it detected once it has finished: each
	// run gets a new one.
	Bool detects = false;
};

// The codecs add theirs here.
const Decoder DECODERS[] = {{"string.utf8.dec", "string.utf8.enc", 1}, {"string.utf16.dec", "string.utf16.enc", 2},
	{"string.url.dec", "string.url.enc", 1}, {"string.url32.dec", "string.url32.enc", 4}, {"string.urlpath.dec", "string.urlpath.enc", 1},
	{"string.urlquery.dec", "string.urlquery.enc", 1}, {"string.hex7.dec", "string.hex7.enc", 1, false}, {"string.bit8.dec", "string.bit8.enc", 1},
	{"string.systemcodepage.dec", "string.systemcodepage.enc", 1}, {"string.codepage437.dec", "string.codepage437.enc", 1},
	{"base64.dec", "base64.enc", 1}, {"hex.dec", "hex.enc", 1},
	// Its counterpart writes 8-bit text unless told otherwise.
	{"utftext.dec", "utftext.enc", 1, false, true}};

constexpr size_t HEADER = 1 + 8;

struct Outcome
{
	Bool failed = false;
	std::string error;
	std::vector<UInt32> output;

	bool operator==(const Outcome& other) const
	{
		return failed == other.failed && (failed ? error == other.error : output == other.output);
	}
};

Outcome Failure(ErrorMarker error)
{
	Outcome outcome;
	outcome.failed = true;
	outcome.error = error && *error ? std::string(ClassImpl::GetId(ClassImpl::Of(*error)).GetCString()) + ": " + ConversionFixture::MessageOf(error)
									: "(null error)";
	return outcome;
}

Outcome WholeBlock(StreamConversion* decoder, const std::vector<UChar>& data)
{
	ElementArray out(DestinationWidth(decoder));
	if (ErrorMarker error = ConvertWhole(decoder, data, out._adapter))
		return Failure(error);
	Outcome outcome;
	outcome.output = out.Values();
	return outcome;
}

// Whole elements in every piece.
std::vector<std::string> Pieces(const std::vector<UChar>& data, const uint8_t* sizes, size_t width)
{
	std::vector<std::string> pieces;
	size_t at = 0;
	for (size_t i = 0; at < data.size(); i = (i + 1) % 8)
	{
		const size_t size = std::min(data.size() - at, size_t(1 + sizes[i] % 32) * width);
		pieces.emplace_back(reinterpret_cast<const char*>(data.data() + at), size);
		at += size;
	}
	return pieces;
}

// Each piece after the unconsumed rest of the block before; the end of input
// with the last. At the end a decoder may take the rest in more than one call
// (a byte-order mark alone first), but each call must take some.
Outcome SplitBlocks(StreamConversion* decoder, const std::vector<std::string>& pieces, size_t width)
{
	ElementArray out(DestinationWidth(decoder));
	const ArrayAdapter& adapter = out._adapter;
	std::string block;
	Bool done = false;
	for (size_t i = 0; !done; ++i)
	{
		const Bool final = i + 1 >= pieces.size();
		if (i < pieces.size())
			block += pieces[i];
		const ConvertResult result = GetStreamConversionOperations(decoder).ConvertImpl(decoder, block.empty() ? nullptr : block.data(),
			Int(block.size() / width), adapter, 65536, final, done);
		if (result._error)
			return Failure(result._error);
		block.erase(0, size_t(result._consumed) * width);
		if (final && !done && result._consumed == 0)
			return Failure(nullptr);
	}
	Outcome outcome;
	outcome.output = out.Values();
	return outcome;
}

Outcome Reader(StreamConversion* decoder, const std::vector<std::string>& pieces, const uint8_t* sizes)
{
	StreamDoubles::Reset(pieces);
	void* input = StreamDoubles::NewInput();
	const Result<void*> made = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(decoder, streamConversionInterfaceDeclaration,
		StreamConversionMethods::READER_FROM_INPUT_STREAM, Result<void*>{nullptr, nullptr}, input);
	ReleaseObjectRef(input);
	if (made._error)
		return Failure(made._error);
	Outcome outcome;
	const Int width = DestinationWidth(decoder);
	for (size_t i = 0;; i = (i + 1) % 8)
	{
		const Int asked = 1 + sizes[i] % 64;
		UInt32 elements[64] = {};
		const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(made._value,
			dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{nullptr, 0}, elements, width, asked);
		if (read._error)
		{
			outcome = Failure(read._error);
			break;
		}
		// Elements of the width, packed at the buffer's start.
		for (Int e = 0; e < read._value; ++e)
		{
			UInt32 value = 0;
			memcpy(&value, reinterpret_cast<const UChar*>(elements) + e * width, size_t(width));
			outcome.output.push_back(value);
		}
		if (read._value < asked)
			break;
	}
	ReleaseObjectRef(made._value);
	return outcome;
}

// What the counterpart encodes must decode to itself.
void CheckReencoding(StreamConversion* decoder, const Decoder& names, const std::vector<UInt32>& output)
{
	const Result<void*> encoder = CreateStreamConversion(Id(names.counterpart), nullptr);
	if (encoder._error)
		abort();
	auto* conversion = static_cast<StreamConversion*>(encoder._value);
	ElementArray encoded(DestinationWidth(conversion));
	const ErrorMarker refused = ConvertWhole(conversion, Pack(output, SourceWidth(conversion)), encoded._adapter);
	ReleaseObjectRef(encoder._value);
	if (refused)
		return;
	const Outcome again = WholeBlock(decoder, encoded._bytes);
	if (again.failed || again.output != output)
		abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
	if (size < HEADER)
		return 0;
	const Decoder& names = DECODERS[input[0] % std::size(DECODERS)];
	const uint8_t* sizes = input + 1;
	// Whole elements only.
	const std::vector<UChar> data(input + HEADER, input + HEADER + (size - HEADER) / names.width * names.width);
	StreamConversion* decoder = nullptr;
	const auto next = [&names, &decoder] {
		if (decoder && !names.detects)
			return decoder;
		if (decoder)
			ReleaseObjectRef(decoder);
		const Result<void*> made = CreateStreamConversion(Id(names.id), nullptr);
		if (made._error)
			abort();
		return decoder = static_cast<StreamConversion*>(made._value);
	};
	const std::vector<std::string> pieces = Pieces(data, sizes, names.width);
	const Outcome whole = WholeBlock(next(), data);
	// A reader over an input stream takes byte sources only.
	if (!(SplitBlocks(next(), pieces, names.width) == whole) || (names.width == 1 && !(Reader(next(), pieces, sizes) == whole)))
		abort();
	if (!whole.failed && names.reencodes)
		CheckReencoding(next(), names, whole.output);
	ReleaseObjectRef(decoder);
	return 0;
}
