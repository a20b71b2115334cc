#include "implementation/strings/stringconversion_impl/shortestfloat.h"

#include <bit>
#include <cstring>

#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

#include "implementation/strings/stringconversion_impl/cachedpowers.inc"

constexpr UInt32 POW10_32[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

constexpr UInt POW10_64[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
	1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
	1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
	10000000000000000000ull};

constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
							   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
							   "8081828384858687888990919293949596979899";

constexpr UInt SIGNIFICAND_MASK = (UInt(1) << 52) - 1;
constexpr UInt HIDDEN_BIT = UInt(1) << 52;

using UInt128 = unsigned __int128;

struct BinaryFloat
{
	UInt f;
	Int32 e;

	BinaryFloat operator-(const BinaryFloat& rhs) const
	{
		TARVO_ASSERT(e == rhs.e);
		TARVO_ASSERT(f >= rhs.f);
		return {f - rhs.f, e};
	}

	// The upper half of the 128-bit product rounded half up: the same value as
	// the sum of the four 32-bit partial products with 2^31 added, in one multiply.
	BinaryFloat operator*(const BinaryFloat& rhs) const
	{
		const UInt128 product = UInt128(f) * rhs.f + (UInt128(1) << 63);
		return {UInt(product >> 64), e + rhs.e + 64};
	}

	BinaryFloat Normalize() const
	{
		const int s = __builtin_clzll(f);
		return {f << s, e - s};
	}
};

BinaryFloat FromBits(UInt bits)
{
	const Int32 biased = Int32((bits >> 52) & 0x7FF);
	const UInt significand = bits & SIGNIFICAND_MASK;
	if (biased)
		return {significand + HIDDEN_BIT, biased - 1075};
	return {significand, -1074};
}

// floor(x * log10(2)), exact for |x| < 1650.
constexpr Int32 FloorLog10Pow2(Int32 x)
{
	return (x * 78913) >> 18;
}

// The published estimate of k, ceil((-61 - e) * 0.30102999566398114 + 347).
constexpr Int32 EstimateKInDouble(Int32 e)
{
	const double dk = (-61 - e) * 0.30102999566398114 + 347;
	Int32 k = Int32(dk);
	if (dk - k > 0.0)
		++k;
	return k;
}

// The same estimate in integers; x * log10(2) is an integer only for x = 0.
constexpr Int32 EstimateK(Int32 e)
{
	const Int32 x = -61 - e;
	return x == 0 ? 347 : 348 + FloorLog10Pow2(x);
}

// The upper boundary's exponent lies between that of the smallest subnormal
// (-1137) and that of the largest finite value (960).
constexpr Bool EstimatesAgree()
{
	for (Int32 e = -1137; e <= 960; ++e)
		if (EstimateK(e) != EstimateKInDouble(e))
			return false;
	return true;
}
static_assert(EstimatesAgree());

BinaryFloat GetCachedPower(Int32 e, Int32& k)
{
	const UInt index = UInt(EstimateK(e) >> 3) + 1;
	TARVO_ASSERT(index < sizeof(kCachedPowers_F) / sizeof(kCachedPowers_F[0]));
	k = 348 - Int32(index) * 8;
	return {kCachedPowers_F[index], kCachedPowers_E[index]};
}

// The number of decimal digits of n > 0.
Int32 DecimalLength(UInt n)
{
	const Int32 guess = FloorLog10Pow2(64 - __builtin_clzll(n));
	return guess + (n >= POW10_64[guess]);
}

// The eight decimal digits of v < 10^8 as the bytes of one word, first digit
// lowest: the halves, pairs and digits are split in lanes of one register, with
// multiplications by reciprocals that are exact in these ranges.
UInt EightDigits(UInt32 v)
{
	const UInt32 high = v / 10000;
	const UInt halves = high | (UInt(v - high * 10000) << 32);
	const UInt hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
	const UInt pairs = hundreds | ((halves - hundreds * 100) << 16);
	const UInt tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
	return (tens | ((pairs - tens * 10) << 8)) + 0x3030303030303030ull;
}

// The count decimal digits of v < 10^count (count <= 17, the most the method
// gives). v is scaled to seventeen digits so that every store has a fixed
// place; what follows the digits is left over from the scaling.
void WriteDigits(Char* out, UInt v, Int32 count)
{
	static_assert(std::endian::native == std::endian::little);
	v *= POW10_64[17 - count];
	const UInt32 upper = UInt32(v / 100000000u);
	const UInt32 top = upper / 100000000u;
	out[0] = Char('0' + top);
	const UInt middle = EightDigits(upper - top * 100000000u);
	const UInt low = EightDigits(UInt32(v - UInt(upper) * 100000000u));
	std::memcpy(out + 1, &middle, 8);
	std::memcpy(out + 9, &low, 8);
}

// How many units the last digit moves down towards the value.
Char RoundingSteps(UInt delta, UInt rest, UInt unit, UInt wpw)
{
	Char steps = 0;
	while (rest < wpw && delta - rest >= unit && (rest + unit < wpw || wpw - rest > rest + unit - wpw))
	{
		++steps;
		rest += unit;
	}
	return steps;
}

// The digits are those of the upper boundary up to the first one after which
// the remainder is within delta, and the remainders only shrink from digit to
// digit. So all digits are written at once and the stop is found as the longest
// run of trailing digits whose value is small enough, without a division per
// digit. The integral part p1 is at least 4 for every input (the scaled
// boundary has its top bit at 62 or 63, the fraction at most 60 bits).

// A stop among the integral digits of p1, when the fraction p2 is within delta.
Int32 StopInIntegralDigits(UInt32 p1, UInt p2, Int32 shift, UInt delta, UInt wpw, Char* buffer, Int32& k)
{
	const Int32 count = DecimalLength(p1);
	WriteDigits(buffer, p1, count);
	const UInt limit = (delta - p2) >> shift;
	UInt32 rest = 0;
	UInt32 unit = 1;
	Int32 kappa = 0;
	while (kappa + 1 < count)
	{
		const UInt32 next = rest + UInt32(buffer[count - 1 - kappa] - '0') * unit;
		if (next > limit)
			break;
		rest = next;
		unit *= 10;
		++kappa;
	}
	const Int32 length = count - kappa;
	k += kappa;
	buffer[length - 1] -= RoundingSteps(delta, (UInt(rest) << shift) + p2, UInt(POW10_32[kappa]) << shift, wpw);
	return length;
}

// A stop among the fractional digits: delta grows tenfold with each digit, and
// at the fewest digits after which it reaches one the remainder is below it.
// Fewer digits do when the dropped ones times one, plus that remainder, stay
// below delta there.
Int32 StopInFractionalDigits(UInt32 p1, UInt p2, Int32 shift, UInt delta, UInt wpw, Char* buffer, Int32& k)
{
	const UInt one = UInt(1) << shift;
	Int32 digits = FloorLog10Pow2(shift - (64 - __builtin_clzll(delta | 1))) + 1;
	if (delta * POW10_64[digits] < one)
		++digits;
	const UInt128 scaled = UInt128(p2) * POW10_64[digits];
	UInt kept = UInt(scaled >> shift);
	const UInt limit = (delta * POW10_64[digits] - (UInt(scaled) & (one - 1)) - 1) >> shift;
	UInt dropped = 0;
	UInt unit = 1;
	while (digits > 1)
	{
		const UInt next = dropped + (kept % 10) * unit;
		if (next > limit)
			break;
		dropped = next;
		kept /= 10;
		unit *= 10;
		--digits;
	}
	const UInt factor = POW10_64[digits];
	const Int32 length = DecimalLength(p1) + digits;
	WriteDigits(buffer, p1 * factor + kept, length);
	k -= digits;
	buffer[length - 1] -= RoundingSteps(delta * factor, (p2 * factor) & (one - 1), one, wpw * factor);
	return length;
}

Int32 GenerateDigits(const BinaryFloat& w, const BinaryFloat& mp, UInt delta, Char* buffer, Int32& k)
{
	const Int32 shift = -mp.e;
	const UInt32 p1 = UInt32(mp.f >> shift);
	const UInt p2 = mp.f & ((UInt(1) << shift) - 1);
	const UInt wpw = (mp - w).f;
	if (p2 <= delta)
		return StopInIntegralDigits(p1, p2, shift, delta, wpw, buffer, k);
	return StopInFractionalDigits(p1, p2, shift, delta, wpw, buffer, k);
}

Char* WriteExponent(Int32 e, Char* p)
{
	if (e < 0)
	{
		*p++ = '-';
		e = -e;
	}
	if (e >= 100)
	{
		*p++ = Char('0' + e / 100);
		e %= 100;
		std::memcpy(p, DIGIT_PAIRS + e * 2, 2);
		p += 2;
	}
	else if (e >= 10)
	{
		std::memcpy(p, DIGIT_PAIRS + e * 2, 2);
		p += 2;
	}
	else
		*p++ = Char('0' + e);
	*p = 0;
	return p;
}

// Digits move by a fixed 24 bytes, more than the 17 digits there can be: the
// buffers hold SHORTEST_BUFFER_SIZE bytes, and fixed-size copies are cheaper
// than a call for the exact count. Words of eight bytes match the stores of
// WriteDigits, so the loads that follow them are served from those stores.
constexpr size_t MOVE_SIZE = 24;

void MoveDigits(Char* to, const Char* from)
{
	UInt words[3];
	for (Int32 i = 0; i < 3; ++i)
		std::memcpy(&words[i], from + 8 * i, 8);
	for (Int32 i = 0; i < 3; ++i)
		std::memcpy(to + 8 * i, &words[i], 8);
}

} // namespace

void ShortestDigits(Char* buffer, Int32& length, Int32& k, Float64 value)
{
	UInt bits;
	std::memcpy(&bits, &value, sizeof bits);
	const BinaryFloat v = FromBits(bits & ~(UInt(1) << 63));

	// Boundaries m+ and m-; the lower neighbour is closer at a power of two.
	const BinaryFloat plus = BinaryFloat{(v.f << 1) + 1, v.e - 1}.Normalize();
	BinaryFloat minus = (v.f == HIDDEN_BIT) ? BinaryFloat{(v.f << 2) - 1, v.e - 2} : BinaryFloat{(v.f << 1) - 1, v.e - 1};
	minus.f <<= minus.e - plus.e;
	minus.e = plus.e;

	const BinaryFloat power = GetCachedPower(plus.e, k);
	const BinaryFloat w = v.Normalize() * power;
	BinaryFloat wPlus = plus * power;
	BinaryFloat wMinus = minus * power;
	--wPlus.f;
	++wMinus.f;
	length = GenerateDigits(w, wPlus, wPlus.f - wMinus.f, buffer, k);
}

Int32 PlaceDecimalPoint(Char* buffer, Int32 n, Int32 k)
{
	const Int32 kk = n + k;
	if (n <= kk && kk <= 21)
	{
		std::memset(buffer + n, '0', MOVE_SIZE);
		buffer[kk] = '.';
		buffer[kk + 1] = '0';
		buffer[kk + 2] = 0;
		return kk + 2;
	}
	if (0 < kk && kk <= 21)
	{
		MoveDigits(buffer + kk + 1, buffer + kk);
		buffer[kk] = '.';
		buffer[n + 1] = 0;
		return n + 1;
	}
	if (-6 < kk && kk <= 0)
	{
		const Int32 offset = 2 - kk;
		Char digits[MOVE_SIZE];
		std::memcpy(digits, buffer, MOVE_SIZE);
		std::memset(buffer + 2, '0', 8);
		std::memcpy(buffer + offset, digits, MOVE_SIZE);
		buffer[0] = '0';
		buffer[1] = '.';
		buffer[n + offset] = 0;
		return n + offset;
	}
	if (n == 1)
	{
		buffer[1] = 'e';
		return Int32(WriteExponent(kk - 1, buffer + 2) - buffer);
	}
	MoveDigits(buffer + 2, buffer + 1);
	buffer[1] = '.';
	buffer[n + 1] = 'e';
	return Int32(WriteExponent(kk - 1, buffer + n + 2) - buffer);
}

Int FormatShortestToBuffer(Char* buffer, Float64 value)
{
	UInt bits;
	std::memcpy(&bits, &value, sizeof bits);
	Char* p = buffer;
	if ((bits & ~(UInt(1) << 63)) == 0)
	{
		std::memcpy(p, "0.0", 4);
		return 3;
	}
	if (bits >> 63)
		*p++ = '-';
	Int32 length = 0;
	Int32 k = 0;
	ShortestDigits(p, length, k, value);
	return Int(p - buffer) + PlaceDecimalPoint(p, length, k);
}

} // namespace tarvo
