#include "implementation/strings/stringconversion_impl/numberparse.h"

#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <emmintrin.h>
#include <locale.h>

#include "implementation/strings/stringconversion_impl/decimaltofloat.h"

namespace tarvo
{

namespace
{

constexpr UInt SIGNED_LIMIT = UInt(1) << 63;
constexpr Int FLOAT_TEXT_INLINE = 512;

UInt DigitValue(Utf32Char c)
{
	if (c - '0' < 10)
		return c - '0';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'Z')
		return c - 'A' + 10;
	return 99;
}

// For each base, how many digits always fit in 64 bits.
constexpr auto SAFE_DIGITS = []
{
	struct
	{
		Int of[37];
		constexpr Int operator[](UInt base) const { return of[base]; }
	} counts{};
	for (UInt base = 2; base <= 36; ++base)
		for (UInt largest = 0; largest <= (~UInt(0) - (base - 1)) / base; largest = largest * base + base - 1)
			++counts.of[base];
	return counts;
}();

// Lanes 8 - n to 7 of eight 16-bit lanes: the mask of the last n.
constexpr Int16 LANES_FROM[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr UInt POWERS_OF_TEN[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The value of the last `count` (1 to 8) of eight decimal digits, or more
// than 99999999 when one of them is none; the lanes before them are not
// looked at. They are taken together, so no product waits on the one before.
[[gnu::always_inline]] inline UInt LastDigits(const Utf32Char* chars, Int count)
{
	const __m128i zeros = _mm_set1_epi32('0');
	const __m128i first = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)), zeros);
	const __m128i second = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + 4)), zeros);
	// Saturated to 16 bits, characters below '0' and far above it stay
	// outside 0 to 9; the lanes left out are zero digits.
	const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LANES_FROM + count));
	const __m128i digits = _mm_and_si128(_mm_packs_epi32(first, second), keep);
	const __m128i valid = _mm_and_si128(_mm_cmplt_epi16(digits, _mm_set1_epi16(10)), _mm_cmpgt_epi16(digits, _mm_set1_epi16(-1)));
	if (_mm_movemask_epi8(valid) != 0xffff)
		return ~UInt(0);
	const __m128i pairs = _mm_madd_epi16(digits, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
	const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
	const UInt32 high = UInt32(_mm_cvtsi128_si32(quads));
	const UInt32 low = UInt32(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
	return UInt(high) * 10000 + low;
}

// Appends the digits from i up to `end` or the first non-digit to value; the index after them.
template <typename BASE>
[[gnu::always_inline]] inline Int ReadDigits(const Utf32Char* chars, Int i, Int end, BASE base, UInt& value)
{
	UInt read = value;
	if constexpr (std::is_same_v<BASE, std::integral_constant<UInt, 10>>)
	{
		for (UInt eight; end - i > 8 && (eight = LastDigits(chars + i, 8)) < 100000000; i += 8)
			read = read * 100000000 + eight;
		// Up to eight left: the eight characters that end there, with the
		// ones before i left out, when the block has them. Eight take this
		// way too, so texts of 15 and 16 digits take the same branches.
		const Int rest = end - i;
		if (rest > 0 && rest <= 8 && end >= 8)
			if (const UInt last = LastDigits(chars + end - 8, rest); last < POWERS_OF_TEN[rest])
			{
				value = read * POWERS_OF_TEN[rest] + last;
				return end;
			}
	}
	for (; i < end; ++i)
	{
		const UInt d = DigitValue(chars[i]);
		if (d >= base)
			break;
		read = read * base + d;
	}
	value = read;
	return i;
}

IntParse Failed(PARSEFAILURE failure)
{
	return {failure, 0, 0};
}

locale_t GetCLocale()
{
	static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
	return cLocale;
}

constexpr Int SIGNIFICANT_DIGITS = 19;
// Exponent digits beyond this magnitude cannot change the result.
constexpr Int EXPONENT_LIMIT = 100000;

Bool IsDecimalDigit(Utf32Char c)
{
	return c - '0' < 10;
}

// The decimal number at the start of the block, as the C library reads it: a
// sign, digits with an optional point (or comma), at least one digit, then an
// exponent that counts only with digits. Its first 19 significant digits make
// w, the value is w x 10^q, and `inexact` tells that a dropped digit was not
// zero.
struct DecimalText
{
	UInt w = 0;
	Int q = 0;
	Bool negative = false;
	Bool inexact = false;
	Int used = 0;
};

// w and q from the first 19 significant digits of a longer mantissa: leading
// zeros do not count, and a dropped integer digit raises q.
void KeepSignificantDigits(const Utf32Char* chars, Int integerStart, Int integerEnd, Int fractionStart, Int fractionEnd, DecimalText& text)
{
	text.w = 0;
	Int significant = 0;
	auto take = [&](Int from, Int to, Bool fraction) {
		for (Int i = from; i < to; ++i)
		{
			const UInt d = chars[i] - '0';
			if (significant < SIGNIFICANT_DIGITS)
			{
				text.w = text.w * 10 + d;
				significant += text.w != 0;
				text.q -= fraction;
			}
			else
			{
				text.q += !fraction;
				text.inexact |= d != 0;
			}
		}
	};
	take(integerStart, integerEnd, false);
	take(fractionStart, fractionEnd, true);
}

// False for every text that is not such a number (blanks, hexadecimal,
// infinity and NaN among them): those are the C library's.
Bool ScanDecimal(const Utf32Char* chars, Int count, DecimalText& text)
{
	const std::integral_constant<UInt, 10> ten;
	Int i = 0;
	text.negative = chars[0] == '-';
	i += text.negative | (chars[0] == '+');
	if (i + 1 < count && chars[i] == '0' && (chars[i + 1] == 'x' || chars[i + 1] == 'X'))
		return false;
	// Beyond 19 digits w wraps; such mantissas are read again below.
	const Int integerStart = i;
	i = ReadDigits(chars, i, count, ten, text.w);
	const Int integerEnd = i;
	Int fractionStart = i;
	if (i < count && (chars[i] == '.' || chars[i] == ','))
	{
		fractionStart = i + 1;
		i = ReadDigits(chars, fractionStart, count, ten, text.w);
	}
	const Int fractionEnd = i;
	const Int digitCount = integerEnd - integerStart + fractionEnd - fractionStart;
	if (digitCount == 0)
		return false;
	if (i < count && (chars[i] == 'e' || chars[i] == 'E'))
	{
		Int j = i + 1;
		const Bool negativeExponent = j < count && chars[j] == '-';
		if (j < count && (chars[j] == '-' || chars[j] == '+'))
			++j;
		if (j < count && IsDecimalDigit(chars[j]))
		{
			Int exponent = 0;
			for (; j < count && IsDecimalDigit(chars[j]); ++j)
				if (exponent < EXPONENT_LIMIT)
					exponent = exponent * 10 + Int(chars[j] - '0');
			text.q = negativeExponent ? -exponent : exponent;
			i = j;
		}
	}
	text.used = i;
	if (digitCount > SIGNIFICANT_DIGITS)
		KeepSignificantDigits(chars, integerStart, integerEnd, fractionStart, fractionEnd, text);
	else
		text.q -= fractionEnd - fractionStart;
	return true;
}

// The number read without the C library, or false when only it can tell:
// not a plain decimal, longer than the in-place buffer, or more than 19
// significant digits whose neighbours round apart.
Bool ParseDecimal(const Utf32Char* chars, Int count, FloatParse& parsed)
{
	DecimalText text;
	if (!ScanDecimal(chars, count, text) || text.used >= FLOAT_TEXT_INLINE)
		return false;
	UInt bits;
	if (!DecimalToFloat64Bits(text.w, text.q, bits))
		return false;
	if (text.inexact)
	{
		UInt above;
		if (!DecimalToFloat64Bits(text.w + 1, text.q, above) || above != bits)
			return false;
	}
	constexpr UInt INFINITY_BITS = UInt(0x7ff) << 52;
	// Overflow and underflow to zero fail as the C library's range error does.
	if (bits == INFINITY_BITS || (bits == 0 && text.w != 0))
		parsed = {PARSEFAILURE::FLOAT_FAILED, 0.0, 0};
	else
		parsed = {PARSEFAILURE::NONE, std::bit_cast<Float64>(bits | (UInt(text.negative) << 63)), text.used};
	return true;
}

} // namespace

IntParse ParseIntChars(const Utf32Char* chars, Int count, UInt base, Bool allowHexPrefix, Bool isSigned)
{
	if (base < 2 || base > 36)
		return Failed(PARSEFAILURE::ILLEGAL_BASE);
	Int i = 0;
	while (i < count && (chars[i] == ' ' || chars[i] == '\t'))
		++i;
	if (i == count)
		return Failed(PARSEFAILURE::INT_FAILED);
	// Without branches on the sign: it is as often there as not.
	const Bool negative = chars[i] == '-';
	if (!isSigned && negative)
		return Failed(PARSEFAILURE::SIGN);
	i += negative | (chars[i] == '+');
	if (i == count)
		return Failed(PARSEFAILURE::INT_FAILED);
	if (allowHexPrefix && chars[i] == '0' && i + 1 < count && (chars[i + 1] == 'x' || chars[i + 1] == 'X'))
	{
		base = 16;
		i += 2;
		if (i == count)
			return Failed(PARSEFAILURE::INT_FAILED);
	}
	const Int first = i;
	UInt value = 0;
	// The first digits cannot overflow and need no check; base 10 multiplies by a constant.
	const Int unchecked = count - i < SAFE_DIGITS[base] ? count : i + SAFE_DIGITS[base];
	i = base == 10 ? ReadDigits(chars, i, unchecked, std::integral_constant<UInt, 10>(), value) : ReadDigits(chars, i, unchecked, base, value);
	Bool overflow = false;
	for (; i < count; ++i)
	{
		const UInt d = DigitValue(chars[i]);
		if (d >= base)
			break;
		// The digit is taken even past the limit, so an overflow consumes its digits.
		const Bool multiplied = __builtin_mul_overflow(value, base, &value);
		overflow = __builtin_add_overflow(value, d, &value) || multiplied || overflow;
	}
	if (i == first)
		return Failed(PARSEFAILURE::INT_FAILED);
	if (overflow)
		return {PARSEFAILURE::RANGE, 0, i};
	if (isSigned && (negative ? value > SIGNED_LIMIT : value >= SIGNED_LIMIT))
		return {PARSEFAILURE::RANGE, 0, i};
	return {PARSEFAILURE::NONE, negative ? Int(UInt(0) - value) : Int(value), i};
}

FloatParse ParseFloatChars(const Utf32Char* chars, Int count)
{
	if (count <= 0)
		return {PARSEFAILURE::FLOAT_FAILED, 0.0, 0};
	FloatParse decimal;
	if (ParseDecimal(chars, count, decimal))
		return decimal;
	BufferedBaseArray<Char, FLOAT_TEXT_INLINE> text;
	Char* bytes = text.PrepareAppend(count + 1);
	if (!bytes)
		return {PARSEFAILURE::OUT_OF_MEMORY, 0.0, 0};
	for (Int i = 0; i < count; ++i)
	{
		const Utf32Char c = chars[i];
		bytes[i] = c == ',' ? '.' : (c < 256 ? Char(c) : '_');
	}
	bytes[count] = 0;

	char* end = bytes;
	errno = 0;
	const Float64 value = strtod_l(bytes, &end, GetCLocale());
	const Int used = Int(end - bytes);
	// A subnormal result is a value; only overflow and underflow to zero fail.
	UInt bits;
	std::memcpy(&bits, &value, sizeof bits);
	const Bool zero = (bits << 1) == 0;
	if (used == 0 || (errno == ERANGE && (std::isinf(value) || zero)))
		return {PARSEFAILURE::FLOAT_FAILED, 0.0, 0};
	return {PARSEFAILURE::NONE, value, used};
}

} // namespace tarvo
