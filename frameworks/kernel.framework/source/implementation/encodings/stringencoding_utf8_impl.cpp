// The UTF-8 codec: "string.utf8.enc" turns code points (UInt32) into bytes
// (UChar), surrogates and values above U+10FFFF refused; "string.utf8.dec"
// turns bytes back, leniently. Both are stateless singletons: a sequence cut
// by the block's end is left unconsumed for the caller's next block.
#include <algorithm>
#include <cstring>
#include <emmintrin.h>

#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/encodings/stringencoding_utf8.h"
#include "implementation/encodings/unicodesample.h"
#include "implementation/encodings/utf8sequences.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace utf8
{

ErrorMarker RefuseSequence(Int length)
{
	static constexpr const char* TOO_SHORT[] = {"", "", "2 byte value expected but stream too short", "3 byte value expected but stream too short",
		"4 byte value expected but stream too short"};
	if (length == 0)
		return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "unknown UTF8 code");
	return xstring::CreateMessageError(illegalStateErrorClass, TARVO_SOURCE_LOCATION, TOO_SHORT[length]);
}

} // namespace utf8

namespace
{

using codec::Stage;

constexpr char DOMAIN[] = "net.tarvo.string.encoding.utf8";
constexpr char ENCODER_ID[] = "string.utf8.enc";
constexpr char DECODER_ID[] = "string.utf8.dec";

ErrorMarker RefuseCodePoint(UInt32 c, Int index)
{
	return codec::RefuseAt(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, "Forbidden UTF-8 code %u at index [%lld]", c, index);
}

// Sixteen code points as bytes at out when all of them are ASCII.
Bool EncodeAsciiBlock(const UInt32* codePoints, UChar* out)
{
	const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codePoints));
	const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codePoints + 4));
	const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codePoints + 8));
	const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codePoints + 12));
	const __m128i high = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), _mm_set1_epi32(~0x7F));
	if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF)
		return false;
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
	return true;
}

// The ASCII code points from index on, as far as the stage's room goes,
// written straight into it; their number.
Int EncodeAsciiRun(const UInt32* codePoints, Int index, Int count, Stage<UChar>& stage)
{
	UChar* out = stage.Next();
	const Int limit = std::min(count - index, stage.Room());
	const UInt32* from = codePoints + index;
	Int n = 0;
	while (n + 16 <= limit && EncodeAsciiBlock(from + n, out + n))
		n += 16;
	while (n < limit && from[n] <= 0x7F)
	{
		out[n] = UChar(from[n]);
		++n;
	}
	stage.Commit(n);
	return n;
}

ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* codePoints = static_cast<const UInt32*>(source);
	Stage<UChar> stage(destination);
	for (Int i = 0; i < count && stage.Stored(); ++i)
	{
		const UInt32 c = codePoints[i];
		if (c <= 0x7F)
			i += EncodeAsciiRun(codePoints, i, count, stage) - 1;
		else if (c <= 0x7FF)
		{
			stage.Put(UChar(0xC0 | (c >> 6)));
			stage.Put(UChar(0x80 | (c & 0x3F)));
		}
		else if (c > 0x10FFFF || codec::IsSurrogate(c))
			return {RefuseCodePoint(c, i), 0};
		else if (c <= 0xFFFF)
		{
			stage.Put(UChar(0xE0 | (c >> 12)));
			stage.Put(UChar(0x80 | ((c >> 6) & 0x3F)));
			stage.Put(UChar(0x80 | (c & 0x3F)));
		}
		else
		{
			stage.Put(UChar(0xF0 | (c >> 18)));
			stage.Put(UChar(0x80 | ((c >> 12) & 0x3F)));
			stage.Put(UChar(0x80 | ((c >> 6) & 0x3F)));
			stage.Put(UChar(0x80 | (c & 0x3F)));
		}
	}
	return codec::Finish(stage, count, final, done);
}

ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* bytes = static_cast<const UChar*>(source);
	Stage<UInt32> stage(destination);
	utf8::Cursor at{0, 0};
	while (at.p < count && stage.Stored())
	{
		// Decoded straight into the stage, as far as its room goes.
		at.j = 0;
		const Int stop = utf8::DecodeRun(bytes, count, count, stage.Next(), stage.Room(), at, 0xFFFFFFFF);
		stage.Commit(at.j);
		if (stop < 0)
			continue;
		if (stop == 0 || final)
			return {utf8::RefuseSequence(stop), 0};
		return codec::HoldBack(stage, at.p);
	}
	return codec::Finish(stage, count, final, done);
}

const ConversionAlgorithm ENCODER{&codec::Counterpart<DECODER_ID>, &codec::CodePointType, &codec::ByteType, &Encode};
const ConversionAlgorithm DECODER{&codec::Counterpart<ENCODER_ID>, &codec::ByteType, &codec::CodePointType, &Decode};

codec::StringCodecPair pair{};

// The sample's code points, then 0, 128, 256 ... below U+10FFFF without the surrogates.
ErrorMarker AddTests(ConversionTestList& list)
{
	BaseArray<UInt32> source;
	if (ErrorMarker error = codec::AppendUnicodeSample(source))
		return error;
	for (UInt32 c = 0; c < 0x10FFFF; c += 128)
		if (!codec::IsSurrogate(c) && !source.Append(c))
			return codec::OutOfMemory();
	return codec::AddChainCase(*TARVO_SOURCE_LOCATION, list, ENCODER_ID, DECODER_ID, source.GetFirst(), source.GetCount());
}

const bool registered = [] {
	codec::DefineStringCodecPair(pair, {DOMAIN, "StringEncoderUtf8Impl", "StringDecoderUtf8Impl", ENCODER_ID, DECODER_ID, "string.utf8"},
		ENCODER, DECODER, &AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

const ConversionAlgorithm& GetUtf8EncoderAlgorithm()
{
	return ENCODER;
}

const ConversionAlgorithm& GetUtf8DecoderAlgorithm()
{
	return DECODER;
}

} // namespace tarvo
