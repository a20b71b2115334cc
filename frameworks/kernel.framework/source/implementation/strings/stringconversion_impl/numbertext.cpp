/*
 * Turns integers, memory sizes and doubles into ASCII text built in stack buffers, which the
 * append functions hand on to a Utf32Buffer. Floats enter through AppendFloat, which writes nan
 * and the infinities itself and then picks the shortest form, integer arithmetic for fixed
 * notation, or the C library for exponents and for magnitudes the arithmetic can't hold.
 * AppendMemorySize builds on the same routines: plain bytes go out as an integer, larger units as
 * a float with two decimals.
 */
#include "implementation/strings/stringconversion_impl/numbertext.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "implementation/strings/stringconversion_impl/shortestfloat.h"
#include "implementation/strings/stringconversion_impl/textsink.h"

namespace tarvo
{

namespace
{

constexpr UInt POW10[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
	1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
	1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull};

// Also the last index of POW10, so a larger limit needs a longer table.
constexpr Int MAX_DECIMALS = 18;
// The largest double below 2^63: beyond it the integer part leaves the 64-bit range.
constexpr Float64 LARGEST_FIXED = 9223372036854774784.0;
constexpr Int FORMAT_BUFFER_SIZE = 256;

constexpr UInt SIGN_BIT = UInt(1) << 63;
constexpr UInt EXPONENT_BITS = UInt(0x7FF) << 52;

UInt BitsOf(Float64 value)
{
	UInt bits;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

Float64 FromBits(UInt bits)
{
	Float64 value;
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

// Digits written backwards from `end`; the first digit.
Char* WriteDigitsBackwards(Char* end, UInt value)
{
	// The test comes after the first digit, so zero still gives "0".
	do
	{
		*--end = Char('0' + value % 10);
		value /= 10;
	} while (value);
	return end;
}

Int MoveToFront(Char* out, const Char* first, const Char* end)
{
	const Int n = Int(end - first);
	std::memmove(out, first, size_t(n));
	return n;
}

// The C library's "%*.*e" or "%*.*f" under the C locale, cut at 255 bytes.
Int PrintWithCLibrary(Char* buffer, Bool exponent, Int width, Int precision, Float64 value)
{
	// uselocale affects the calling thread alone, so other threads keep their locale while this
	// one prints. If newlocale failed, the number is printed under the current locale.
	static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
	const locale_t previous = cLocale ? uselocale(cLocale) : locale_t(0);
	// A wider field would be cut anyway.
	const int w = int(width < FORMAT_BUFFER_SIZE ? width : FORMAT_BUFFER_SIZE);
	const int n = std::snprintf(buffer, FORMAT_BUFFER_SIZE, exponent ? "%*.*e" : "%*.*f", w, int(precision), value);
	if (cLocale)
		uselocale(previous);
	if (n < 0)
		return 0;
	// snprintf returns the length it wanted, not the length it stored: a field of 256 gives n =
	// 256 with only 255 characters in the buffer.
	return n < FORMAT_BUFFER_SIZE ? n : FORMAT_BUFFER_SIZE - 1;
}

Bool AppendLibraryForm(Utf32Buffer& out, Float64 value, const FloatLayout& layout, Int p)
{
	Char buffer[FORMAT_BUFFER_SIZE];
	// The whole field: characters before the point, p decimals and the point, which is absent when
	// p is 0. An exponent text is longer than its field, so it gets no padding: with p = 3 the
	// width is 8, but "1.000e+00" has 9 characters.
	Int width = (layout.exponent ? 4 : (layout.charsBefore > 0 ? layout.charsBefore : 0)) + p + 1;
	if (p == 0)
		--width;
	Int n = PrintWithCLibrary(buffer, layout.exponent, width, p, value);

	// The exponent's leading zeros go, one digit stays.
	Char* e = static_cast<Char*>(std::memchr(buffer, 'e', size_t(n)));
	if (e && e + 1 < buffer + n && (e[1] == '+' || e[1] == '-'))
	{
		// The sign stays and the digits close up behind it: "1.5e+07" becomes "1.5e+7", and
		// "1e+00" keeps its last zero as "1e+0".
		Char* digits = e + 2;
		Char* first = digits;
		while (first + 1 < buffer + n && *first == '0')
			++first;
		const Int kept = Int(buffer + n - first);
		std::memmove(digits, first, size_t(kept));
		n = Int(digits - buffer) + kept;
	}
	// Trailing zeros of the mantissa, then a bare point.
	Int mantissaEnd = e ? Int(e - buffer) : n;
	Int cut = mantissaEnd;
	if (layout.charsAfter < 0 && std::memchr(buffer, '.', size_t(mantissaEnd)))
	{
		// With charsAfter = -3, "1.500e+7" becomes "1.5e+7" and "2.000e+7" becomes "2e+7"; the
		// exponent is moved down over the gap.
		while (cut > 0 && buffer[cut - 1] == '0')
			--cut;
		if (cut > 0 && buffer[cut - 1] == '.')
			--cut;
		std::memmove(buffer + cut, buffer + mantissaEnd, size_t(n - mantissaEnd));
		n -= mantissaEnd - cut;
	}
	// printf pads with spaces only, so they are counted here and replaced by layout.fill, which
	// may be any 32-bit character.
	Int padding = 0;
	while (padding < n && buffer[padding] == ' ')
		++padding;
	return AppendFill(out, layout.fill, padding) && AppendAscii(out, buffer + padding, n - padding);
}

Bool AppendFixedForm(Utf32Buffer& out, Float64 value, Bool negative, const FloatLayout& layout, Int p)
{
	// AppendFloat lets only magnitudes up to LARGEST_FIXED through, so the conversion to UInt
	// below can't overflow.
	const Float64 a = FromBits(BitsOf(value) & ~SIGN_BIT);
	UInt integral = UInt(a);
	UInt fraction = 0;
	if (p > 0)
	{
		const Float64 r = (a - Float64(integral)) * Float64(POW10[p]);
		fraction = UInt(r);
		const Float64 d = r - Float64(fraction);
		// A tie rounds to even, except that a zero fraction rounds up to one unit.
		if (d > 0.5 || (d == 0.5 && (fraction & 1 || fraction == 0)))
			++fraction;
		if (fraction >= POW10[p])
		{
			// Rounding can carry into the integer part: 9.996 with p = 2 gives 99.6, rounds to
			// 100, and comes out as "10.00".
			fraction = 0;
			++integral;
		}
	}
	else
	{
		// Without decimals a tie goes to the even integer, zero included: 0.5 gives 0, 2.5 gives 2
		// and 3.5 gives 4.
		const Float64 d = a - Float64(integral);
		if (d > 0.5 || (d == 0.5 && (integral & 1)))
			++integral;
	}

	Char digits[DECIMAL_TEXT_SIZE];
	Char* const end = digits + DECIMAL_TEXT_SIZE;
	// The sign follows the input's sign bit, not the rounded result, so -0.001 with two decimals
	// is "-0.00". It counts towards charsBefore and stands after the fill.
	Char* first = WriteDigitsBackwards(end, integral);
	if (negative)
		*--first = '-';
	const Int length = Int(end - first);
	if (!AppendFill(out, layout.fill, layout.charsBefore - length) || !AppendAscii(out, first, length))
		return false;

	if (p == 0 || (fraction == 0 && layout.charsAfter < 0))
		return true;
	// The fraction is not zero here, because the return above took that case; otherwise this loop
	// would not end.
	if (layout.charsAfter < 0)
		while (fraction % 10 == 0)
		{
			fraction /= 10;
			--p;
		}
	Char decimals[DECIMAL_TEXT_SIZE];
	decimals[0] = '.';
	// Filling from the last place down keeps the leading zeros: fraction 5 with p = 2 gives ".05".
	for (Int i = p; i >= 1; --i)
	{
		decimals[i] = Char('0' + fraction % 10);
		fraction /= 10;
	}
	return AppendAscii(out, decimals, p + 1);
}

} // namespace

Int SignedDecimalText(Char* out, Int value)
{
	Char buffer[DECIMAL_TEXT_SIZE];
	Char* end = buffer + DECIMAL_TEXT_SIZE;
	// The magnitude in unsigned arithmetic, so the most negative value has all its digits.
	const UInt magnitude = value < 0 ? UInt(0) - UInt(value) : UInt(value);
	Char* first = WriteDigitsBackwards(end, magnitude);
	if (value < 0)
		*--first = '-';
	return MoveToFront(out, first, end);
}

Int UnsignedDecimalText(Char* out, UInt value)
{
	Char buffer[DECIMAL_TEXT_SIZE];
	Char* end = buffer + DECIMAL_TEXT_SIZE;
	return MoveToFront(out, WriteDigitsBackwards(end, value), end);
}

Int HexText(Char* out, UInt value, Int digitCount, Bool trimZeros, Bool lowerCase)
{
	const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
	Char all[16];
	for (Int i = 15; i >= 0; --i)
	{
		all[i] = digits[value & 15];
		value >>= 4;
	}
	// Digits above digitCount are dropped: 0x1234 with digitCount = 2 gives "34".
	Int first = 16 - digitCount;
	if (trimZeros)
		while (first < 15 && all[first] == '0')
			++first;
	std::memcpy(out, all + first, size_t(16 - first));
	return 16 - first;
}

Bool AppendMemorySize(Utf32Buffer& out, Int size, Bool binaryUnits)
{
	Float64 quotient;
	const char* unit;
	if (binaryUnits)
	{
		// Each limit is one past the exact unit, so 1024 is still "1024 bytes" and 1048576 is
		// "1024.00 KiB". Negative sizes land in the bytes case too.
		if (size < 1025)
			unit = nullptr, quotient = 0;
		else if (size < 1048577)
			unit = " KiB", quotient = Float64(size) / 1024.0;
		else if (size < 1073741825)
			unit = " MiB", quotient = Float64(size >> 10) / 1024.0;
		else
			unit = " GiB", quotient = Float64(size >> 20) / 1024.0;
	}
	else
	{
		if (size < 1001)
			unit = nullptr, quotient = 0;
		else if (size < 1000001)
			unit = " KB", quotient = Float64(size) / 1000.0;
		else if (size < 1000000001)
			unit = " MB", quotient = Float64(size) / 1000000.0;
		else
			unit = " GB", quotient = Float64(size) / 1000000000.0;
	}
	if (!unit)
	{
		Char digits[DECIMAL_TEXT_SIZE];
		return AppendAscii(out, digits, SignedDecimalText(digits, size)) && AppendAscii(out, " bytes", 6);
	}
	FloatLayout layout;
	layout.charsBefore = 0;
	layout.charsAfter = 2;
	layout.fill = '0';
	return AppendFloat(out, quotient, layout) && AppendAscii(out, unit, Int(std::strlen(unit)));
}

Bool AppendFloat(Utf32Buffer& out, Float64 value, const FloatLayout& layout)
{
	const UInt bits = BitsOf(value);
	const Bool negative = (bits & SIGN_BIT) != 0;
	if ((bits & EXPONENT_BITS) == EXPONENT_BITS)
	{
		// Only a NaN has significand bits set here; its sign is not written. These texts ignore
		// the layout, fill included.
		if (bits & ((UInt(1) << 52) - 1))
			return AppendAscii(out, "nan", 3);
		return negative ? AppendAscii(out, "-inf", 4) : AppendAscii(out, "inf", 3);
	}
	// Tested before the exponent flag, so SHORTEST overrides it as well as charsAfter.
	if (layout.charsBefore == FloatLayout::SHORTEST)
	{
		Char buffer[SHORTEST_BUFFER_SIZE];
		return AppendAscii(out, buffer, FormatShortestToBuffer(buffer, value));
	}
	const Int after = layout.charsAfter;
	// Comparing with both limits before negating keeps the most negative Int from overflowing.
	// Only p is clamped; charsAfter keeps its sign, which later decides whether zeros are trimmed.
	const Int p = (after > MAX_DECIMALS || after < -MAX_DECIMALS) ? MAX_DECIMALS : (after < 0 ? -after : after);
	if (layout.exponent || FromBits(bits & ~SIGN_BIT) > LARGEST_FIXED)
		return AppendLibraryForm(out, value, layout, p);
	return AppendFixedForm(out, value, negative, layout, p);
}

} // namespace tarvo
