// The registered code page 437 codec: the PC symbols for the control bytes,
// the refusals and what they leave behind, the encoding table built on the
// encoder's first call only, again after a failed build, and every byte's
// round trip.
#include "encodings/codecrun.h"
#include "implementation/encodings/stringencoding_codepage437.h"

namespace tarvo::conversiontest
{
namespace
{

class CodePage437Codec : public CodecFixture
{
};

// Each row gives the codec, the input, whether it is the last block and the output, then for a
// refusal the consumed count, the error type and its message. Byte 0x0A decodes to U+25D9, so code
// point 10 has no byte of its own and the encoder refuses it. Byte 0x0E likewise belongs to
// U+266C, and U+266B is refused.
TEST_F(CodePage437Codec, VectorsAndRefusals)
{
	const ObjectInterfaceDeclaration* state = &illegalStateErrorInterfaceDeclaration;
	constexpr const char* ENC = "string.codepage437.enc";
	constexpr const char* DEC = "string.codepage437.dec";
	ExpectRows({
		{DEC, {0x0A, 0x0E, 0x7F, 0x00, 0xFF, 0x80, 0xB0, 0xE1, 0x41}, true, {0x25D9, 0x266C, 0x2302, 0x0000, 0x00A0, 0x00C7, 0x2591, 0x00DF, 0x41}},
		{DEC, {}, true, {}},
		{ENC, {0x0000, 0x0041, 0x00E9, 0x2591, 0x266C, 0x00A0}, true, {0x00, 0x41, 0x82, 0xB0, 0x0E, 0xFF}},
		{ENC, {0x263A}, false, {0x01}},
		{ENC, {}, true, {}},
		{ENC, {0x000A}, true, {}, 0, state, "character not in CodePage437: 10"},
		{ENC, {0x266B}, true, {}, 0, state, "character not in CodePage437: 9835"},
		{ENC, {0x1F600}, false, {}, 0, state, "character not in CodePage437: 128512"},
		// The bytes before the refused character stay.
		{ENC, {0x41, 0x42, 0x0A, 0x43}, true, {0x41, 0x42}, 0, state, "character not in CodePage437: 10"},
	});
}

TEST_F(CodePage437Codec, EveryByteSurvivesTheRoundTrip)
{
	std::vector<UInt32> bytes = Range(0, 255);
	StreamConversion* decoder = Codec("string.codepage437.dec");
	ElementArray codePoints(4);
	ASSERT_EQ(ConvertWhole(decoder, Pack(bytes, 1), codePoints._adapter), nullptr);
	std::vector<UInt32> distinct = codePoints.Values();
	// Sorting comes first because std::unique drops only neighbouring duplicates; it returns end()
	// just when there were none. Two bytes sharing a code point could not both come back from the
	// encoder.
	std::sort(distinct.begin(), distinct.end());
	EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "every byte has its own code point";
	ExpectRoundTrip("string.codepage437.enc", "string.codepage437.dec", codePoints.Values());
}

TEST_F(CodePage437Codec, TheEncoderBuildsTheTableOnceOnItsFirstCall)
{
	// Freeing puts the build state back to 0, so a table left by an earlier test cannot hide when
	// the build happens. The count is read afterwards and compared as a difference, so earlier
	// builds do not matter.
	internal::FreeCodePage437Table();
	const Int builds = internal::GetCodePage437BuildCount();
	CallCodec(Codec("string.codepage437.dec"), Range(0, 255), true);
	EXPECT_EQ(internal::GetCodePage437BuildState(), 0u) << "the decoder needs no table";
	const CodecCall empty = CallCodec(Codec("string.codepage437.enc"), {}, true);
	EXPECT_EQ(empty.error, nullptr);
	EXPECT_EQ(internal::GetCodePage437BuildState(), 2u) << "built even for an empty block";
	CallCodec(Codec("string.codepage437.enc"), {0x41}, true);
	EXPECT_EQ(internal::GetCodePage437BuildCount(), builds + 1);
}

TEST_F(CodePage437Codec, AFailedBuildFailsTheCallAndTheNextCallBuilds)
{
	internal::FreeCodePage437Table();
	// The encoder is fetched before the failure is armed, so that the one refused allocation falls
	// to the table build inside the call.
	StreamConversion* encoder = Codec("string.codepage437.enc");
	_allocator.FailNextAllocations(1);
	const CodecCall failed = CallCodec(encoder, {0x41}, true);
	_allocator.StopFailing();
	EXPECT_TRUE(IsErrorOf(failed.error, outOfMemoryErrorInterfaceDeclaration));
	EXPECT_EQ(failed.consumed, 0);
	EXPECT_FALSE(failed.done);
	// A failed build must go back to 0, not stay half-way, for the next call to try again.
	EXPECT_EQ(internal::GetCodePage437BuildState(), 0u);
	const CodecCall retried = CallCodec(encoder, {0x41}, true);
	EXPECT_EQ(retried.error, nullptr);
	EXPECT_EQ(retried.output, (std::vector<UInt32>{0x41}));
	EXPECT_EQ(internal::GetCodePage437BuildState(), 2u);
}

} // namespace
} // namespace tarvo::conversiontest
