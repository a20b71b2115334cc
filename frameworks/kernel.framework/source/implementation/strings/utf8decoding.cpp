// Whole UTF-8 texts decoded straight into a String, sixteen or thirty-two
// bytes at a time where they allow it, by the sequence rules of the
// registered decoding.
#include <immintrin.h>

#include <cstring>

#include "implementation/kernelmodule.h"
#include "implementation/encodings/utf8sequences.h"
#include "implementation/strings/utf8decoding.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/cpuid.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using utf8::Cursor;
using utf8::DecodeRun;
using utf8::RefuseSequence;
using utf8::SequenceLength;
using utf8::SequenceValue;
using utf8::WIDER;

// Each bit of a byte spread to a whole byte: the masks of eight bytes.
constexpr auto BYTE_MASKS = []
{
	struct
	{
		UInt of[256];
	} masks{};
	for (UInt32 bits = 0; bits < 256; ++bits)
		for (UInt32 k = 0; k < 8; ++k)
			masks.of[bits] |= UInt((bits >> k) & 1) * (UInt(0xFF) << (8 * k));
	return masks;
}();

// Sixteen bytes from BYTES_BELOW + 16 - i select the bytes below index i.
constexpr UChar BYTES_BELOW[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Sixteen bytes without the leads, written at out, by moving the bytes above
// each lead down one, from the last lead down.
void StoreWithoutLeads(__m128i decoded, UInt32 leads, UChar* out)
{
	for (UInt32 rest = leads; rest != 0;)
	{
		const Int lead = 31 - __builtin_clz(rest);
		rest ^= UInt32(1) << lead;
		const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(BYTES_BELOW + 16 - lead));
		decoded = _mm_or_si128(_mm_and_si128(below, decoded), _mm_andnot_si128(below, _mm_srli_si128(decoded, 1)));
	}
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out), decoded);
}

// Sixteen bytes of ASCII and of C2 or C3 leads, each taking the byte after
// it, decode to Latin-1 at once; false when they hold any other byte above
// 127 that no such lead takes. `carry` is 1 when the byte before the block
// is a lead that takes its first byte: a block always moves sixteen bytes
// on, so the next block's address never waits for this one's leads.
// Writes sixteen bytes at the cursor's character.
template <Bool SHUFFLE>
Bool DecodeLatin1Block(const UChar* text, UChar* out, Cursor& at, UInt32& carry)
{
	const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at.p));
	const UInt32 high = UInt32(_mm_movemask_epi8(bytes));
	if ((high | carry) == 0)
	{
		_mm_storeu_si128(reinterpret_cast<__m128i*>(out + at.j), bytes);
		at = {at.p + 16, at.j + 16};
		return true;
	}
	const UInt32 c2c3 = UInt32(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(char(0xFE))), _mm_set1_epi8(char(0xC2)))));
	// Signed, only 0x80 to 0xBF lie below 0xC0.
	const __m128i continuations = _mm_cmplt_epi8(bytes, _mm_set1_epi8(char(0xC0)));
	const UInt32 continued = UInt32(_mm_movemask_epi8(continuations));
	UInt32 leads = c2c3;
	__m128i takenMask = continuations;
	// Valid text: each lead is followed by a continuation byte, which
	// settles the leads without pairing rows of C2 and C3 bytes, and without
	// waiting for the carry.
	if (continued != (((c2c3 << 1) | carry) & 0xFFFF) || (high & ~(c2c3 | continued)) != 0)
	{
		// In a row of C2 and C3 bytes every other one, from the row's first, leads.
		const UInt32 leadable = c2c3 & ~carry;
		const UInt32 rowStarts = leadable & ~(leadable << 1);
		const UInt32 evenRows = leadable & ~(leadable + (rowStarts & 0x5555));
		leads = (evenRows & 0x5555) | (leadable & ~evenRows & 0xAAAA);
		const UInt32 taken = ((leads << 1) | carry) & 0xFFFF;
		if ((high & ~(leads | taken)) != 0)
			return false;
		takenMask = _mm_set_epi64x(static_cast<long long>(BYTE_MASKS.of[taken >> 8]), static_cast<long long>(BYTE_MASKS.of[taken & 0xFF]));
	}
	// A taken byte stands for 0x80 plus its low six bits, plus 0x40 after C3.
	const __m128i before = _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_cvtsi32_si128(carry != 0 ? text[at.p - 1] : 0));
	const __m128i afterC3 = _mm_cmpeq_epi8(before, _mm_set1_epi8(char(0xC3)));
	const __m128i values = _mm_or_si128(_mm_or_si128(_mm_and_si128(bytes, _mm_set1_epi8(0x3F)), _mm_set1_epi8(char(0x80))),
		_mm_and_si128(afterC3, _mm_set1_epi8(0x40)));
	__m128i decoded = _mm_or_si128(_mm_andnot_si128(takenMask, bytes), _mm_and_si128(takenMask, values));
	if constexpr (SHUFFLE)
		utf8::StoreKeptBytes(decoded, ~leads & 0xFFFF, out + at.j);
	else
		StoreWithoutLeads(decoded, leads, out + at.j);
	const Int j = at.j + utf8::KeptCount(~leads & 0xFFFF);
	at = {at.p + 16, j};
	carry = leads >> 15;
	return true;
}

// Blocks from the cursor while there are sixteen bytes and they allow it,
// without the byte shuffle. The cursor and the carry are copied: the decoded
// bytes' stores could alias them, and each block would wait for them to be
// read back.
void DecodeLatin1Blocks(const UChar* text, Int length, UChar* out, Cursor& at, UInt32& carry)
{
	Cursor local = at;
	UInt32 localCarry = carry;
	while (local.p + 16 <= length && DecodeLatin1Block<false>(text, out, local, localCarry))
	{
	}
	at = local;
	carry = localCarry;
}

// As DecodeLatin1PairBlocks below, for processors without AVX2: thirty-two
// bytes at a time in two halves of sixteen, checked together.
__attribute__((target("ssse3"))) void DecodeLatin1PairBlocksInHalves(const UChar* text, Int length, UChar* out, Cursor& at, UInt32& carry)
{
	const __m128i leadBits = _mm_set1_epi8(char(0xFE));
	const __m128i lead = _mm_set1_epi8(char(0xC2));
	const __m128i firstLead = _mm_set1_epi8(char(0xC0));
	const __m128i secondLead = _mm_set1_epi8(char(0xC3));
	const __m128i secondRow = _mm_set1_epi8(0x40);
	const auto mask = [](__m128i low, __m128i high) { return UInt32(_mm_movemask_epi8(low)) | (UInt32(_mm_movemask_epi8(high)) << 16); };
	Int p = at.p;
	Int j = at.j;
	UInt32 carried = carry;
	while (p + 32 <= length)
	{
		const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
		const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 16));
		const UInt32 above = mask(low, high);
		if ((above | carried) == 0)
		{
			// A run of ASCII is copied as far as it goes.
			const Int n = xstring::CopyAsciiPrefix(out + j, text + p, length - p);
			p += n;
			j += n;
			continue;
		}
		const UInt32 leads = mask(_mm_cmpeq_epi8(_mm_and_si128(low, leadBits), lead), _mm_cmpeq_epi8(_mm_and_si128(high, leadBits), lead));
		// Signed, only 0x80 to 0xBF lie below 0xC0.
		const __m128i lowContinuations = _mm_cmpgt_epi8(firstLead, low);
		const __m128i highContinuations = _mm_cmpgt_epi8(firstLead, high);
		const UInt32 continued = mask(lowContinuations, highContinuations);
		if (continued != ((leads << 1) | carried) || (above & ~(leads | continued)) != 0)
			break;
		// A continuation byte after C3 stands for itself plus 0x40.
		const auto decode = [&](__m128i bytes, __m128i continuations, const UChar* from) {
			const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from - 1));
			return _mm_add_epi8(bytes, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(before, secondLead), continuations), secondRow));
		};
		const UInt32 kept = ~leads;
		utf8::StoreKeptBytes(decode(low, lowContinuations, text + p), kept & 0xFFFF, out + j);
		j += utf8::KeptCount(kept & 0xFFFF);
		utf8::StoreKeptBytes(decode(high, highContinuations, text + p + 16), kept >> 16, out + j);
		j += utf8::KeptCount(kept >> 16);
		p += 32;
		carried = leads >> 31;
	}
	at = {p, j};
	carry = carried;
}

// Thirty-two bytes at a time while they are ASCII or valid pairs (a C2 or
// C3 lead, then a continuation byte), decoded as DecodeLatin1Block decodes
// them; other text stops it before the block that holds it. Needs the byte
// before the cursor. Writes thirty-two bytes at each block's character.
__attribute__((target("avx2"))) void DecodeLatin1PairBlocks(const UChar* text, Int length, UChar* out, Cursor& at, UInt32& carry)
{
	const __m256i leadBits = _mm256_set1_epi8(char(0xFE));
	const __m256i lead = _mm256_set1_epi8(char(0xC2));
	const __m256i firstLead = _mm256_set1_epi8(char(0xC0));
	const __m256i secondLead = _mm256_set1_epi8(char(0xC3));
	const __m256i secondRow = _mm256_set1_epi8(0x40);
	const auto& packing = utf8::PACKING;
	Int p = at.p;
	Int j = at.j;
	UInt32 carried = carry;
	while (p + 32 <= length)
	{
		const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p));
		const UInt32 high = UInt32(_mm256_movemask_epi8(bytes));
		if ((high | carried) == 0)
		{
			// A run of ASCII is copied as far as it goes.
			const Int n = xstring::CopyAsciiPrefix(out + j, text + p, length - p);
			p += n;
			j += n;
			continue;
		}
		const UInt32 leads = UInt32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, leadBits), lead)));
		// Signed, only 0x80 to 0xBF lie below 0xC0.
		const __m256i continuations = _mm256_cmpgt_epi8(firstLead, bytes);
		const UInt32 continued = UInt32(_mm256_movemask_epi8(continuations));
		if (continued != ((leads << 1) | carried) || (high & ~(leads | continued)) != 0)
			break;
		// A continuation byte after C3 stands for itself plus 0x40.
		const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p - 1));
		const __m256i afterC3 = _mm256_and_si256(_mm256_cmpeq_epi8(before, secondLead), continuations);
		const __m256i decoded = _mm256_add_epi8(bytes, _mm256_and_si256(afterC3, secondRow));
		// Each eight bytes without their leads, packed to the front and written after the eight before.
		const UInt32 kept = ~leads;
		const __m256i shuffle = _mm256_set_epi64x(static_cast<long long>(packing.shuffle[kept >> 24] + 0x0808080808080808),
			static_cast<long long>(packing.shuffle[(kept >> 16) & 0xFF]),
			static_cast<long long>(packing.shuffle[(kept >> 8) & 0xFF] + 0x0808080808080808), static_cast<long long>(packing.shuffle[kept & 0xFF]));
		const __m256i packed = _mm256_shuffle_epi8(decoded, shuffle);
		const __m128i low = _mm256_castsi256_si128(packed);
		const __m128i upper = _mm256_extracti128_si256(packed, 1);
		_mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), low);
		j += packing.count[kept & 0xFF];
		_mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_unpackhi_epi64(low, low));
		j += packing.count[(kept >> 8) & 0xFF];
		_mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), upper);
		j += packing.count[(kept >> 16) & 0xFF];
		_mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_unpackhi_epi64(upper, upper));
		j += packing.count[kept >> 24];
		p += 32;
		carried = leads >> 31;
	}
	at = {p, j};
	carry = carried;
}

// Pair blocks while the text allows them, else sixteen bytes as
// DecodeLatin1Block takes them, twice, so that other text is looked at
// once per thirty-two bytes.
template <void (*PAIR_BLOCKS)(const UChar*, Int, UChar*, Cursor&, UInt32&)>
inline void DecodeLatin1PairsAndBlocks(const UChar* text, Int length, UChar* out, Cursor& at, UInt32& carry)
{
	Cursor local = at;
	UInt32 localCarry = carry;
	while (local.p + 16 <= length)
	{
		if (local.p > 0)
			PAIR_BLOCKS(text, length, out, local, localCarry);
		if (local.p + 16 > length || !DecodeLatin1Block<true>(text, out, local, localCarry))
			break;
		if (local.p + 16 <= length && !DecodeLatin1Block<true>(text, out, local, localCarry))
			break;
	}
	at = local;
	carry = localCarry;
}

// Thirty-two bytes of pairs at a time.
__attribute__((target("avx2"), flatten)) void DecodeLatin1BlocksWide(const UChar* text, Int length, UChar* out, Cursor& at, UInt32& carry)
{
	DecodeLatin1PairsAndBlocks<&DecodeLatin1PairBlocks>(text, length, out, at, carry);
}

// Thirty-two bytes of pairs at a time, in halves of sixteen.
__attribute__((target("ssse3"), flatten)) void DecodeLatin1BlocksShuffled(const UChar* text, Int length, UChar* out, Cursor& at, UInt32& carry)
{
	DecodeLatin1PairsAndBlocks<&DecodeLatin1PairBlocksInHalves>(text, length, out, at, carry);
}

// The refused text's bytes back in s as Latin-1.
ErrorMarker RestoreBytes(String* s, const UChar* text, Int length, ErrorMarker error)
{
	s->_kind = STRINGKIND::LATIN1;
	s->_shift = 0;
	memcpy(s->_text, text, size_t(length));
	s->_byteCount = length;
	return error;
}

} // namespace

namespace xstring
{
// Latin-1 text is decoded in place of the bytes, sixteen or thirty-two at a
// time while they allow it; the first character above 255 widens what is
// decoded so far, with room for one character per byte left.
ErrorMarker DecodeUtf8Text(String* s, const UChar* text, Int length, Int start)
{
	// Decoded text never comes out ASCII.
	s->_kind = STRINGKIND::LATIN1;
	Cursor at{start, start};
	Int stop = -1;
	UInt32 carry = 0;
	// Every processor with SSE4.1 or AVX2 has the byte shuffle.
	const Bool shuffle = cpuFeatureFlags.sse41;
	const Bool wide = cpuFeatureFlags.avx2;
	while (stop < 0 && at.p < length)
	{
		if (wide)
			DecodeLatin1BlocksWide(text, length, s->_text, at, carry);
		else if (shuffle)
			DecodeLatin1BlocksShuffled(text, length, s->_text, at, carry);
		else
			DecodeLatin1Blocks(text, length, s->_text, at, carry);
		if (at.p == length && carry == 0)
			break;
		// A lead carried out of the last block is decoded with what follows it.
		at.p -= Int(carry);
		carry = 0;
		const Int end = at.p + 16 < length ? at.p + 16 : length;
		stop = DecodeRun(text, end, length, s->_text, at.j + length - at.p, at, 0xFF);
	}
	while (stop == WIDER)
	{
		const UInt32 value = SequenceValue(text + at.p, SequenceLength(text[at.p]));
		s->_byteCount = at.j << s->_shift;
		if (ErrorMarker error = ChangeKind(s, value > 0xFFFF ? STRINGKIND::UTF32 : STRINGKIND::UCS2, at.j + length - at.p))
			return RestoreBytes(s, text, length, error);
		// The room holds one character per byte left.
		const Int room = at.j + length - at.p;
		stop = s->_shift == 1 ? DecodeRun(text, length, length, reinterpret_cast<UInt16*>(s->_text), room, at, 0xFFFF)
							  : DecodeRun(text, length, length, reinterpret_cast<UInt32*>(s->_text), room, at, 0xFFFFFFFF);
	}
	if (stop >= 0)
		return RestoreBytes(s, text, length, RefuseSequence(stop));
	s->_byteCount = at.j << s->_shift;
	return nullptr;
}

} // namespace xstring

} // namespace tarvo
