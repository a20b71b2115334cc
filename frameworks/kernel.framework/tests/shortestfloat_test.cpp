// The shortest float text: layouts, the rounding step, round trips against the
// C library and std::to_chars, and independence of the thread's float modes.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "implementation/stringconversion_impl/shortestfloat.h"

namespace tarvo::testing
{
namespace
{

// Checks the shortest decimal text of doubles in three ways: a table of exact layouts, a million
// random bit patterns read back through strtod and measured against std::to_chars, and a run under
// changed float modes. Shortest is the common path to the formatter and also checks that the
// returned length excludes the closing NUL.
std::string Shortest(Float64 value)
{
	Char buffer[SHORTEST_BUFFER_SIZE];
	const Int length = FormatShortestToBuffer(buffer, value);
	EXPECT_EQ(length, Int(std::strlen(buffer)));
	return buffer;
}

Float64 FromBits(UInt bits)
{
	// Copying the bytes is the defined way to reinterpret them; reading through a cast pointer
	// would break the aliasing rules.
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
	// The rows pin the switches of layout: 0.000001 is still plain but 0.0000001 becomes 1e-7, and
	// 1e20 is written out but 1e21 is not. Plain whole numbers end in ".0", exponent forms do not,
	// and negative zero loses its sign.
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
	// Scientific form puts the digits before the 'e': 123.456 gives "1.23456e+02", of which the
	// loop keeps "123456" and drops the exponent.
	const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
	std::string digits;
	for (const char* p = buffer; p < result.ptr && *p != 'e'; ++p)
		if (*p >= '0' && *p <= '9')
			digits += *p;
	return digits;
}

TEST(ShortestFloat, RandomBitPatternsReadBackAndAreRarelyLonger)
{
	// The fixed seed gives the same values on every run, so a failure can be repeated.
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
		// Comparing bytes demands the very same double. Zero is let through by value because -0.0
		// is written as "0.0" and reads back positive.
		ASSERT_EQ(std::memcmp(&back, &value, sizeof value) == 0 || (value == 0.0 && back == 0.0), true) << text;
		if (value == 0.0)
			continue;
		Char digits[SHORTEST_BUFFER_SIZE];
		Int32 n = 0, k = 0;
		ShortestDigits(digits, n, k, std::fabs(value));
		const std::string expected = StdDigits(std::fabs(value));
		// to_chars gives the fewest digits that read back, so fewer here would mean lost
		// precision. More are tolerated, up to 1000 in the million.
		ASSERT_GE(size_t(n), expected.size()) << text;
		if (size_t(n) > expected.size())
			++longer;
	}
	EXPECT_LE(longer, COUNT / 1000);
}

TEST(ShortestFloat, FlushToZeroModesDoNotChangeSubnormals)
{
	std::string texts[4];
	std::thread worker([&texts] {
		// The two bits switch on flush-to-zero and denormals-are-zero, under which SSE arithmetic
		// treats 5e-324 as zero. The control register belongs to the thread, so the change ends
		// with the worker.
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
