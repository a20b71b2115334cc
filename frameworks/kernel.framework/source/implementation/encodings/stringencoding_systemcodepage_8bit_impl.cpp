// The system code page: on this platform the 8-bit codec under other ids.
// Every call goes unchanged to the registered 8-bit object, read at each
// call; the counterparts name the 8-bit pair itself.
#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr char DOMAIN[] = "net.tarvo.string.encoding.systemcodepage";
constexpr char BIT8_ENCODER_ID[] = "string.bit8.enc";
constexpr char BIT8_DECODER_ID[] = "string.bit8.dec";

ObjectDeclaration& Bit8Encoder()
{
	return bit8EncodingEntry;
}

ObjectDeclaration& Bit8Decoder()
{
	return bit8DecodingEntry;
}

template <ObjectDeclaration& (*TARGET)()>
ConvertResult Forward(void*, const void* source, Int count, const ArrayAdapter& destination, Int sizeHint, Bool final, Bool& done)
{
	const StreamConversion* target = internal::GetDeclaredConversion(TARGET());
	if (!target)
		return {PrivateGetNullReturnError(0), 0};
	return GetStreamConversionOperations(target).ConvertImpl(target, source, count, destination, sizeHint, final, done);
}

const ConversionAlgorithm ENCODER{
	&codec::Counterpart<BIT8_DECODER_ID>, &codec::CodePointType, &codec::ByteType, &Forward<&Bit8Encoder>};
const ConversionAlgorithm DECODER{
	&codec::Counterpart<BIT8_ENCODER_ID>, &codec::ByteType, &codec::CodePointType, &Forward<&Bit8Decoder>};

codec::StringCodecPair pair{};

// The bytes 0x01 to 0xFF decoded and encoded again.
ErrorMarker AddTests(ConversionTestList& list)
{
	return codec::AddRangeCase<Char>(*TARVO_SOURCE_LOCATION, list, "string.systemcodepage.dec", "string.systemcodepage.enc", 0x01, 0xFF);
}

const bool registered = [] {
	codec::DefineStringCodecPair(pair,
		{DOMAIN, "StringEncoderSystemCodePageImpl", "StringDecoderSystemCodePageImpl", "string.systemcodepage.enc", "string.systemcodepage.dec",
			"string.systemcodepage"},
		ENCODER, DECODER, &AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
