// The double nearest to a decimal w x 10^q, from integers only (the method of
// Clinger for small exponents, then that of Eisel and Lemire).
#pragma once

#include <bit>
#include <iterator>

#include "tarvo/apibase.h"

namespace tarvo
{

// The 128-bit product of Eisel and Lemire, for DecimalToFloat64Bits.
Bool ProductToFloat64Bits(UInt w, Int q, UInt& bits);

// Powers of ten a double holds exactly.
inline constexpr Float64 EXACT_POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
	1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// True with the bits of the correctly rounded double of w x 10^q (infinity
// above the largest, zero below the smallest subnormal); false in the few
// cases a 128-bit product cannot decide, which need an exact reader.
inline Bool DecimalToFloat64Bits(UInt w, Int q, UInt& bits)
{
	constexpr Int LARGEST_EXACT_POWER = Int(std::size(EXACT_POWERS_OF_TEN)) - 1;
	// An integer a double holds times or over an exact power of ten: one
	// correctly rounded operation.
	if (w <= (UInt(1) << 53) && q >= -LARGEST_EXACT_POWER && q <= LARGEST_EXACT_POWER)
	{
		const Float64 value = q < 0 ? Float64(w) / EXACT_POWERS_OF_TEN[-q] : Float64(w) * EXACT_POWERS_OF_TEN[q];
		bits = std::bit_cast<UInt>(value);
		return true;
	}
	return ProductToFloat64Bits(w, q, bits);
}

} // namespace tarvo
