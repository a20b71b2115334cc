#include "implementation/strings/stringconversion_impl/numberparse.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace tarvo
{

namespace
{

constexpr UInt MAX_UINT = ~UInt(0);
constexpr UInt SIGNED_LIMIT = UInt(1) << 63;
constexpr Int FLOAT_TEXT_INLINE = 512;

UInt DigitValue(Utf32Char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'Z')
		return c - 'A' + 10;
	return 99;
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
	const UInt limit = MAX_UINT / base;
	const UInt lastDigit = MAX_UINT % base;
	const Int first = i;
	UInt value = 0;
	Bool overflow = false;
	for (; i < count; ++i)
	{
		const UInt d = DigitValue(chars[i]);
		if (d >= base)
			break;
		if (value > limit || (value == limit && d > lastDigit))
			overflow = true;
		value = value * base + d;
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
