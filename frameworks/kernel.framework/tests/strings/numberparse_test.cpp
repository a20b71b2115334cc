// Reading integers and floats from 32-bit character blocks.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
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

std::vector<Utf32Char> Chars(const std::string& text)
{
	return std::vector<Utf32Char>(text.begin(), text.end());
}

IntParse ReadIntText(const std::string& text, UInt base, Bool hexPrefix, Bool isSigned)
{
	const std::vector<Utf32Char> chars = Chars(text);
	return ParseIntChars(chars.data(), tarvo::Int(chars.size()), base, hexPrefix, isSigned);
}

FloatParse ReadFloatText(const std::string& text)
{
	const std::vector<Utf32Char> chars = Chars(text);
	return ParseFloatChars(chars.data(), tarvo::Int(chars.size()));
}

struct IntCase
{
	const char* text;
	UInt base;
	Bool hexPrefix;
	Bool isSigned;
	PARSEFAILURE failure;
	tarvo::Int value;
	tarvo::Int used;
};

TEST(NumberParse, Integers)
{
	constexpr auto OK = PARSEFAILURE::NONE;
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
	const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+ .";
	for (int i = 0; i < 200000; ++i)
	{
		const int base = 2 + int(random() % 35);
		std::string text;
		const int length = 1 + int(random() % 24);
		for (int j = 0; j < length; ++j)
			text += digits[random() % (sizeof digits - 1)];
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

TEST(NumberParse, Floats)
{
	EXPECT_EQ(ReadFloatText("1,5").value, 1.5);
	EXPECT_EQ(ReadFloatText("1,5").used, 3);
	EXPECT_EQ(ReadFloatText("1e999").failure, PARSEFAILURE::FLOAT_FAILED);
	EXPECT_EQ(ReadFloatText("1e-999").failure, PARSEFAILURE::FLOAT_FAILED);
	EXPECT_EQ(ReadFloatText("").failure, PARSEFAILURE::FLOAT_FAILED);
	EXPECT_EQ(ReadFloatText("x1").failure, PARSEFAILURE::FLOAT_FAILED);
	const FloatParse subnormal = ReadFloatText("5e-324");
	EXPECT_EQ(subnormal.failure, PARSEFAILURE::NONE);
	EXPECT_EQ(subnormal.value, 5e-324);
	EXPECT_EQ(ReadFloatText("1e-310").failure, PARSEFAILURE::NONE);
	EXPECT_TRUE(std::isnan(ReadFloatText("nan").value));
	const FloatParse wide = ReadFloatText(std::string("2.5") + char(0) + "x");
	EXPECT_EQ(wide.used, 3);
	std::vector<Utf32Char> unicode = {'1', 0x2003, '2'};
	EXPECT_EQ(ParseFloatChars(unicode.data(), 3).used, 1);
}

TEST(NumberParse, AStaleRangeErrorDoesNotFailAValidText)
{
	errno = ERANGE;
	const FloatParse result = ReadFloatText("2.5");
	EXPECT_EQ(result.failure, PARSEFAILURE::NONE);
	EXPECT_EQ(result.value, 2.5);
}

TEST(NumberParse, LongTextsUseTheHeap)
{
	testkit::TestSystemMethodTable allocator;
	std::string text(600, '0');
	text += "1.25";
	const FloatParse result = ReadFloatText(text);
	EXPECT_EQ(result.failure, PARSEFAILURE::NONE);
	EXPECT_EQ(result.value, 1.25);
	EXPECT_EQ(result.used, 604);
	EXPECT_EQ(allocator.GetAllocationCount(), 1);
	EXPECT_EQ(allocator.GetLiveBlockCount(), 0);

	allocator.FailNextAllocations(1);
	EXPECT_EQ(ReadFloatText(text).failure, PARSEFAILURE::OUT_OF_MEMORY);
}

} // namespace
} // namespace tarvo::testing
