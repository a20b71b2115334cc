// The registered 8-bit codec and the system code page over it: vectors,
// refusals, the pieces of 1024 bytes and what a failure leaves behind, and
// every byte's round trip.
#include <utility>

#include "encodings/codecrun.h"

namespace tarvo::conversiontest
{
namespace
{

// Checks a codec that copies values 0 to 255 one to one and refuses larger ones, together with the
// system code page codecs, which depend on the 8-bit objects and must behave alike. Output is
// appended in pieces of 1024, so a failure late in a long text leaves the earlier full pieces in
// the destination while the call reports nothing consumed. One test empties the shared slots that
// hold the 8-bit objects and has to fill them again before it ends.
class Bit8Codec : public CodecFixture
{
};

TEST_F(Bit8Codec, VectorsAndRefusals)
{
	const ObjectInterfaceDeclaration* argument = &illegalArgumentErrorInterfaceDeclaration;
	std::vector<CodecRow> rows;
	// Both encoders get the same rows, down to the message text, which names BIT8 for the system
	// code page too.
	for (const char* encoder : {"string.bit8.enc", "string.systemcodepage.enc"})
	{
		rows.push_back({encoder, {0x41, 0xE9, 0xFF, 0}, true, {0x41, 0xE9, 0xFF, 0}});
		rows.push_back({encoder, {}, true, {}});
		rows.push_back({encoder, {0x41}, false, {0x41}});
		// The message gives the code in decimal and the index from 0: 0x100 is 256, and 0xFFFFFFFF
		// is printed unsigned.
		rows.push_back({encoder, {0x100}, true, {}, 0, argument, "Forbidden BIT8 code 256 at index [0]"});
		rows.push_back({encoder, {0x41, 0x20AC}, false, {}, 0, argument, "Forbidden BIT8 code 8364 at index [1]"});
		rows.push_back({encoder, {0xFFFFFFFF}, true, {}, 0, argument, "Forbidden BIT8 code 4294967295 at index [0]"});
	}
	for (const char* decoder : {"string.bit8.dec", "string.systemcodepage.dec"})
	{
		rows.push_back({decoder, {0x80, 0x00, 0xFF, 0x41}, true, {0x80, 0x00, 0xFF, 0x41}});
		rows.push_back({decoder, {0x9F}, false, {0x9F}});
		rows.push_back({decoder, {}, true, {}});
	}
	ExpectRows(rows);
}

TEST_F(Bit8Codec, OutputGoesInPiecesOf1024AndAFailureKeepsOnlyTheFullPieces)
{
	for (const char* id : {"string.bit8.enc", "string.systemcodepage.enc"})
	{
		SCOPED_TRACE(id);
		std::vector<UInt32> text(3000);
		// The remainder keeps each value below 0x100, so the only refusal in this test is the one
		// planted later.
		for (size_t i = 0; i < text.size(); ++i)
			text[i] = UInt32(i % 256);
		const CodecCall whole = CallCodec(Codec(id), text, true);
		EXPECT_EQ(whole.consumed, 3000);
		// 3000 is 1024 + 1024 + 952.
		EXPECT_EQ(whole.insertions, (std::vector<Int>{1024, 1024, 952}));
		EXPECT_EQ(whole.output, text);

		std::vector<UInt32> refused(text.begin(), text.begin() + 2000);
		// Index 1500 lies in the second piece. The first 1024 values have already been appended,
		// and the 476 valid ones from 1024 to 1499 are dropped with their unfinished piece. The
		// consumed count stays 0, so it does not tell a caller how much output arrived.
		refused[1500] = 0x20AC;
		const CodecCall failed = CallCodec(Codec(id), refused, true);
		EXPECT_EQ(MessageOf(failed.error), "Forbidden BIT8 code 8364 at index [1500]");
		EXPECT_EQ(failed.consumed, 0);
		EXPECT_FALSE(failed.done);
		EXPECT_EQ(failed.output, std::vector<UInt32>(text.begin(), text.begin() + 1024));
	}
	const CodecCall decoded = CallCodec(Codec("string.bit8.dec"), std::vector<UInt32>(2049, 0x61), true);
	EXPECT_EQ(decoded.insertions, (std::vector<Int>{1024, 1024, 1}));
}

TEST_F(Bit8Codec, TheSystemCodePageWithoutThe8BitObjectsTouchesNothing)
{
	// Both codecs are fetched before the slots are emptied, so the failure below comes from the
	// conversion call and not from the lookup.
	StreamConversion* encoder = Codec("string.systemcodepage.enc");
	StreamConversion* decoder = Codec("string.systemcodepage.dec");
	// Shows that the slots are filled to begin with; otherwise emptying them would prove nothing.
	ASSERT_NE(internal::GetDeclaredConversion(bit8EncodingEntry), nullptr);
	ASSERT_NE(internal::GetDeclaredConversion(bit8DecodingEntry), nullptr);
	// The declarations' slots emptied, as without the 8-bit entries.
	auto* encoderSlot = static_cast<void**>(bit8EncodingEntry._value);
	auto* decoderSlot = static_cast<void**>(bit8DecodingEntry._value);
	// The old pointers are kept because the declarations are shared with the rest of the program.
	// The checks in the loop below are non-fatal ones, so a failure cannot leave the test before
	// the slots are restored.
	void* const savedEncoder = std::exchange(*encoderSlot, nullptr);
	void* const savedDecoder = std::exchange(*decoderSlot, nullptr);
	for (StreamConversion* conversion : {encoder, decoder})
	{
		ElementArray out(DestinationWidth(conversion));
		// One element of sevens, 1 byte for the encoder and 4 for the decoder, makes any write to
		// the destination visible.
		out._bytes.assign(DestinationWidth(conversion), 7);
		// Four bytes are enough for one source element of either codec, which read 4 and 1 bytes.
		const UInt32 source = 0x41;
		// Starts as true so that a call which cleared the flag before failing would be noticed.
		Bool done = true;
		const ConvertResult result = Operations(conversion).ConvertImpl(conversion, &source, 1, out._adapter, 0, true, done);
		EXPECT_TRUE(IsErrorOf(result._error, nullptrErrorInterfaceDeclaration));
		EXPECT_EQ(result._consumed, 0);
		EXPECT_TRUE(done) << "the finished flag is left as it was";
		EXPECT_TRUE(out._insertions.empty());
		EXPECT_EQ(out._bytes, std::vector<UChar>(size_t(DestinationWidth(conversion)), 7));
	}
	*encoderSlot = savedEncoder;
	*decoderSlot = savedDecoder;
}

TEST_F(Bit8Codec, EveryByteSurvivesTheRoundTrip)
{
	ExpectRoundTrip("string.bit8.enc", "string.bit8.dec", Range(0, 255));
	ExpectRoundTrip("string.systemcodepage.enc", "string.systemcodepage.dec", Range(0, 255));
	// The system code page's counterparts are the 8-bit pair.
	ExpectRoundTrip("string.systemcodepage.enc", "string.bit8.dec", Range(0, 255));
}

} // namespace
} // namespace tarvo::conversiontest
