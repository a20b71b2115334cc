// Reading integers and floats from 32-bit character blocks.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "implementation/strings/stringconversion_impl/numberparse.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{
namespace
{

// Checks the number reader, which takes a block of 32-bit characters and returns a value, the
// count of characters used and a failure code. Small helpers widen plain text into such a block
// and call the reader. Fixed tables cover the edges, and large random runs compare the answers
// with std::from_chars for integers and strtod for floats. The random generators have fixed seeds,
// so a failing text turns up again on the next run.
std::vector<Utf32Char> Chars(const std::string& text)
{
	return std::vector<Utf32Char>(text.begin(), text.end());
}

IntParse ReadIntText(const std::string& text, UInt base, Bool hexPrefix, Bool isSigned)
{
	// The block carries no terminating zero; the reader has to go by the count alone. For an empty
	// text the pointer may be null with a count of 0.
	const std::vector<Utf32Char> chars = Chars(text);
	return ParseIntChars(chars.data(), tarvo::Int(chars.size()), base, hexPrefix, isSigned);
}

FloatParse ReadFloatText(const std::string& text)
{
	const std::vector<Utf32Char> chars = Chars(text);
	return ParseFloatChars(chars.data(), tarvo::Int(chars.size()));
}

// One integer text with its reading options and the complete expected result.
struct IntCase
{
	const char* text;
	UInt base;
	Bool hexPrefix;
	Bool isSigned;
	PARSEFAILURE failure;
	tarvo::Int value;
	// Counts everything consumed, leading blanks and sign included, so "  -42" uses 5. In these
	// cases a RANGE failure still reports the full run of digits, while the other failures report
	// 0.
	tarvo::Int used;
};

TEST(NumberParse, Integers)
{
	constexpr auto OK = PARSEFAILURE::NONE;
	// With the prefix allowed, "0x1F" switches to hexadecimal even though base 10 was asked for;
	// without it the reading ends at 'x' with the value 0 and one character used. A bare "0x"
	// fails instead of reading as 0. Unsigned results share the signed field, so
	// 18446744073709551615 appears as -1. Digits after an overflow are still consumed: the last
	// text uses 24 characters and stops at ';'.
	const IntCase cases[] = {
		{"  -42", 10, true, true, OK, -42, 5},
		{"\t+7x", 10, true, true, OK, 7, 3},
		{"+", 10, true, true, PARSEFAILURE::INT_FAILED, 0, 0},
		{"", 10, true, true, PARSEFAILURE::INT_FAILED, 0, 0},
		{"   ", 10, true, true, PARSEFAILURE::INT_FAILED, 0, 0},
		{"abc", 10, true, true, PARSEFAILURE::INT_FAILED, 0, 0},
		{"0x1F", 10, true, true, OK, 31, 4},
		{"0x", 10, true, true, PARSEFAILURE::INT_FAILED, 0, 0},
		{"0x1F", 10, false, true, OK, 0, 1},
		{"ffg", 16, false, true, OK, 255, 2},
		{"FF", 16, false, true, OK, 255, 2},
		{"zz", 36, false, true, OK, 35 * 36 + 35, 2},
		{"12", 37, false, true, PARSEFAILURE::ILLEGAL_BASE, 0, 0},
		{"12", 1, false, true, PARSEFAILURE::ILLEGAL_BASE, 0, 0},
		{"-1", 10, true, false, PARSEFAILURE::SIGN, 0, 0},
		{"9223372036854775807", 10, true, true, OK, 9223372036854775807, 19},
		{"9223372036854775808", 10, true, true, PARSEFAILURE::RANGE, 0, 19},
		{"-9223372036854775808", 10, true, true, OK, INT64_MIN, 20},
		{"-9223372036854775809", 10, true, true, PARSEFAILURE::RANGE, 0, 20},
		{"18446744073709551615", 10, true, false, OK, -1, 20},
		{"18446744073709551616", 10, true, false, PARSEFAILURE::RANGE, 0, 20},
		{"184467440737095516150000;", 10, true, false, PARSEFAILURE::RANGE, 0, 24},
	};
	for (const IntCase& c : cases)
	{
		const IntParse result = ReadIntText(c.text, c.base, c.hexPrefix, c.isSigned);
		EXPECT_EQ(result.failure, c.failure) << c.text;
		EXPECT_EQ(result.value, c.value) << c.text;
		EXPECT_EQ(result.used, c.used) << c.text;
	}
}

TEST(NumberParse, RandomTextsAgreeWithFromChars)
{
	std::mt19937_64 random(36);
	// Digits and letters in both cases, mixed with characters that end or spoil a number, so many
	// texts break off early.
	const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+ .";
	for (int i = 0; i < 200000; ++i)
	{
		// The remainder runs from 0 to 34, which gives the bases 2 to 36.
		const int base = 2 + int(random() % 35);
		std::string text;
		const int length = 1 + int(random() % 24);
		for (int j = 0; j < length; ++j)
			text += digits[random() % (sizeof digits - 1)];
		// Runs before the skip below, so texts with a leading '+' or blank still go through the
		// reader, though their result is not compared.
		const IntParse ours = ReadIntText(text, UInt(base), false, true);
		// from_chars reads neither '+' nor leading blanks.
		if (text[0] == '+' || text[0] == ' ' || text[0] == '\t')
			continue;
		tarvo::Int value = 0;
		const auto theirs = std::from_chars(text.data(), text.data() + text.size(), value, base);
		if (theirs.ec == std::errc::invalid_argument)
		{
			EXPECT_EQ(ours.failure, PARSEFAILURE::INT_FAILED) << text << " base " << base;
			continue;
		}
		// from_chars moves its pointer past all matching digits even when the value is out of
		// range, so the used count can be compared in both cases.
		EXPECT_EQ(ours.used, theirs.ptr - text.data()) << text << " base " << base;
		if (theirs.ec == std::errc::result_out_of_range)
			EXPECT_EQ(ours.failure, PARSEFAILURE::RANGE) << text << " base " << base;
		else
		{
			EXPECT_EQ(ours.failure, PARSEFAILURE::NONE) << text << " base " << base;
			EXPECT_EQ(ours.value, value) << text << " base " << base;
		}
	}
}

// Decimal digits are read in groups that end where the block ends; a
// character that stops them may stand anywhere, and the characters before
// the digits (blanks, sign, zeros) lie inside the group's reach.
TEST(NumberParse, DecimalDigitsStopAtEveryPositionAfterEveryPrefix)
{
	const std::string prefixes[] = {"", "-", " \t+", "-00000000", "         "};
	// Twenty digits, so the loop crosses the limit of a signed 64-bit number: the first 18 digits
	// fit, while 19 and 20 unbroken digits are out of range.
	const std::string digits = "98765432109876543210";
	for (const std::string& prefix : prefixes)
		for (size_t n = 1; n <= digits.size(); ++n)
			for (size_t stop = 0; stop <= n; ++stop)
				for (const char stopper : {'x', '/', ':', '.'})
				{
					std::string number = digits.substr(0, n);
					// When stop equals n no digit is replaced and the number runs to the end of
					// the block. '/' and ':' are the direct neighbours of '0' and '9' in ASCII,
					// which catches a digit test that is off by one.
					if (stop < n)
						number[stop] = stopper;
					const std::string text = prefix + number;
					const IntParse ours = ReadIntText(text, 10, false, true);
					// from_chars accepts neither blanks nor '+', so its text begins at the first
					// other character of the prefix. For " \t+" there is none and the bare number
					// is used; for "-00000000" the whole prefix stays.
					const size_t sign = prefix.find_first_not_of(" \t+");
					const std::string read = sign == std::string::npos ? number : prefix.substr(sign) + number;
					tarvo::Int value = 0;
					const auto theirs = std::from_chars(read.data(), read.data() + read.size(), value);
					const std::string shown = text + " (" + std::to_string(n) + ", " + std::to_string(stop) + ")";
					if (theirs.ec == std::errc::invalid_argument)
					{
						EXPECT_EQ(ours.failure, PARSEFAILURE::INT_FAILED) << shown;
						continue;
					}
					// Adds back the characters stripped for from_chars. With prefix " \t+" and
					// number "98x", three were stripped and two digits read, so the reader must
					// report 5.
					EXPECT_EQ(ours.used, tarvo::Int(text.size() - read.size()) + (theirs.ptr - read.data())) << shown;
					if (theirs.ec == std::errc::result_out_of_range)
						EXPECT_EQ(ours.failure, PARSEFAILURE::RANGE) << shown;
					else
					{
						EXPECT_EQ(ours.failure, PARSEFAILURE::NONE) << shown;
						EXPECT_EQ(ours.value, value) << shown;
					}
				}
}

TEST(NumberParse, Floats)
{
	// A comma is accepted as the decimal point.
	EXPECT_EQ(ReadFloatText("1,5").value, 1.5);
	EXPECT_EQ(ReadFloatText("1,5").used, 3);
	EXPECT_EQ(ReadFloatText("1e999").failure, PARSEFAILURE::FLOAT_FAILED);
	// A value too small for any double is a failure, not a silent zero. The subnormal 5e-324 below
	// is still a valid number.
	EXPECT_EQ(ReadFloatText("1e-999").failure, PARSEFAILURE::FLOAT_FAILED);
	EXPECT_EQ(ReadFloatText("").failure, PARSEFAILURE::FLOAT_FAILED);
	EXPECT_EQ(ReadFloatText("x1").failure, PARSEFAILURE::FLOAT_FAILED);
	const FloatParse subnormal = ReadFloatText("5e-324");
	EXPECT_EQ(subnormal.failure, PARSEFAILURE::NONE);
	EXPECT_EQ(subnormal.value, 5e-324);
	EXPECT_EQ(ReadFloatText("1e-310").failure, PARSEFAILURE::NONE);
	EXPECT_TRUE(std::isnan(ReadFloatText("nan").value));
	// The std::string keeps the zero character in the middle. The reader must stop there and
	// report 3, although the block goes on.
	const FloatParse wide = ReadFloatText(std::string("2.5") + char(0) + "x");
	EXPECT_EQ(wide.used, 3);
	// 0x2003 is a space outside ASCII. It must end the number and not be skipped or cut down to a
	// byte.
	std::vector<Utf32Char> unicode = {'1', 0x2003, '2'};
	EXPECT_EQ(ParseFloatChars(unicode.data(), 3).used, 1);
}

// The reader's answer through the C library itself: the value's bits, the
// characters used, and a failure for no number or a range error to zero or infinity.
void ExpectAsTheCLibraryReads(const std::string& text)
{
	std::string dotted = text;
	// A one-for-one exchange keeps the length, so the character counts of both readers stay
	// comparable.
	std::replace(dotted.begin(), dotted.end(), ',', '.');
	char* end = nullptr;
	// strtod sets errno on an error but does not clear it on success, so an old ERANGE would be
	// taken for a new one.
	errno = 0;
	const double value = strtod(dotted.c_str(), &end);
	// ERANGE alone is not enough, because the C library may also set it for subnormal results,
	// which count as valid here.
	const bool failed = end == dotted.c_str() || (errno == ERANGE && (std::isinf(value) || value == 0));
	const FloatParse ours = ReadFloatText(text);
	// A fatal failure leaves only this helper, which is why the loops that call it ask HasFailure
	// themselves.
	ASSERT_EQ(ours.failure, failed ? PARSEFAILURE::FLOAT_FAILED : PARSEFAILURE::NONE) << text;
	if (failed)
		return;
	EXPECT_EQ(ours.used, end - dotted.c_str()) << text;
	UInt ourBits;
	UInt theirBits;
	// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, which == on doubles would
	// not.
	std::memcpy(&ourBits, &ours.value, sizeof ourBits);
	std::memcpy(&theirBits, &value, sizeof theirBits);
	EXPECT_EQ(ourBits, theirBits) << text;
}

TEST(NumberParse, FloatsAreReadAsTheCLibraryReadsThem)
{
	// Halfway values, the limits of a double, 2^53 and its neighbours, 17 and more digits, long mantissas.
	const char* const hard[] = {"0.1", "0.30000000000000004", "9007199254740992", "9007199254740993", "9007199254740992.5", "9007199254740991.5",
		"4503599627370497.5", "1.00000000000000011102230246251565404236316680908203125",
		"1.00000000000000011102230246251565404236316680908203124", "0.1000000000000000055511151231257827021181583404541015625",
		"1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "179769313486231570000000000000000000000000000000000000",
		"2.2250738585072011e-308", "2.2250738585072014e-308", "4.9406564584124654e-324", "2.4703282292062328e-324", "2e-324",
		"0.0000000000000000000001", "0.00000000000000000000001", "1234567890123456789", "12345678901234567890", "99999999999999999999.5",
		"-0", "-0.0", "+0,5", "1.", "1.e3", ".5", "-.5", "1e", "1e+", "0x1p3", "10x5", " 1.5", "1.5 ", "inf", "-nan", "1,5,5", "12abc",
		"0000000000000000001.5", "00000000000000000000000000001.5"};
	for (const char* text : hard)
		ExpectAsTheCLibraryReads(text);
	std::mt19937_64 random(53);
	const char* const signs[] = {"", "", "-", "+"};
	// The last choice has no point at all, so both digit groups join into one integer of up to 45
	// digits.
	const char* const points[] = {".", ".", ",", ""};
	const char* const ends[] = {"", "", "", "e5", "E-17", "e+300", "x", ";", "e"};
	for (int round = 0; round < 300000; ++round)
	{
		std::string text = signs[random() % 4];
		// May be 0, and so may the fraction digits, which produces texts such as "." or "-" that
		// hold no number.
		const int integerDigits = int(random() % 21);
		for (int k = 0; k < integerDigits; ++k)
			text += char('0' + random() % 10);
		text += points[random() % 4];
		const int fractionDigits = int(random() % 26);
		for (int k = 0; k < fractionDigits; ++k)
			text += char('0' + random() % 10);
		// Some endings are complete exponents; others, such as "x" or a lone "e", must be left out
		// of the used count.
		text += ends[random() % std::size(ends)];
		ExpectAsTheCLibraryReads(text);
		// Stops at the first bad text instead of flooding the log with thousands of similar ones.
		if (HasFailure())
			break;
	}
}

// Random doubles written with 17, 19 and 25 digits, shortest, and near the
// midpoint to their upper neighbour (written from a long double, which holds
// it exactly), subnormals included.
TEST(NumberParse, RandomDoublesAndTheirMidpointsAreReadAsTheCLibraryReadsThem)
{
	std::mt19937_64 random(1075);
	for (int round = 0; round < 100000; ++round)
	{
		UInt bits = random();
		// Every eighth round keeps just the sign bit and the 52 mantissa bits. The exponent
		// becomes zero, which makes the value subnormal or zero; plain random bits would seldom do
		// that.
		if (round % 8 == 0)
			bits &= (UInt(1) << 63) | ((UInt(1) << 52) - 1);
		const double value = std::bit_cast<double>(bits);
		if (!std::isfinite(value))
			continue;
		char text[128];
		// to_chars writes no terminating zero, so the string is built from the start of the buffer
		// to the returned end.
		ExpectAsTheCLibraryReads(std::string(text, std::to_chars(text, text + sizeof text, value).ptr));
		// The precision counts digits after the point, so 16 writes 17 digits in all.
		for (const int digits : {16, 18, 24})
		{
			std::snprintf(text, sizeof text, "%.*e", digits, value);
			ExpectAsTheCLibraryReads(text);
		}
		// The upper neighbour of a negative value lies nearer to zero. For the largest double it
		// is infinity, and the text then reads "inf".
		const long double midpoint = (static_cast<long double>(value) + std::nextafter(value, HUGE_VAL)) / 2;
		// Few digits round the midpoint up or down and so land on either side of it; more digits
		// come closer to the tie, where a careless rounding shows.
		for (const int digits : {15, 16, 17, 18, 19, 30})
		{
			std::snprintf(text, sizeof text, "%.*Le", digits, midpoint);
			ExpectAsTheCLibraryReads(text);
		}
		if (HasFailure())
			break;
	}
}

TEST(NumberParse, AStaleRangeErrorDoesNotFailAValidText)
{
	// Left behind on purpose: the reader must not take an error from an earlier call for its own.
	errno = ERANGE;
	const FloatParse result = ReadFloatText("2.5");
	EXPECT_EQ(result.failure, PARSEFAILURE::NONE);
	EXPECT_EQ(result.value, 2.5);
}

TEST(NumberParse, LongTextsUseTheHeap)
{
	testkit::TestSystemMethodTable allocator;
	// 600 zeros and the four characters of "1.25" make the 604 characters expected as used.
	std::string text(600, '0');
	text += "1.25";
	const FloatParse result = ReadFloatText(text);
	EXPECT_EQ(result.failure, PARSEFAILURE::NONE);
	EXPECT_EQ(result.value, 1.25);
	EXPECT_EQ(result.used, 604);
	// The long text costs one allocation through the system table, and that block is given back
	// before the reader returns.
	EXPECT_EQ(allocator.GetAllocationCount(), 1);
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);

	allocator.FailNextAllocations(1);
	// A failed allocation has its own code, so callers can tell it from a text that is no number.
	EXPECT_EQ(ReadFloatText(text).failure, PARSEFAILURE::OUT_OF_MEMORY);
}

} // namespace
} // namespace tarvo::testing
