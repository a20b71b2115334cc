// The 8-bit codec: code points U+0000..U+00FF are the bytes 0x00..0xFF, one
// to one; "string.bit8.enc" refuses every other code point, "string.bit8.dec"
// cannot refuse a byte.
#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"

// Each direction is one loop that writes a single element per input element into a stage over the
// destination and leaves the result to codec::Finish. No state is kept between calls, so a block
// can be converted without knowing the one before it. Static initialization hands both algorithms,
// their ids and the round-trip test to the kernel's unit.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::Stage;

constexpr char DOMAIN[] = "net.tarvo.string.encoding.bit8";
constexpr char ENCODER_ID[] = "string.bit8.enc";
constexpr char DECODER_ID[] = "string.bit8.dec";

ErrorMarker RefuseCodePoint(UInt32 c, Int index)
{
	return codec::RefuseAt(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Forbidden BIT8 code %u at index [%lld]", c, index);
}

ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* codePoints = static_cast<const UInt32*>(source);
	Stage<UChar> stage(destination);
	// A failed store ends the loop early; codec::Finish gets the same stage and makes the result
	// from it.
	for (Int i = 0; i < count && stage.Stored(); ++i)
	{
		// The test has to come before the narrowing: UChar(0x141) is 0x41, so U+0141 would come
		// out as 'A' without an error.
		if (codePoints[i] > 0xFF)
			return {RefuseCodePoint(codePoints[i], i), 0};
		stage.Put(UChar(codePoints[i]));
	}
	return codec::Finish(stage, count, final, done);
}

ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	// Reading the bytes as unsigned keeps 0xE9 at U+00E9; widened from a signed type it would
	// become 0xFFFFFFE9.
	const auto* bytes = static_cast<const UChar*>(source);
	Stage<UInt32> stage(destination);
	for (Int i = 0; i < count && stage.Stored(); ++i)
		stage.Put(bytes[i]);
	return codec::Finish(stage, count, final, done);
}

const ConversionAlgorithm ENCODER{&codec::Counterpart<DECODER_ID>, &codec::CodePointType, &codec::ByteType, &Encode};
const ConversionAlgorithm DECODER{&codec::Counterpart<ENCODER_ID>, &codec::ByteType, &codec::CodePointType, &Decode};

codec::StringCodecPair pair{};

// 0 to 254 encoded and decoded again.
ErrorMarker AddTests(ConversionTestList& list)
{
	return codec::AddRangeCase<UInt32>(*TARVO_SOURCE_LOCATION, list, ENCODER_ID, DECODER_ID, 0, 254);
}

const bool registered = [] {
	codec::DefineStringCodecPair(pair, {DOMAIN, "StringEncoderBit8Impl", "StringDecoderBit8Impl", ENCODER_ID, DECODER_ID, "string.bit8"},
		ENCODER, DECODER, &AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
