// The shortest float text: layouts, the rounding step, round trips against the
// C library and std::to_chars, texts frozen by a digest, and independence of
// the thread's float modes.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "implementation/strings/stringconversion_impl/shortestfloat.h"

namespace tarvo::testing
{
namespace
{

std::string Shortest(Float64 value)
{
	Char buffer[SHORTEST_BUFFER_SIZE];
	const Int length = FormatShortestToBuffer(buffer, value);
	EXPECT_EQ(length, Int(std::strlen(buffer)));
	return buffer;
}

Float64 FromBits(UInt bits)
{
	Float64 value;
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

struct ShortestCase
{
	Float64 value;
	const char* text;
};

TEST(ShortestFloat, LayoutsAndEdgeValues)
{
	const ShortestCase cases[] = {
		{0.0, "0.0"},
		{-0.0, "0.0"},
		{1.0, "1.0"},
		{-2.5, "-2.5"},
		{100.0, "100.0"},
		{123.0, "123.0"},
		{123.456, "123.456"},
		{0.1, "0.1"},
		{0.001, "0.001"},
		{1.0 / 3.0, "0.3333333333333333"},
		{0.000001, "0.000001"},
		{0.0000012, "0.0000012"},
		{0.0000001, "1e-7"},
		{1.5e-7, "1.5e-7"},
		{1e20, "100000000000000000000.0"},
		{1e21, "1e21"},
		{1.2345e30, "1.2345e30"},
		{9007199254740992.0, "9007199254740992.0"},
		{1.7976931348623157e308, "1.7976931348623157e308"},
		{5e-324, "5e-324"},
		{-5e-324, "-5e-324"},
		{2.2250738585072014e-308, "2.2250738585072014e-308"},
		{0.7184404774485162, "0.7184404774485162"},
		{237.96462709189137, "237.96462709189137"},
		{double(0.1f), "0.10000000149011612"},
		{1e100, "1e100"},
		{1.5e-100, "1.5e-100"},
	};
	for (const ShortestCase& c : cases)
		EXPECT_EQ(Shortest(c.value), c.text) << c.text;
}

// Digits only, as the shortest reader of the standard library gives them.
std::string StdDigits(Float64 value)
{
	char buffer[64];
	const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
	std::string digits;
	for (const char* p = buffer; p < result.ptr && *p != 'e'; ++p)
		if (*p >= '0' && *p <= '9')
			digits += *p;
	return digits;
}

TEST(ShortestFloat, RandomBitPatternsReadBackAndAreRarelyLonger)
{
	std::mt19937_64 random(20261214);
	constexpr int COUNT = 1000000;
	int longer = 0;
	for (int i = 0; i < COUNT; ++i)
	{
		const Float64 value = FromBits(random());
		if (!std::isfinite(value))
			continue;
		const std::string text = Shortest(value);
		const Float64 back = std::strtod(text.c_str(), nullptr);
		ASSERT_EQ(std::memcmp(&back, &value, sizeof value) == 0 || (value == 0.0 && back == 0.0), true) << text;
		if (value == 0.0)
			continue;
		Char digits[SHORTEST_BUFFER_SIZE];
		Int32 n = 0, k = 0;
		ShortestDigits(digits, n, k, std::fabs(value));
		const std::string expected = StdDigits(std::fabs(value));
		ASSERT_GE(size_t(n), expected.size()) << text;
		if (size_t(n) > expected.size())
			++longer;
	}
	EXPECT_LE(longer, COUNT / 1000);
}

// Where the lengths agree, the digits and exponent are std::to_chars's, or the
// last digit is one off: the method rounds towards the value only as far as its
// 64-bit estimate of the interval allows.
TEST(ShortestFloat, SameLengthDigitsMatchStdToChars)
{
	std::mt19937_64 random(7);
	constexpr int COUNT = 100000;
	int lastDigitOff = 0;
	for (int i = 0; i < COUNT; ++i)
	{
		const Float64 value = std::fabs(FromBits(random()));
		if (!std::isfinite(value) || value == 0.0)
			continue;
		Char digits[SHORTEST_BUFFER_SIZE];
		Int32 n = 0, k = 0;
		ShortestDigits(digits, n, k, value);
		char text[64];
		*std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific).ptr = 0;
		const std::string expected = StdDigits(value);
		if (size_t(n) != expected.size())
			continue;
		ASSERT_EQ(k, std::atoi(std::strchr(text, 'e') + 1) - n + 1) << text;
		const std::string ours(digits, size_t(n));
		if (ours == expected)
			continue;
		ASSERT_EQ(ours.substr(0, size_t(n - 1)), expected.substr(0, size_t(n - 1))) << text;
		ASSERT_EQ(std::abs(ours.back() - expected.back()), 1) << text;
		++lastDigitOff;
	}
	EXPECT_LE(lastDigitOff, COUNT / 1000);
}

// Random bit patterns, k/100 and every exponent with its edge significands:
// a digest of all texts, taken from the digit-by-digit form of the method, so
// that no faster form changes a single character.
TEST(ShortestFloat, TextsAreThoseOfTheDigitByDigitMethod)
{
	std::vector<Float64> values;
	std::mt19937_64 random(20261214);
	for (int i = 0; i < 100000; ++i)
		if (const Float64 value = FromBits(random()); std::isfinite(value))
			values.push_back(value);
	for (int i = 0; i < 10000; ++i)
		values.push_back(i / 100.0);
	for (UInt e = 0; e < 2047; ++e)
		for (const UInt m : {UInt(0), UInt(1), (UInt(1) << 52) - 1})
			values.push_back(FromBits((e << 52) | m));
	UInt digest = 14695981039346656037ull;
	for (const Float64 value : values)
		for (const char c : Shortest(value) + '\n')
			digest = (digest ^ UInt(static_cast<unsigned char>(c))) * 1099511628211ull;
	EXPECT_EQ(digest, 0xc01b004b0def2e46ull);
}

TEST(ShortestFloat, FlushToZeroModesDoNotChangeSubnormals)
{
	std::string texts[4];
	std::thread worker([&texts] {
		_mm_setcsr(_mm_getcsr() | 0x8040);
		texts[0] = Shortest(5e-324);
		texts[1] = Shortest(-5e-324);
		texts[2] = Shortest(-0.0);
		texts[3] = Shortest(1e-310);
	});
	worker.join();
	EXPECT_EQ(texts[0], "5e-324");
	EXPECT_EQ(texts[1], "-5e-324");
	EXPECT_EQ(texts[2], "0.0");
	EXPECT_EQ(texts[3], "1e-310");
}

} // namespace
} // namespace tarvo::testing
