#include "implementation/strings/stringconversion_impl/decimaltofloat.h"

#include <bit>
#include <iterator>

namespace tarvo
{

namespace
{

#include "implementation/strings/stringconversion_impl/powersoffive.inc"

constexpr int MANTISSA_BITS = 52;
constexpr Int EXPONENT_BIAS = 1023;
constexpr Int INFINITE_POWER = 0x7ff;
constexpr UInt INFINITY_BITS = UInt(INFINITE_POWER) << MANTISSA_BITS;
// Only between these decimal exponents can w x 10^q lie exactly halfway between two doubles.
constexpr Int SMALLEST_TIE_EXPONENT = -4;
constexpr Int LARGEST_TIE_EXPONENT = 23;
// Within these exponents a product whose lower word is all ones is still exact.
constexpr Int SMALLEST_SAFE_EXPONENT = -27;
constexpr Int LARGEST_SAFE_EXPONENT = 55;

static_assert(std::size(POWERS_OF_FIVE) == 2 * (LARGEST_POWER_OF_FIVE - SMALLEST_POWER_OF_FIVE + 1));

struct Product
{
	UInt high;
	UInt low;
};

Product Multiply(UInt a, UInt b)
{
	const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
	return {UInt(p >> 64), UInt(p)};
}

// The upper 128 bits of the normalised w times 5^q; the second word of the
// power is needed only when the bits below the 55 that matter are all ones.
Product MultiplyByPowerOfFive(Int q, UInt w)
{
	const Int index = 2 * (q - SMALLEST_POWER_OF_FIVE);
	Product first = Multiply(w, POWERS_OF_FIVE[index]);
	constexpr UInt PRECISION_MASK = ~UInt(0) >> (MANTISSA_BITS + 3);
	if ((first.high & PRECISION_MASK) == PRECISION_MASK)
	{
		const Product second = Multiply(w, POWERS_OF_FIVE[index + 1]);
		first.low += second.high;
		if (second.high > first.low)
			++first.high;
	}
	return first;
}

// floor(log2(10^q)) + 63, exact over the table's range.
Int BinaryExponent(Int q)
{
	return (((152170 + 65536) * q) >> 16) + 63;
}

} // namespace

Bool ProductToFloat64Bits(UInt w, Int q, UInt& bits)
{
	if (w == 0 || q < SMALLEST_POWER_OF_FIVE)
	{
		bits = 0;
		return true;
	}
	if (q > LARGEST_POWER_OF_FIVE)
	{
		bits = INFINITY_BITS;
		return true;
	}
	const int leadingZeros = std::countl_zero(w);
	w <<= leadingZeros;
	const Product product = MultiplyByPowerOfFive(q, w);
	if (product.low == ~UInt(0) && (q < SMALLEST_SAFE_EXPONENT || q > LARGEST_SAFE_EXPONENT))
		return false;
	const int upperBit = int(product.high >> 63);
	const int shift = upperBit + 64 - MANTISSA_BITS - 3;
	UInt mantissa = product.high >> shift;
	Int power2 = BinaryExponent(q) + upperBit - leadingZeros + EXPONENT_BIAS;
	if (power2 <= 0)
	{
		// Subnormal, or zero beyond 64 bits below the smallest exponent. No tie
		// is possible this low; rounding up may still reach the smallest normal.
		if (-power2 + 1 >= 64)
		{
			bits = 0;
			return true;
		}
		mantissa >>= -power2 + 1;
		mantissa += mantissa & 1;
		mantissa >>= 1;
		power2 = mantissa < (UInt(1) << MANTISSA_BITS) ? 0 : 1;
		bits = (UInt(power2) << MANTISSA_BITS) | (mantissa & ((UInt(1) << MANTISSA_BITS) - 1));
		return true;
	}
	// An exact tie rounds to even: clear the bit that would round it up.
	if (product.low <= 1 && q >= SMALLEST_TIE_EXPONENT && q <= LARGEST_TIE_EXPONENT && (mantissa & 3) == 1 &&
		(mantissa << shift) == product.high)
		mantissa &= ~UInt(1);
	mantissa += mantissa & 1;
	mantissa >>= 1;
	if (mantissa >= (UInt(2) << MANTISSA_BITS))
	{
		mantissa = UInt(1) << MANTISSA_BITS;
		++power2;
	}
	mantissa &= ~(UInt(1) << MANTISSA_BITS);
	bits = power2 >= INFINITE_POWER ? INFINITY_BITS : (UInt(power2) << MANTISSA_BITS) | mantissa;
	return true;
}

} // namespace tarvo
