// "hex.enc" and "hex.dec" through their registry entries: the vectors and
// refusals, an unpaired digit left for the next block, through a writing
// conversion stream, refused appends and errors, and the frame.
#include "encodings/codecrun.h"
#include "tarvo/iostreams.h"

namespace tarvo::conversiontest
{
namespace
{

// Calls the hex encoder and decoder by these two ids and compares what a block gives: units
// consumed, output, size of the pieces appended, error and finished flag. The decoder takes whole
// pairs and leaves an odd last digit to the caller, who must hand it in again at the front of the
// next block, unless the block is the last one. The later tests put that rule under load with
// split input, long texts and a writing stream, then take away memory and destination to see how a
// call fails.
constexpr const char* HEX_ENC = "hex.enc";
constexpr const char* HEX_DEC = "hex.dec";

class HexCodec : public CodecFixture
{
};

TEST_F(HexCodec, VectorsAndRefusals)
{
	const ObjectInterfaceDeclaration* unknown = &unknownErrorInterfaceDeclaration;
	// A row gives the codec, its input, whether this is the last block, the expected output and,
	// where stated, the consumed count, error and message. "aF9" as a middle block consumes 2 and
	// leaves the 9, and a lone "C" consumes 0. A bad character inside a pair refuses the whole
	// block: "AB CD" fails at the space and gives no output, although AB before it was a valid
	// pair.
	ExpectRows({
		{HEX_ENC, {0x00, 0xAB, 0xFF}, true, Values("00ABFF")},
		{HEX_ENC, {}, true, {}},
		{HEX_ENC, {}, false, {}},
		{HEX_DEC, Values("00abFF"), true, {0x00, 0xAB, 0xFF}},
		{HEX_DEC, Values("00ABff"), true, {0x00, 0xAB, 0xFF}},
		{HEX_DEC, Values("aF9"), false, {0xAF}, 2},
		// At the end of input the unpaired digit is dropped unexamined.
		{HEX_DEC, Values("ABC"), true, {0xAB}},
		{HEX_DEC, Values("ABZ"), true, {0xAB}},
		{HEX_DEC, Values("C"), true, {}},
		{HEX_DEC, Values("C"), false, {}, 0},
		{HEX_DEC, {}, false, {}},
		{HEX_DEC, Values("AB CD"), true, {}, 0, unknown, "Invalid hex input."},
		{HEX_DEC, Values("AZ"), false, {}, 0, unknown, "Invalid hex input."},
		{HEX_DEC, Values("0x41"), true, {}, 0, unknown, "Invalid hex input."},
	});
}

// The decoder keeps no digit between calls. The first block "ABC" consumes 2, so C is handed in
// again as the start of "CD" and gives 0xCD; had the decoder also remembered it, the digits would
// have paired as CC.
TEST_F(HexCodec, AnUnpairedDigitStartsTheNextBlocksPair)
{
	StreamConversion* decoder = Codec(HEX_DEC);
	const CodecCall first = CallCodec(decoder, Values("ABC"), false);
	EXPECT_EQ(first.consumed, 2);
	EXPECT_EQ(first.output, (std::vector<UInt32>{0xAB}));
	const CodecCall second = CallCodec(decoder, Values("CD"), true);
	EXPECT_EQ(second.output, (std::vector<UInt32>{0xCD}));
	EXPECT_TRUE(second.done);
}

TEST_F(HexCodec, EverySplitGivesTheResultOfOneCall)
{
	std::vector<UInt32> bytes;
	// 37 is odd, so any 256 bytes in a row hold every byte value once. The 2100 bytes encode to
	// 4200 digits, more than one 1024 piece in either direction.
	for (UInt32 b = 0; b < 2100; ++b)
		bytes.push_back((b * 37) & 0xFF);
	ExpectEverySplitAgrees(HEX_ENC, bytes);
	const CodecCall text = CallCodec(Codec(HEX_ENC), bytes, true);
	ExpectEverySplitAgrees(HEX_DEC, text.output);
	// Seven digits in mixed case end in an unpaired 3, which the last block drops. The text after
	// it has a space as the second half of its third pair, so the splits must agree on a refusal
	// too.
	ExpectEverySplitAgrees(HEX_DEC, Values("0a1B2c3"));
	ExpectEverySplitAgrees(HEX_DEC, Values("0a1B2 3c"));
}

TEST_F(HexCodec, LongTextsReachTheDestinationInPiecesOf1024)
{
	// Ten runs of 256 values are 2560 bytes. They encode to 5120 digits, five full pieces, and
	// decode to 1024 + 1024 + 512 bytes, so the last piece may be short.
	const std::vector<UInt32> bytes = Range(0, 255);
	std::vector<UInt32> many;
	for (Int i = 0; i < 10; ++i)
		many.insert(many.end(), bytes.begin(), bytes.end());
	const CodecCall encoded = CallCodec(Codec(HEX_ENC), many, true);
	EXPECT_EQ(encoded.insertions, (std::vector<Int>{1024, 1024, 1024, 1024, 1024}));
	const CodecCall decoded = CallCodec(Codec(HEX_DEC), encoded.output, true);
	EXPECT_EQ(decoded.output, many);
	EXPECT_EQ(decoded.insertions, (std::vector<Int>{1024, 1024, 512}));
}

TEST_F(HexCodec, ThroughAWritingStreamOddBatchesLoseNothing)
{
	StreamConversion* decoder = Codec(HEX_DEC);
	StreamDoubles::Reset();
	void* output = StreamDoubles::NewOutput();
	const Result<void*> made = CallObjectFunction<StreamConversionMethods::WrapMethod, Result<void*>>(decoder, streamConversionInterfaceDeclaration,
		StreamConversionMethods::OUTPUT_STREAM_FROM_OUTPUT_STREAM, Result<void*>{nullptr, nullptr}, output);
	// The test gives up its reference before the assertion, so a failed wrap does not leak the
	// output.
	ReleaseObjectRef(output);
	ASSERT_EQ(made._error, nullptr) << MessageOf(made._error);
	std::string digits;
	// The digits repeat every 16, and 258 of them make 129 bytes. The first Write passes 257, one
	// more than the codec's batch of 256, so the last digit has to wait in the stream for its
	// partner in the second Write.
	for (Int i = 0; i < 258; ++i)
		digits.push_back("0123456789abcdef"[i % 16]);
	auto* stream = static_cast<OutputStreamInterface*>(made._value);
	EXPECT_EQ(stream->Write(digits.data(), 257), nullptr);
	EXPECT_EQ(stream->Write(digits.data() + 257, 1), nullptr);
	EXPECT_EQ(stream->Close(), nullptr);
	ReleaseObjectRef(made._value);
	// A fatal check, because the loop below indexes 129 bytes.
	ASSERT_EQ(StreamDoubles::written.size(), 129u);
	// Byte i is made of digits 2i and 2i + 1: byte 3 is 0x67 and byte 8 starts over at 0x01. Byte
	// 128 is the one whose two digits came from different Write calls.
	for (size_t i = 0; i < 129; ++i)
		EXPECT_EQ(UChar(StreamDoubles::written[i]), UChar(((i * 2) % 16) << 4 | ((i * 2 + 1) % 16))) << i;
}

TEST_F(HexCodec, RefusedAppendsAndAnErrorThatCannotBeMadeFail)
{
	ExpectRefusedAppendKeepsEarlierPieces(HEX_ENC);
	ExpectRefusedAppendKeepsEarlierPieces(HEX_DEC);
	// No memory for the refusal's text or object: the call fails all the same.
	StreamConversion* decoder = Codec(HEX_DEC);
	// The count is far above one, so a second attempt to build an error after the first allocation
	// fails gets no memory either.
	_allocator.FailNextAllocations(1000);
	const CodecCall call = CallCodec(decoder, Values("AZ"), true);
	_allocator.StopFailing();
	EXPECT_NE(call.error, nullptr);
	// The check above does not end the test, so the pointer is tested again before it is
	// dereferenced.
	EXPECT_TRUE(call.error && *call.error);
	EXPECT_EQ(call.consumed, 0);
	EXPECT_FALSE(call.done);
	EXPECT_TRUE(call.output.empty());
}

TEST_F(HexCodec, TheFrame)
{
	StreamConversion* encoder = Codec(HEX_ENC);
	StreamConversion* decoder = Codec(HEX_DEC);
	ASSERT_NE(encoder, nullptr);
	ASSERT_NE(decoder, nullptr);
	// The first decoder is still held here, so different addresses do mean different objects.
	EXPECT_NE(decoder, Codec(HEX_DEC)) << "a new object per request";
	EXPECT_STREQ(ClassImpl::GetId(ClassImpl::Of(encoder)).GetCString(), "net.tarvo.dataconversion.hex.HexEncoderImpl");
	EXPECT_STREQ(ClassImpl::GetId(ClassImpl::Of(decoder)).GetCString(), "net.tarvo.dataconversion.hex.HexDecoderImpl");
	EXPECT_EQ(Operations(encoder).GetCounterpart(encoder), Id(HEX_DEC));
	EXPECT_EQ(Operations(decoder).GetCounterpart(decoder), Id(HEX_ENC));
	EXPECT_TRUE(EncoderFlagOf(HEX_ENC));
	EXPECT_FALSE(EncoderFlagOf(HEX_DEC));
	for (StreamConversion* conversion : {encoder, decoder})
	{
		EXPECT_EQ(ClassImpl::GetKind(ClassImpl::Of(conversion)), UInt32(CLASSKIND::CLASS));
		EXPECT_EQ(Operations(conversion).GetBatchSize(conversion), 256);
		EXPECT_EQ(Operations(conversion).GetSourceType(conversion), GetDeclaredType(charDataType));
		EXPECT_EQ(Operations(conversion).GetDestinationType(conversion), GetDeclaredType(charDataType));
		// A clone is a new object with a reference of its own, released at the end of each round.
		const CreatedObject copy = CloneObject(conversion);
		EXPECT_EQ(copy._error, nullptr) << MessageOf(copy._error);
		EXPECT_NE(copy._object, nullptr);
		if (copy._object)
			ReleaseObjectRef(copy._object);
	}
}

} // namespace
} // namespace tarvo::conversiontest
