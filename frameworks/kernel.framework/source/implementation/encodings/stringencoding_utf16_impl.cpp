// The UTF-16 codec: "string.utf16.enc" turns code points (UInt32) into units
// (Utf16Char, machine order), surrogates and values above U+10FFFF refused;
// "string.utf16.dec" pairs the units back, every malformed unit refused. A
// surrogate last in a block waits for the caller's next block.
#include <emmintrin.h>

#include <iterator>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/encodings/unicodesample.h"
#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using codec::Stage;

constexpr char DOMAIN[] = "net.tarvo.string.encoding.utf16";
constexpr char ENCODER_ID[] = "string.utf16.enc";
constexpr char DECODER_ID[] = "string.utf16.dec";

const DataType* UnitType(void*)
{
	return GetBuiltinDataType(BUILTIN_UTF16CHAR_INDEX);
}

ErrorMarker Refuse(const char* message)
{
	return xstring::CreateMessageError(illegalArgumentErrorClass, TARVO_SOURCE_LOCATION, message);
}

ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* codePoints = static_cast<const UInt32*>(source);
	Stage<UInt16> stage(destination);
	for (Int i = 0; i < count && stage.Stored(); ++i)
	{
		const UInt32 c = codePoints[i];
		if (c > 0x10FFFF || codec::IsSurrogate(c))
			return {Refuse("Illegal 32-Bit encoding"), 0};
		if (c <= 0xFFFF)
			stage.Put(UInt16(c));
		else
		{
			stage.Put(UInt16(0xD800 + ((c - 0x10000) >> 10)));
			stage.Put(UInt16(0xDC00 | (c & 0x3FF)));
		}
	}
	return codec::Finish(stage, count, final, done);
}

// Eight units widened to code points at out; the result counts those
// before the first surrogate, which are all that stand.
Int DecodePlainUnits(const UInt16* units, UInt32* out)
{
	const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
	const __m128i zero = _mm_setzero_si128();
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(block, zero));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(block, zero));
	const __m128i surrogates = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(short(0xF800))), _mm_set1_epi16(short(0xD800)));
	const UInt32 mask = UInt32(_mm_movemask_epi8(surrogates));
	return mask == 0 ? 8 : __builtin_ctz(mask) / 2;
}

ConvertResult Decode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	const auto* units = static_cast<const UInt16*>(source);
	Stage<UInt32> stage(destination);
	Int i = 0;
	while (i < count && stage.Stored())
	{
		// Decoded straight into the stage, as far as its room goes.
		UInt32* out = stage.Next();
		const Int room = stage.Room();
		Int j = 0;
		while (i < count && j < room)
		{
			if (i + 8 <= count && j + 8 <= room)
			{
				const Int plain = DecodePlainUnits(units + i, out + j);
				i += plain;
				j += plain;
				if (plain == 8)
					continue;
			}
			const UInt32 u = units[i];
			if (!codec::IsSurrogate(u))
			{
				out[j++] = u;
				++i;
				continue;
			}
			if (i + 1 == count)
			{
				if (final)
					return {Refuse("Illegal UTF-16 encoding"), 0};
				stage.Commit(j);
				return codec::HoldBack(stage, i);
			}
			const UInt32 v = units[i + 1];
			if ((u & 0xFC00) != 0xD800 || (v & 0xFC00) != 0xDC00)
				return {Refuse("Illegal UTF-16 encoding"), 0};
			out[j++] = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
			i += 2;
		}
		stage.Commit(j);
	}
	return codec::Finish(stage, count, final, done);
}

const ConversionAlgorithm ENCODER{&codec::Counterpart<DECODER_ID>, &codec::CodePointType, &UnitType, &Encode};
const ConversionAlgorithm DECODER{&codec::Counterpart<ENCODER_ID>, &UnitType, &codec::CodePointType, &Decode};

codec::StringCodecPair pair{};

// The fixed code points; then runs over every plane's start and the sample's
// code points. Nothing is kept when the sample cannot be read.
ErrorMarker AddTests(ConversionTestList& list)
{
	static constexpr UInt32 FIXED[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x2008A, 0x10437, 0x12000, 0x1D49E, 0x7EDF};
	ConversionTestList cases;
	if (ErrorMarker error = codec::AddChainCase(*TARVO_SOURCE_LOCATION, cases, ENCODER_ID, DECODER_ID, FIXED, Int(std::size(FIXED))))
		return error;
	BaseArray<UInt32> source;
	Bool stored = true;
	const auto add = [&](UInt32 first, UInt32 last, UInt32 step) {
		for (UInt32 c = first; c <= last && stored; c += step)
			stored = codec::IsSurrogate(c) || source.Append(c) != nullptr;
	};
	add(0, 254, 1);
	add(256, 0xFFFE, 23);
	for (UInt32 plane : {0x10000u, 0x20000u, 0x30000u, 0xF0000u})
		add(plane, plane + 0xFF, 1);
	if (!stored)
		return codec::OutOfMemory();
	if (ErrorMarker error = codec::AppendUnicodeSample(source))
		return error;
	if (ErrorMarker error = codec::AddChainCase(*TARVO_SOURCE_LOCATION, cases, ENCODER_ID, DECODER_ID, source.GetFirst(), source.GetCount()))
		return error;
	for (DataDictionaryReference& made : cases)
		if (!list.Append(std::move(made)))
			return codec::OutOfMemory();
	return nullptr;
}

const bool registered = [] {
	codec::DefineStringCodecPair(pair, {DOMAIN, "StringEncoderUtf16Impl", "StringDecoderUtf16Impl", ENCODER_ID, DECODER_ID, "string.utf16"},
		ENCODER, DECODER, &AddTests, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
