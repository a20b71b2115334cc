// The UTF-8 byte sequences as the registered codec reads and writes them,
// shared with the String layer's whole-text decoding so that both give one
// answer: lead bytes, sequence values, refusals and the staged appends.
#pragma once

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "tarvo/arrayadapter.h"
#include "tarvo/streamconversion.h"

namespace tarvo::utf8
{

// Output is staged in pieces of this many elements per call.
inline constexpr Int STAGE_SIZE = 1024;

// The length of the sequence a lead byte starts, 0 for a byte none starts
// with. Branches rather than a table: a predicted length keeps the next
// lead's address off the chain of loads.
inline Int SequenceLength(UInt32 lead)
{
	if (lead < 0x80)
		return 1;
	if ((lead & 0xE0) == 0xC0)
		return 2;
	if ((lead & 0xF0) == 0xE0)
		return 3;
	return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

inline constexpr UInt32 LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

// The code point of a whole sequence; continuation bytes are taken by their low six bits.
inline UInt32 SequenceValue(const UChar* bytes, Int length)
{
	UInt32 value = bytes[0] & LEAD_MASK[length];
	for (Int i = 1; i < length; ++i)
		value = (value << 6) | (bytes[i] & 0x3F);
	return value;
}

// The same from four readable bytes at once, without a branch on the length.
inline UInt32 SequenceValueOfWord(const UChar* bytes, Int length)
{
	UInt32 w;
	std::memcpy(&w, bytes, sizeof(w));
	const UInt32 all = ((w & LEAD_MASK[length]) << 18) | ((w & 0x3F00) << 4) | ((w >> 10) & 0xFC0) | ((w >> 24) & 0x3F);
	return all >> (6 * (4 - length));
}

// Where a decoding stands: the next byte and the next element.
struct Cursor
{
	Int p;
	Int j;
};

// A stop of DecodeRun at a value wider than its output.
inline constexpr Int WIDER = 5;

// For each set of kept bytes among eight, the byte shuffle that packs them
// to the front (0x80 clears a byte), and how many they are: the baseline
// instruction set has no population count.
inline constexpr auto PACKING = []
{
	struct
	{
		UInt shuffle[256];
		UChar count[256];
	} packing{};
	for (UInt32 kept = 0; kept < 256; ++kept)
	{
		UInt32 to = 0;
		for (UInt32 k = 0; k < 8; ++k)
			if ((kept >> k) & 1)
				packing.shuffle[kept] |= UInt(k) << (8 * to++);
		packing.count[kept] = UChar(to);
		for (; to < 8; ++to)
			packing.shuffle[kept] |= UInt(0x80) << (8 * to);
	}
	return packing;
}();

// The bytes of `kept` (a bit per byte) among sixteen, packed to the front at
// out, by one byte shuffle per eight bytes on processors that have it: each
// half is packed, and the upper one written after what the lower kept.
// Writes sixteen bytes.
__attribute__((target("ssse3"))) inline void StoreKeptBytes(__m128i bytes, UInt32 kept, UChar* out)
{
	const __m128i shuffle = _mm_set_epi64x(static_cast<long long>(PACKING.shuffle[kept >> 8] + 0x0808080808080808),
		static_cast<long long>(PACKING.shuffle[kept & 0xFF]));
	const __m128i packed = _mm_shuffle_epi8(bytes, shuffle);
	_mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
	_mm_storel_epi64(reinterpret_cast<__m128i*>(out + PACKING.count[kept & 0xFF]), _mm_unpackhi_epi64(packed, packed));
}

// How many of sixteen bytes `kept` keeps.
inline Int KeptCount(UInt32 kept)
{
	return PACKING.count[kept & 0xFF] + PACKING.count[kept >> 8];
}

// Sixteen ASCII bytes as sixteen elements.
template <typename T>
void StoreAscii(__m128i bytes, T* out)
{
	const __m128i zero = _mm_setzero_si128();
	if constexpr (sizeof(T) == 1)
		_mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
	else
	{
		const __m128i low = _mm_unpacklo_epi8(bytes, zero);
		const __m128i high = _mm_unpackhi_epi8(bytes, zero);
		if constexpr (sizeof(T) == 2)
		{
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), high);
		}
		else
		{
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, zero));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, zero));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(high, zero));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(high, zero));
		}
	}
}

// Decodes sequences from the cursor into out until byte `end` or element
// `room`: -1 when it got to either, WIDER at a value above `widest` (left
// undecoded), else the length of the sequence no lead starts (0) or that
// the text's end (`length`) cuts. ASCII goes sixteen bytes at a time while
// sixteen bytes and elements fit, so it may pass `end`, never `length`.
template <typename T>
Int DecodeRun(const UChar* bytes, Int end, Int length, T* out, Int room, Cursor& at, UInt32 widest)
{
	Int p = at.p;
	Int j = at.j;
	Int stop = -1;
	while (p < end && j < room)
	{
		const UInt32 lead = bytes[p];
		if (lead < 0x80)
		{
			if (p + 16 <= length && j + 16 <= room)
			{
				const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
				const UInt32 high = UInt32(_mm_movemask_epi8(block));
				StoreAscii(block, out + j);
				// The bytes from the first high one on are written again.
				const Int n = high == 0 ? 16 : __builtin_ctz(high);
				p += n;
				j += n;
				continue;
			}
			out[j++] = T(lead);
			++p;
			continue;
		}
		const Int sequence = SequenceLength(lead);
		if (sequence == 0 || p + sequence > length)
		{
			stop = sequence;
			break;
		}
		const UInt32 value = p + 4 <= length ? SequenceValueOfWord(bytes + p, sequence) : SequenceValue(bytes + p, sequence);
		if (value > widest)
		{
			stop = WIDER;
			break;
		}
		out[j++] = T(value);
		p += sequence;
	}
	at = {p, j};
	return stop;
}

// The refusal of a lead byte no sequence starts with (length 0), "unknown
// UTF8 code", or of a sequence of that length cut by the end of the input.
[[nodiscard]] ErrorMarker RefuseSequence(Int length);

// True when the staged elements (if any) were appended.
template <typename T>
Bool Flush(const ArrayAdapter& destination, const T* staged, Int count)
{
	return count == 0 || destination._table->InsertBlock(&destination, destination._table->GetCount(&destination), {staged, count});
}

} // namespace tarvo::utf8
