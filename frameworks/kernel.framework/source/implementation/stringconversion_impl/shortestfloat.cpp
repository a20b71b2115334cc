/*
 * Turns a Float64 into a short decimal text with integer arithmetic on 64-bit significands, after
 * the Grisu2 method. FormatShortestToBuffer deals with zero and the sign; ShortestDigits scales
 * the value and its rounding boundaries by a cached power of ten, and GenerateDigits emits digits
 * until they fall inside the interval. PlaceDecimalPoint then rearranges the digits in the same
 * buffer into plain or exponent notation. Values must be finite, as no branch tests for the
 * exponent 0x7FF.
 */
#include "implementation/stringconversion_impl/shortestfloat.h"

#include <cstring>

#include "tarvo/debugoutput.h"

namespace tarvo
{

namespace
{

#include "implementation/stringconversion_impl/cachedpowers.inc"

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

	// Keeps the upper 64 bits of the 128-bit product, built from four 32-bit partial products.
	// Adding 2^31 to the middle sum rounds the dropped half, and the exponent grows by 64 to make
	// up for it.
	BinaryFloat operator*(const BinaryFloat& rhs) const
	{
		const UInt mask32 = 0xFFFFFFFFu;
		const UInt a = f >> 32, b = f & mask32, c = rhs.f >> 32, d = rhs.f & mask32;
		const UInt ac = a * c, bc = b * c, ad = a * d, bd = b * d;
		UInt tmp = (bd >> 32) + (ad & mask32) + (bc & mask32);
		tmp += UInt(1) << 31;
		return {ac + (ad >> 32) + (bc >> 32) + (tmp >> 32), e + rhs.e + 64};
	}

	// Moves the leading 1 to bit 63 for full precision in the product. f must not be 0, since
	// __builtin_clzll is undefined there.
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
	// 1075 is the bias 1023 plus 52 fraction bits, so 1.0 becomes 2^52 with exponent -52.
	// Subnormals lack the hidden bit and use the exponent of the smallest normal numbers, 1 - 1075
	// = -1074.
	if (biased)
		return {significand + HIDDEN_BIT, biased - 1075};
	return {significand, -1074};
}

BinaryFloat GetCachedPower(Int32 e, Int32& k)
{
	// The one floating-point operation: an estimate of k from a normal value.
	const double dk = (-61 - e) * 0.30102999566398114 + 347;
	Int32 kk = Int32(dk);
	if (dk - kk > 0.0)
		++kk;
	// The table steps by 8 decimal exponents. For 1.0, e is -63, the estimate 347.6 rounds up to
	// 348, index is 44 and k is -(-348 + 352) = -4, which undoes a scaling by 10^4.
	const UInt index = UInt(kk >> 3) + 1;
	TARVO_ASSERT(index < sizeof(kCachedPowers_F) / sizeof(kCachedPowers_F[0]));
	k = -(-348 + Int32(index) * 8);
	return {kCachedPowers_F[index], kCachedPowers_E[index]};
}

Int32 CountDecimalDigits(UInt32 n)
{
	Int32 count = 1;
	while (count < 10 && n >= POW10_32[count])
		++count;
	return count;
}

// The digit of p1 at 10^(kappa - 1); p1 keeps the rest. Constant divisors
// let the compiler multiply instead of divide.
UInt32 TakeLeadingDigit(UInt32& p1, Int32 kappa)
{
	UInt32 d;
	switch (kappa)
	{
#define TARVO_DIGIT_CASE(k, divisor)                                                                                      \
	case k:                                                                                                                  \
		d = p1 / divisor;                                                                                                    \
		p1 %= divisor;                                                                                                       \
		break;
		TARVO_DIGIT_CASE(10, 1000000000u)
		TARVO_DIGIT_CASE(9, 100000000u)
		TARVO_DIGIT_CASE(8, 10000000u)
		TARVO_DIGIT_CASE(7, 1000000u)
		TARVO_DIGIT_CASE(6, 100000u)
		TARVO_DIGIT_CASE(5, 10000u)
		TARVO_DIGIT_CASE(4, 1000u)
		TARVO_DIGIT_CASE(3, 100u)
		TARVO_DIGIT_CASE(2, 10u)
#undef TARVO_DIGIT_CASE
	default:
		d = p1;
		p1 = 0;
		break;
	}
	return d;
}

// Lowers the last digit while that brings the number closer to w and keeps it within delta. rest
// and wpw are the distances of the digits and of w from the upper bound. With wpw 50, rest 10,
// unit 30 and delta 100, one step gives rest 40; a second would give 70, which is farther from 50,
// so it stops.
void Round(Char* buffer, Int32 length, UInt delta, UInt rest, UInt unit, UInt wpw)
{
	while (rest < wpw && delta - rest >= unit && (rest + unit < wpw || wpw - rest > rest + unit - wpw))
	{
		--buffer[length - 1];
		rest += unit;
	}
}

// Returns the digit count; length and k are kept in registers (a store through
// the buffer could alias them).
Int32 GenerateDigits(const BinaryFloat& w, const BinaryFloat& mp, UInt delta, Char* buffer, Int32& kOut)
{
	Int32 length = 0;
	Int32 k = kOut;
	const BinaryFloat one{UInt(1) << -mp.e, mp.e};
	const BinaryFloat wpw = mp - w;
	// Splits mp into an integral part p1 and a fraction p2. The exponent must be -32 or lower for
	// p1 to fit in 32 bits.
	UInt32 p1 = UInt32(mp.f >> -one.e);
	UInt p2 = mp.f & (one.f - 1);
	Int32 kappa = CountDecimalDigits(p1);
	while (kappa > 0)
	{
		const UInt32 d = TakeLeadingDigit(p1, kappa);
		if (d || length)
			buffer[length++] = Char('0' + d);
		--kappa;
		const UInt rest = (UInt(p1) << -one.e) + p2;
		// The digits so far lie inside the interval, so the remaining kappa integral places go
		// into the exponent instead of being written as zeros.
		if (rest <= delta)
		{
			kOut = k + kappa;
			Round(buffer, length, delta, rest, UInt(POW10_32[kappa]) << -one.e, wpw.f);
			return length;
		}
	}
	for (;;)
	{
		// Both are scaled by 10 to stay comparable. p2 is below one.f, so the product fits in 64
		// bits as long as the exponent is not under -60.
		p2 *= 10;
		delta *= 10;
		const Char d = Char(p2 >> -one.e);
		if (d || length)
			buffer[length++] = Char('0' + d);
		p2 &= one.f - 1;
		--kappa;
		if (p2 < delta)
		{
			kOut = k + kappa;
			const Int32 index = -kappa;
			// wpw needs the same factor of 10 per digit that delta received. Beyond the 20 table
			// entries 0 is passed, which makes Round leave the digit alone.
			Round(buffer, length, delta, p2, one.f, index < 20 ? wpw.f * POW10_64[index] : 0);
			return length;
		}
	}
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

} // namespace

void ShortestDigits(Char* buffer, Int32& length, Int32& k, Float64 value)
{
	UInt bits;
	std::memcpy(&bits, &value, sizeof bits);
	const BinaryFloat v = FromBits(bits & ~(UInt(1) << 63));

	// Boundaries m+ and m-; the lower neighbour is closer at a power of two.
	const BinaryFloat plus = BinaryFloat{(v.f << 1) + 1, v.e - 1}.Normalize();
	BinaryFloat minus = (v.f == HIDDEN_BIT) ? BinaryFloat{(v.f << 2) - 1, v.e - 2} : BinaryFloat{(v.f << 1) - 1, v.e - 1};
	// Gives m- the exponent of m+, as operator- requires equal exponents.
	minus.f <<= minus.e - plus.e;
	minus.e = plus.e;

	const BinaryFloat power = GetCachedPower(plus.e, k);
	const BinaryFloat w = v.Normalize() * power;
	BinaryFloat wPlus = plus * power;
	BinaryFloat wMinus = minus * power;
	// The scaled boundaries are inexact, so the interval shrinks by one unit at each end to keep
	// the digits within the true one.
	--wPlus.f;
	++wMinus.f;
	length = GenerateDigits(w, wPlus, wPlus.f - wMinus.f, buffer, k);
}

Int32 PlaceDecimalPoint(Char* buffer, Int32 n, Int32 k)
{
	// kk is the position of the decimal point relative to the first digit. The digits 1234 give
	// 123400.0 for k = 2, 12.34 for k = -2 and 0.001234 for k = -6; with 123 and k = 28 the result
	// is 1.23e30.
	const Int32 kk = n + k;
	if (n <= kk && kk <= 21)
	{
		std::memset(buffer + n, '0', size_t(kk - n));
		buffer[kk] = '.';
		buffer[kk + 1] = '0';
		buffer[kk + 2] = 0;
		return kk + 2;
	}
	if (0 < kk && kk <= 21)
	{
		std::memmove(buffer + kk + 1, buffer + kk, size_t(n - kk));
		buffer[kk] = '.';
		buffer[n + 1] = 0;
		return n + 1;
	}
	if (-6 < kk && kk <= 0)
	{
		const Int32 offset = 2 - kk;
		std::memmove(buffer + offset, buffer, size_t(n));
		buffer[0] = '0';
		buffer[1] = '.';
		std::memset(buffer + 2, '0', size_t(offset - 2));
		buffer[n + offset] = 0;
		return n + offset;
	}
	if (n == 1)
	{
		buffer[1] = 'e';
		return Int32(WriteExponent(kk - 1, buffer + 2) - buffer);
	}
	std::memmove(buffer + 2, buffer + 1, size_t(n - 1));
	buffer[1] = '.';
	buffer[n + 1] = 'e';
	return Int32(WriteExponent(kk - 1, buffer + n + 2) - buffer);
}

Int FormatShortestToBuffer(Char* buffer, Float64 value)
{
	UInt bits;
	std::memcpy(&bits, &value, sizeof bits);
	Char* p = buffer;
	// Masking the sign makes -0.0 print as 0.0 too. Zero has to leave here, because Normalize
	// can't take it.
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
