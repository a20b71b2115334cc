// 7-bit text with hex escapes: U+0000..U+007F are their own bytes, other
// characters become \u and four or \U and eight lower-case hex digits. The
// backslash itself is not escaped, so the decoder reads every \u or \U as an
// escape; an escape cut by the end of a block waits for the next block.
#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/stringconversion_impl/conversionerrors.h"
#include "tarvo/baseref.h"
#include "tarvo/entity.h"
#include "tarvo/numbertexts.h"
#include "tarvo/string.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::Stage;

constexpr char DOMAIN[] = "net.tarvo.string.encoding.bit7hex";
constexpr char ENCODER_ID[] = "string.hex7.enc";
constexpr char DECODER_ID[] = "string.hex7.dec";
constexpr UInt32 BACKSLASH = 0x5C;
constexpr Int FULL_DIGITS = 8;

ErrorMarker IllegalState(const char* message)
{
	return xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, message);
}

// The escape's digits as the string layer writes them, lower case: false
// when that text cannot be made.
Bool EscapeDigits(UInt32 c, Int digitCount, Char* digits)
{
	String* text = nullptr;
	UInt32ToHexString(text, c, false);
	if (!text)
		return false;
	Utf32Buffer characters;
	const Bool read = !stringInterfaceTable.GetUtf32Buffer(text, characters) && characters.GetCount() == FULL_DIGITS;
	ReleaseStringRef(text);
	if (!read)
		return false;
	for (Int i = 0; i < digitCount; ++i)
	{
		const UInt32 digit = characters[FULL_DIGITS - digitCount + i];
		digits[i] = Char(digit >= 'A' && digit <= 'F' ? digit - 'A' + 'a' : digit);
	}
	return true;
}

ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* characters = static_cast<const UInt32*>(source);
	Stage<UChar> stage(destination);
	for (Int i = 0; i < count && stage.Stored(); ++i)
	{
		const UInt32 c = characters[i];
		if (c <= 0x7F)
		{
			stage.Put(UChar(c));
			continue;
		}
		const Int digitCount = c <= 0xFFFF ? 4 : 8;
		Char digits[FULL_DIGITS];
		if (!EscapeDigits(c, digitCount, digits))
			return {codec::RefuseAt(illegalStateErrorClass, TARVO_SOURCE_LOCATION, "Hex conversion %08x to string failed ", c, i), 0};
		stage.Put(UChar(BACKSLASH));
		stage.Put(UChar(digitCount == 4 ? 'u' : 'U'));
		for (Int d = 0; d < digitCount; ++d)
			stage.Put(UChar(digits[d]));
	}
	return codec::Finish(stage, count, final, done);
}

// The value of the digits, or -1 when one is not a hex digit.
Int DigitsValue(const UChar* digits, Int digitCount)
{
	Int value = 0;
	for (Int i = 0; i < digitCount; ++i)
	{
		const Int digit = codec::HexDigitValue(digits[i]);
		if (digit < 0)
			return -1;
		value = value * 16 + digit;
	}
	return value;
}

ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* bytes = static_cast<const UChar*>(source);
	Stage<UInt32> stage(destination);
	// The block ends inside an escape: held back, or refused at the end of input.
	auto cut = [&](Int p, const char* tooShort) -> ConvertResult {
		if (final)
			return {IllegalState(tooShort), 0};
		return codec::HoldBack(stage, p);
	};
	Int p = 0;
	while (p < count && stage.Stored())
	{
		const UInt32 b = bytes[p];
		if (b != BACKSLASH)
		{
			stage.Put(b);
			++p;
			continue;
		}
		if (p + 1 == count)
		{
			if (!final)
				return cut(p, nullptr);
			stage.Put(BACKSLASH);
			++p;
			continue;
		}
		const UInt32 letter = bytes[p + 1];
		if (letter != 'u' && letter != 'U')
		{
			stage.Put(BACKSLASH);
			++p;
			continue;
		}
		const Int digitCount = letter == 'u' ? 4 : 8;
		// The length test comes before the digit test.
		if (p + 1 + digitCount >= count)
			return cut(p, digitCount == 4 ? "4 byte hex value expected but stream too short" : "8 byte hex value expected but stream too short");
		const Int value = DigitsValue(bytes + p + 2, digitCount);
		if (value < 0)
			return {IllegalState("not a hex value"), 0};
		if (value > 0x7FFFFFFF)
			return {GetParseError(PARSEFAILURE::RANGE), 0};
		stage.Put(UInt32(value));
		p += 2 + digitCount;
	}
	return codec::Finish(stage, count, final, done);
}

const ConversionAlgorithm ENCODER{&codec::Counterpart<DECODER_ID>, &codec::CodePointType, &codec::ByteType, &Encode};
const ConversionAlgorithm DECODER{&codec::Counterpart<ENCODER_ID>, &codec::ByteType, &codec::CodePointType, &Decode};

codec::StringCodecPair pair{};

// 0 to 255 encoded and decoded again.
ErrorMarker AddTests(ConversionTestList& list)
{
	return codec::AddRangeCase<UInt32>(*TARVO_SOURCE_LOCATION, list, ENCODER_ID, DECODER_ID, 0, 255);
}

const bool registered = [] {
	codec::DefineStringCodecPair(pair, {DOMAIN, "StringEncoderBit7HexImpl", "StringDecoderBit7HexImpl", ENCODER_ID, DECODER_ID, "string.bit7hex"},
		ENCODER, DECODER, &AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
