// Hexadecimal text as "hex.enc" and "hex.dec": two upper-case digits per
// byte, and pairs of digits of either case back to bytes. Neither keeps
// state: a digit without its partner at the end of a block is left for the
// caller to present again with the next block, and dropped unexamined at
// the end of input.
#include <algorithm>
#include <array>
#include <cstring>

#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::Stage;

constexpr char DOMAIN[] = "net.tarvo.dataconversion.hex";
constexpr char ENCODER_ID[] = "hex.enc";
constexpr char DECODER_ID[] = "hex.dec";

// The two digits of every byte.
constexpr auto DIGIT_PAIRS = codec::CharacterPairs<4>("0123456789ABCDEF");

// A digit's value moved to its place in the byte; NOT_DIGIT for any other byte.
constexpr UInt16 NOT_DIGIT = 0x100;

constexpr Int DigitValue(Int c)
{
	return codec::HexDigitValue(UInt32(c));
}

constexpr std::array<UInt16, 256> HIGH_DIGITS = codec::PlacedValues<UInt16>(&DigitValue, 4, NOT_DIGIT);
constexpr std::array<UInt16, 256> LOW_DIGITS = codec::PlacedValues<UInt16>(&DigitValue, 0, NOT_DIGIT);

ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* bytes = static_cast<const UChar*>(source);
	Stage<Char> stage(destination);
	Int i = 0;
	while (i < count && stage.Stored())
	{
		// The stage holds an even count: every byte's pair fits whole.
		const Int n = std::min(count - i, stage.Room() / 2);
		Char* out = stage.Next();
		for (Int k = 0; k < n; ++k, out += 2)
			memcpy(out, DIGIT_PAIRS[bytes[i + k]].data(), 2);
		stage.Commit(n * 2);
		i += n;
	}
	return codec::Finish(stage, count, final, done);
}

// "Invalid hex input."; when even that cannot be made, the call still fails.
ErrorMarker InvalidInput()
{
	ErrorMarker error = xstring::CreateMessageError(unknownErrorClass, TARVO_SOURCE_LOCATION, "Invalid hex input.");
	return error && *error ? error : codec::OutOfMemory();
}

ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* digits = static_cast<const UChar*>(source);
	Stage<Char> stage(destination);
	const Int paired = count - count % 2;
	Int i = 0;
	while (i < paired && stage.Stored())
	{
		const Int n = std::min((paired - i) / 2, stage.Room());
		Char* out = stage.Next();
		for (Int k = 0; k < n; ++k, i += 2)
		{
			const UInt16 value = HIGH_DIGITS[digits[i]] | LOW_DIGITS[digits[i + 1]];
			if (value & NOT_DIGIT)
				return {InvalidInput(), 0};
			out[k] = Char(value);
		}
		stage.Commit(n);
	}
	// An unpaired last digit waits for the next block, unless none follows.
	return codec::Finish(stage, final ? count : paired, final, done);
}

// 0 to 255 encoded and decoded again.
ErrorMarker AddTests(ConversionTestList& tests)
{
	return codec::AddChainCase<Char>(*TARVO_SOURCE_LOCATION, tests, ENCODER_ID, DECODER_ID, nullptr, 0);
}

ConversionRegistration encoder{};
ConversionRegistration decoder{};
ConversionTestEntry tests{};

ConversionAlgorithm Algorithm(const Id& (*counterpart)(void*), StreamConversionMethods::ConvertImplMethod convert)
{
	ConversionAlgorithm algorithm{counterpart, &codec::CharType, &codec::CharType, convert};
	algorithm._getBatchSize = &codec::StandardBatchSize;
	return algorithm;
}

const bool registered = [] {
	DefineConversion(encoder, {DOMAIN, "HexEncoderImpl", ENCODER_ID, CLASSKIND::CLASS, nullptr, true},
		Algorithm(&codec::Counterpart<DECODER_ID>, &Encode), &PRIVATE_TARVO_UNIT);
	DefineConversion(decoder, {DOMAIN, "HexDecoderImpl", DECODER_ID, CLASSKIND::CLASS, nullptr, false},
		Algorithm(&codec::Counterpart<ENCODER_ID>, &Decode), &PRIVATE_TARVO_UNIT);
	DefineConversionTestEntry(tests, "hex", &AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
