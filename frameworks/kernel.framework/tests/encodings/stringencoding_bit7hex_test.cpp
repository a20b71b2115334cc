// The registered 7-bit hex codec: escapes in lower case, an unescaped
// backslash, escapes held back at the end of a block, the refusals, the
// failed digit text and every byte value's round trip.
#include "encodings/codecrun.h"

namespace tarvo::conversiontest
{
namespace
{

// Runs the codec that keeps values up to 0x7F as they are and writes larger ones as backslash
// escapes with four or eight hex digits. The tests give it single blocks first, then input cut in
// the middle of an escape, which the decoder must leave unconsumed for the caller to hand in
// again. A failing call consumes nothing and gives no output, even when valid characters came
// first.
class Bit7HexCodec : public CodecFixture
{
};

TEST_F(Bit7HexCodec, VectorsAndRefusals)
{
	const ObjectInterfaceDeclaration* argument = &illegalArgumentErrorInterfaceDeclaration;
	const ObjectInterfaceDeclaration* state = &illegalStateErrorInterfaceDeclaration;
	constexpr const char* ENC = "string.hex7.enc";
	constexpr const char* DEC = "string.hex7.dec";
	ExpectRows({
		{ENC, {0x41, 0xE9, 0x1F600, 0x5C}, true, Values("A\\u00e9\\U0001f600\\")},
		{ENC, {0x7F, 0x80, 0xFFFF, 0x10000}, true, Values("\x7F\\u0080\\uffff\\U00010000")},
		{ENC, Values("\\u0041"), true, Values("\\u0041")},
		{ENC, {0xFFFFFFFF}, false, Values("\\Uffffffff")},
		{ENC, {}, true, {}},
		{DEC, Values("\\\\u0041"), true, {0x5C, 0x41}},
		{DEC, Values("\\x\\u00E9\\u00e9\xE9"), true, {0x5C, 'x', 0xE9, 0xE9, 0xE9}},
		{DEC, Values("\\U7fffffff\\ud800"), true, {0x7FFFFFFF, 0xD800}},
		{DEC, Values("ab\\u12"), false, Values("ab"), 2},
		{DEC, Values("ab\\U0001f60"), false, Values("ab"), 2},
		{DEC, Values("ab\\"), false, Values("ab"), 2},
		{DEC, Values("ab\\"), true, Values("ab\\")},
		{DEC, {}, true, {}},
		{DEC, Values("\\U80000000"), true, {}, 0, argument, "StringToInt: Number too large."},
		{DEC, Values("\\u12g4"), false, {}, 0, state, "not a hex value"},
		{DEC, Values("ab\\u12"), true, {}, 0, state, "4 byte hex value expected but stream too short"},
		{DEC, Values("\\U0001f"), true, {}, 0, state, "8 byte hex value expected but stream too short"},
	});
}

// The caller repeats the held backslash at the front of the second block. If the decoder had kept
// it as well, the output would be 0x5C and 0x41 instead of 0x41 alone.
TEST_F(Bit7HexCodec, AHeldBackBackslashStartsTheNextBlocksEscape)
{
	StreamConversion* decoder = Codec("string.hex7.dec");
	const CodecCall first = CallCodec(decoder, Values("xy\\"), false);
	ASSERT_EQ(first.consumed, 2);
	EXPECT_FALSE(first.done);
	const CodecCall second = CallCodec(decoder, Values("\\u0041"), true);
	EXPECT_EQ(second.output, (std::vector<UInt32>{0x41}));
	EXPECT_TRUE(second.done);
}

TEST_F(Bit7HexCodec, AnEscapeWhoseDigitsCannotBeMadeFails)
{
	StreamConversion* encoder = Codec("string.hex7.enc");
	// The fixture's allocator: the escape's digit text is the call's first allocation.
	_allocator.FailNextAllocations(1);
	// 0x41 needs no escape and comes first, yet it is not delivered when 0x20AC fails. The message
	// shows the value with eight digits, although its escape would have four.
	const CodecCall call = CallCodec(encoder, {0x41, 0x20AC}, true);
	_allocator.StopFailing();
	EXPECT_TRUE(IsErrorOf(call.error, illegalStateErrorInterfaceDeclaration));
	EXPECT_EQ(MessageOf(call.error), "Hex conversion 000020ac to string failed ");
	EXPECT_EQ(call.consumed, 0);
	EXPECT_FALSE(call.done);
	EXPECT_TRUE(call.output.empty());
}

TEST_F(Bit7HexCodec, EverySplitGivesTheResultOfOneCall)
{
	// The three texts cover valid escapes of both lengths, a wrong digit, and an escape that the
	// end of input cuts short. The last two must fail alike wherever the text is split.
	for (const std::string& text : {std::string("a\\u00e9\\U0001f600\\\\x"), std::string("\\u12g4"), std::string("q\\U0001f6")})
		ExpectEverySplitAgrees("string.hex7.dec", Values(text));
}

TEST_F(Bit7HexCodec, EveryByteValueSurvivesTheRoundTrip)
{
	ExpectRoundTrip("string.hex7.enc", "string.hex7.dec", Range(0, 255));
}

} // namespace
} // namespace tarvo::conversiontest
