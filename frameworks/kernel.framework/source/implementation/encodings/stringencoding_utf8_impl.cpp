// The UTF-8 codec: "string.utf8.enc" turns code points (UInt32) into bytes
// (UChar), surrogates and values above U+10FFFF refused; "string.utf8.dec"
// turns bytes back, leniently. Both are stateless singletons: a sequence cut
// by the block's end is left unconsumed for the caller's next block.
#include <cstring>
#include <emmintrin.h>
#include <tmmintrin.h>

#include "implementation/encodings/codecstaging.h"
#include "implementation/encodings/codectestcases.h"
#include "implementation/encodings/stringencoding_utf8.h"
#include "implementation/encodings/unicodesample.h"
#include "implementation/encodings/utf8sequences.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/cpuid.h"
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

// A value the encoding refuses: a surrogate or one above U+10FFFF.
Bool IsRefused(UInt32 c)
{
	return c > 0x10FFFF || codec::IsSurrogate(c);
}

// Writes the sequence of a value that is not refused at out, a longer one
// as one word (first byte lowest), and returns its length. Always inlined:
// a call per code point costs more than the work.
[[gnu::always_inline]] inline Int PutSequence(UInt32 c, UChar* out)
{
	if (c <= 0x7F)
	{
		out[0] = UChar(c);
		return 1;
	}
	UInt32 word;
	Int length;
	if (c <= 0x7FF)
	{
		word = 0x80C0 | (c >> 6) | ((c << 8) & 0x3F00);
		length = 2;
	}
	else if (c <= 0xFFFF)
	{
		word = 0x8080E0 | (c >> 12) | ((c << 2) & 0x3F00) | ((c << 16) & 0x3F0000);
		length = 3;
	}
	else
	{
		word = 0x808080F0 | (c >> 18) | ((c >> 4) & 0x3F00) | ((c << 10) & 0x3F0000) | ((c << 24) & 0x3F000000);
		length = 4;
	}
	memcpy(out, &word, sizeof(word));
	return length;
}

// A value below 0x800 as its one or two bytes at out, without a branch:
// in text that mixes the two lengths the next one is not predictable.
Int PutShortSequence(UInt32 c, UChar* out)
{
	const Bool two = c > 0x7F;
	const UInt16 word = UInt16(two ? 0x80C0 | (c >> 6) | ((c << 8) & 0x3F00) : c);
	memcpy(out, &word, sizeof(word));
	return 1 + Int(two);
}

// Eight values below 0x800 in 16-bit lanes as their one or two bytes at
// out, packed by a byte shuffle; their number. Writes sixteen bytes.
__attribute__((target("ssse3"))) Int PutShortHalf(__m128i values, UChar* out)
{
	const __m128i ascii = _mm_cmplt_epi16(values, _mm_set1_epi16(0x80));
	// The lead in the low byte, the continuation in the high one.
	const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(values, 6), _mm_set1_epi16(static_cast<short>(0x80C0))),
		_mm_and_si128(_mm_slli_epi16(values, 8), _mm_set1_epi16(0x3F00)));
	const __m128i words = _mm_or_si128(_mm_and_si128(ascii, values), _mm_andnot_si128(ascii, two));
	// Every low byte, and the high byte of every two-byte lane.
	const UInt32 kept = 0x5555 | (~UInt32(_mm_movemask_epi8(ascii)) & 0xAAAA);
	utf8::StoreKeptBytes(words, kept, out);
	return utf8::KeptCount(kept);
}

__m128i Load(const void* from)
{
	return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

// Eight values from `from` in 16-bit lanes, meaningful when they are below 0x10000.
__m128i EightLanes(const UChar* from)
{
	return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)), _mm_setzero_si128());
}

__m128i EightLanes(const UInt16* from)
{
	return Load(from);
}

__m128i EightLanes(const UInt32* from)
{
	return _mm_packs_epi32(Load(from), Load(from + 4));
}

// Sixteen values below 0x800 as their bytes at out; their number.
template <typename T>
__attribute__((target("ssse3"))) Int PutShortBlockShuffled(const T* from, UChar* out)
{
	const Int first = PutShortHalf(EightLanes(from), out);
	return first + PutShortHalf(EightLanes(from + 8), out + first);
}

// Four values of any length, not refused, in 32-bit lanes as their
// sequences at out, packed by a byte shuffle; their number. Writes sixteen
// bytes. Without a branch: text that mixes lengths mispredicts them.
__attribute__((target("ssse3"))) Int PutLongQuarter(__m128i c, UChar* out)
{
	const auto bits = [](UInt32 v) { return _mm_set1_epi32(static_cast<int>(v)); };
	const auto field = [&](__m128i v, UInt32 mask) { return _mm_and_si128(v, bits(mask)); };
	const auto select = [](__m128i mask, __m128i no, __m128i yes) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); };
	const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 6), bits(0x80C0)), field(_mm_slli_epi32(c, 8), 0x3F00));
	const __m128i three = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 12), bits(0x8080E0)),
		_mm_or_si128(field(_mm_slli_epi32(c, 2), 0x3F00), field(_mm_slli_epi32(c, 16), 0x3F0000)));
	const __m128i four = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 18), bits(0x808080F0)), field(_mm_srli_epi32(c, 4), 0x3F00)),
		_mm_or_si128(field(_mm_slli_epi32(c, 10), 0x3F0000), field(_mm_slli_epi32(c, 24), 0x3F000000)));
	const __m128i pastOne = _mm_cmpgt_epi32(c, bits(0x7F));
	const __m128i pastTwo = _mm_cmpgt_epi32(c, bits(0x7FF));
	const __m128i pastThree = _mm_cmpgt_epi32(c, bits(0xFFFF));
	const __m128i words = select(pastOne, c, select(pastTwo, two, select(pastThree, three, four)));
	// The lead byte of every lane, and each further byte its value needs.
	const __m128i needed = _mm_or_si128(_mm_or_si128(bits(0xFF), field(pastOne, 0xFF00)), _mm_or_si128(field(pastTwo, 0xFF0000), field(pastThree, 0xFF000000)));
	const UInt32 kept = UInt32(_mm_movemask_epi8(needed));
	utf8::StoreKeptBytes(words, kept, out);
	return utf8::KeptCount(kept);
}

// Sixteen values of any length, none refused, as their bytes at out; their number.
__attribute__((target("ssse3"))) Int PutLongBlockShuffled(const UInt32* from, UChar* out)
{
	Int n = 0;
	for (Int k = 0; k < 16; k += 4)
		n += PutLongQuarter(Load(from + k), out + n);
	return n;
}

__attribute__((target("ssse3"))) Int PutLongBlockShuffled(const UInt16* from, UChar* out)
{
	Int n = 0;
	for (Int k = 0; k < 16; k += 8)
	{
		const __m128i eight = Load(from + k);
		n += PutLongQuarter(_mm_unpacklo_epi16(eight, _mm_setzero_si128()), out + n);
		n += PutLongQuarter(_mm_unpackhi_epi16(eight, _mm_setzero_si128()), out + n);
	}
	return n;
}

// What sixteen values hold, as bits: any above 127, any above 0x7FF, any refused.
constexpr UInt32 WIDE_VALUES = 1;
constexpr UInt32 LONG_VALUES = 2;
constexpr UInt32 REFUSED_VALUES = 4;

// The bits of the sixteen values at `from`, and their bytes in `ascii`
// (meaningful when none is wide).
UInt32 ClassifyBlock(const UInt32* from, __m128i& ascii)
{
	const __m128i a = Load(from);
	const __m128i b = Load(from + 4);
	const __m128i c = Load(from + 8);
	const __m128i d = Load(from + 12);
	ascii = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
	const __m128i zero = _mm_setzero_si128();
	const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
	// ASCII blocks, the most common, are told apart first.
	if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, _mm_set1_epi32(~0x7F)), zero)) == 0xFFFF)
		return 0;
	const Bool longer = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, _mm_set1_epi32(~0x7FF)), zero)) != 0xFFFF;
	// Above U+10FFFF the top sixteen bits exceed 0x10; surrogates' top 21 bits are 0x1B.
	const auto refused = [](__m128i v) {
		return _mm_or_si128(_mm_cmpgt_epi32(_mm_srli_epi32(v, 16), _mm_set1_epi32(0x10)), _mm_cmpeq_epi32(_mm_srli_epi32(v, 11), _mm_set1_epi32(0x1B)));
	};
	const __m128i any = _mm_or_si128(_mm_or_si128(refused(a), refused(b)), _mm_or_si128(refused(c), refused(d)));
	return WIDE_VALUES | (longer ? LONG_VALUES : 0) | (_mm_movemask_epi8(any) != 0 ? REFUSED_VALUES : 0);
}

// Sixteen 16-bit values: only surrogates are refused.
UInt32 ClassifyBlock(const UInt16* from, __m128i& ascii)
{
	const __m128i a = Load(from);
	const __m128i b = Load(from + 8);
	ascii = _mm_packus_epi16(a, b);
	const __m128i zero = _mm_setzero_si128();
	const __m128i all = _mm_or_si128(a, b);
	if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(all, _mm_set1_epi16(~0x7F)), zero)) == 0xFFFF)
		return 0;
	const Bool longer = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(all, _mm_set1_epi16(~0x7FF)), zero)) != 0xFFFF;
	// A surrogate's top five bits are 0x1B.
	const __m128i surrogate = _mm_set1_epi16(0x1B);
	const __m128i any = _mm_or_si128(_mm_cmpeq_epi16(_mm_srli_epi16(a, 11), surrogate), _mm_cmpeq_epi16(_mm_srli_epi16(b, 11), surrogate));
	return WIDE_VALUES | (longer ? LONG_VALUES : 0) | (_mm_movemask_epi8(any) != 0 ? REFUSED_VALUES : 0);
}

// Sixteen 8-bit values: none is refused or longer than two bytes.
UInt32 ClassifyBlock(const UChar* from, __m128i& ascii)
{
	ascii = Load(from);
	return _mm_movemask_epi8(ascii) == 0 ? 0 : WIDE_VALUES;
}

// Sixteen values of any length as their bytes at out; their number. Out of
// line, the loop keeps one alignment whatever the code around its caller:
// inlined, its speed moved by a fifth with the layout.
template <typename T>
[[gnu::noinline]] Int PutLongBlock(const T* from, UChar* out)
{
	Int n = 0;
	for (Int k = 0; k < 16; ++k)
		n += PutSequence(from[k], out + n);
	return n;
}

// The sequences of sixteen values written from out + n on, n moved past
// them; false, with nothing written, when one of them is refused.
template <typename T>
Bool PutBlock(const T* from, UChar* out, Int& n, Bool shuffle)
{
	__m128i ascii;
	const UInt32 kind = ClassifyBlock(from, ascii);
	if (kind == 0)
	{
		_mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), ascii);
		n += 16;
		return true;
	}
	if ((kind & REFUSED_VALUES) != 0)
		return false;
	if ((kind & LONG_VALUES) == 0 && shuffle)
		n += PutShortBlockShuffled(from, out + n);
	else if ((kind & LONG_VALUES) == 0)
		for (Int k = 0; k < 16; ++k)
			n += PutShortSequence(from[k], out + n);
	else if constexpr (sizeof(T) > 1)
		n += shuffle ? PutLongBlockShuffled(from, out + n) : PutLongBlock(from, out + n);
	return true;
}

// Appends the sequences of `count` code points to the destination in pieces
// of exactly STAGE_SIZE bytes (a sequence may be split between two), then
// the rest. A refused value ends it; the pieces before it stay appended,
// the bytes staged since are dropped. The code points may come in 8, 16 or
// 32 bits: the output is the same.
template <typename T>
ErrorMarker EncodeValues(const T* values, Int count, const ArrayAdapter& destination)
{
	// A whole piece, what sixteen values may add to it, and a word's slack.
	UChar staged[utf8::STAGE_SIZE + 16 * 4 + 4];
	Int n = 0;
	// Every processor with SSE4.1 has the byte shuffle.
	const Bool shuffle = cpuFeatureFlags.sse41;
	for (Int i = 0; i < count;)
	{
		while (n < utf8::STAGE_SIZE && i < count)
		{
			if (count - i >= 16 && PutBlock(values + i, staged, n, shuffle))
			{
				i += 16;
				continue;
			}
			// Fewer than sixteen left, or a refused value among them: one at a time.
			if (IsRefused(values[i]))
				return RefuseCodePoint(values[i], i);
			n += PutSequence(values[i], staged + n);
			++i;
		}
		if (n >= utf8::STAGE_SIZE)
		{
			if (!utf8::Flush(destination, staged, utf8::STAGE_SIZE))
				return codec::OutOfMemory();
			n -= utf8::STAGE_SIZE;
			memmove(staged, staged + utf8::STAGE_SIZE, size_t(n));
		}
	}
	return utf8::Flush(destination, staged, n) ? nullptr : codec::OutOfMemory();
}

ConvertResult Encode(void*, const void* source, Int count, const ArrayAdapter& destination, Int /*sizeHint*/, Bool final, Bool& done)
{
	if (ErrorMarker error = EncodeValues(static_cast<const UInt32*>(source), count, destination))
		return {error, 0};
	if (final)
		done = true;
	return {nullptr, count};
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

Bool IsUtf8EncoderObject(const StreamConversion* conversion)
{
	const ClassImpl* cls = pair._encoder._class._class;
	return cls && GetConversionClass(conversion) == &cls->_mtable;
}

ErrorMarker EncodeUtf8(const UChar* characters, Int count, const ArrayAdapter& destination)
{
	return EncodeValues(characters, count, destination);
}

ErrorMarker EncodeUtf8(const UInt16* characters, Int count, const ArrayAdapter& destination)
{
	return EncodeValues(characters, count, destination);
}

} // namespace tarvo
