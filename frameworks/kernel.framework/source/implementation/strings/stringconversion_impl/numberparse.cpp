#include "implementation/strings/stringconversion_impl/numberparse.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <locale.h>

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

// Appends the digits from i up to `end` or the first non-digit to value; the index after them.
template <typename BASE>
Int ReadDigits(const Utf32Char* chars, Int i, Int end, BASE base, UInt& value)
{
	UInt read = value;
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

// Powers of ten a double holds exactly.
constexpr Float64 EXACT_POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
	1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal, an optional sign, digits and an optional point (or comma)
// with more digits, whose digits make an integer of at most 2^53 and with at most
// 22 after the point, is that integer divided by an exact power of ten: one
// correctly rounded division gives what the C library's reader gives. False
// for every other text, which goes to that reader.
Bool ParseShortDecimal(const Utf32Char* chars, Int count, FloatParse& parsed)
{
	Int i = chars[0] == '-' || chars[0] == '+' ? 1 : 0;
	const Bool negative = chars[0] == '-';
	UInt digits = 0;
	Int integerDigits = 0;
	for (; i < count && chars[i] - '0' < 10; ++i, ++integerDigits)
		digits = digits * 10 + (chars[i] - '0');
	Int fractionDigits = 0;
	if (i < count && (chars[i] == '.' || chars[i] == ','))
		for (++i; i < count && chars[i] - '0' < 10; ++i, ++fractionDigits)
			digits = digits * 10 + (chars[i] - '0');
	// Nineteen digits cannot wrap. Hexadecimal and exponents are the reader's;
	// so is a number without digits before the point.
	if (integerDigits == 0 || integerDigits + fractionDigits > 19 || digits > (UInt(1) << 53) ||
		fractionDigits >= Int(std::size(EXACT_POWERS_OF_TEN)))
		return false;
	if (i < count && (chars[i] == 'e' || chars[i] == 'E' || chars[i] == 'x' || chars[i] == 'X'))
		return false;
	const Float64 magnitude = Float64(digits) / EXACT_POWERS_OF_TEN[fractionDigits];
	parsed = {PARSEFAILURE::NONE, negative ? -magnitude : magnitude, i};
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
	Bool negative = false;
	if (chars[i] == '+' || chars[i] == '-')
	{
		if (chars[i] == '-')
		{
			if (!isSigned)
				return Failed(PARSEFAILURE::SIGN);
			negative = true;
		}
		if (++i == count)
			return Failed(PARSEFAILURE::INT_FAILED);
	}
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
	FloatParse exact;
	if (ParseShortDecimal(chars, count, exact))
		return exact;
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
