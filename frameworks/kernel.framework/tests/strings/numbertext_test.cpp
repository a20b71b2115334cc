// Number texts on character buffers: integers, hexadecimal digits, memory
// sizes and the fixed and exponent float forms.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "implementation/strings/stringconversion_impl/numbertext.h"

namespace tarvo::testing
{
namespace
{

// Tests the lowest layer of number output, which writes digits into a character array or appends
// to a 32-bit character buffer. The array functions return a length; the appending ones return
// whether they succeeded, and their buffer is turned into ASCII, with '?' for anything else,
// before it is compared. Layout is given directly as numbers and flags, with no format statement
// involved.
std::string ToAscii(const Utf32Buffer& buffer)
{
	std::string text;
	for (Utf32Char c : buffer)
		text += c < 128 ? char(c) : '?';
	return text;
}

// Builds a layout from loose values so that a case fits on one line. Each call has its own buffer,
// since AppendFloat adds to what is already there.
std::string Float(Float64 value, Int before, Int after, Bool exponent = false, Utf32Char fill = ' ')
{
	Utf32Buffer buffer;
	FloatLayout layout;
	layout.charsBefore = before;
	layout.charsAfter = after;
	layout.exponent = exponent;
	layout.fill = fill;
	EXPECT_TRUE(AppendFloat(buffer, value, layout));
	return ToAscii(buffer);
}

TEST(NumberText, DecimalAndHexDigits)
{
	Char text[DECIMAL_TEXT_SIZE];
	// The returned length bounds the text, and the std::string copies it, so one array can serve
	// all the calls.
	EXPECT_EQ(std::string(text, size_t(SignedDecimalText(text, std::numeric_limits<Int>::min()))), "-9223372036854775808");
	EXPECT_EQ(std::string(text, size_t(SignedDecimalText(text, 0))), "0");
	EXPECT_EQ(std::string(text, size_t(UnsignedDecimalText(text, ~UInt(0)))), "18446744073709551615");
	// The digit count comes from the third argument: a 64-bit value asked for 8 digits gives 8.
	// The first flag drops leading zeros but keeps one digit for 0, and the second picks lower
	// case.
	EXPECT_EQ(std::string(text, size_t(HexText(text, UInt(-1), 8, false, true))), "ffffffff");
	EXPECT_EQ(std::string(text, size_t(HexText(text, 0, 16, true, false))), "0");
	EXPECT_EQ(std::string(text, size_t(HexText(text, 0xAB, 16, false, false))), "00000000000000AB");
	EXPECT_EQ(std::string(text, size_t(HexText(text, 26, 4, true, false))), "1A");
}

struct MemoryCase
{
	Int size;
	Bool binary;
	const char* text;
};

TEST(NumberText, MemorySizes)
{
	// The next unit begins above the limit, not at it: 1024 stays in bytes and 1025 becomes 1.00
	// KiB. Decimal units divide by 1000, so 2048 is 2.048 and rounds to 2.05 KB. Negative sizes
	// stay in bytes.
	const MemoryCase cases[] = {
		{1024, true, "1024 bytes"},
		{1025, true, "1.00 KiB"},
		{2048, true, "2.00 KiB"},
		{1048577, true, "1.00 MiB"},
		{1073741825, true, "1.00 GiB"},
		{1000, false, "1000 bytes"},
		{1001, false, "1.00 KB"},
		{2048, false, "2.05 KB"},
		{2500000, false, "2.50 MB"},
		{3000000001, false, "3.00 GB"},
		{-5, true, "-5 bytes"},
	};
	for (const MemoryCase& c : cases)
	{
		Utf32Buffer buffer;
		ASSERT_TRUE(AppendMemorySize(buffer, c.size, c.binary));
		EXPECT_EQ(ToAscii(buffer), c.text) << c.size;
	}
}

struct FloatCase
{
	Float64 value;
	// Minimum number of characters before the point, sign included; -1 asks for no padding.
	Int before;
	// Negative means at most that many decimals with trailing zeros dropped: -3 gives "1" for 1.0
	// and "0.667" for two thirds.
	Int after;
	Bool exponent;
	Utf32Char fill;
	const char* text;
};

TEST(NumberText, FixedAndExponentForms)
{
	const Float64 inf = std::numeric_limits<Float64>::infinity();
	// 1e19 has 20 digits, so a width of 25 adds five stars. The exponent form and "nan" are not
	// padded even when a width is given. A value rounded to zero keeps its sign, as -0.4 gives
	// "-0", but the shortest form writes -0.0 as "0.0".
	const FloatCase cases[] = {
		{1.5, -1, 3, false, ' ', "1.500"},
		{1.5, 1, 0, false, ' ', "2"},
		{2.5, 1, 0, false, ' ', "2"},
		{3.5, 1, 0, false, ' ', "4"},
		{0.05, -1, 1, false, ' ', "0.1"},
		{0.95, -1, 1, false, ' ', "1.0"},
		{-0.4, -1, 0, false, ' ', "-0"},
		{-12.5, 5, 2, false, '0', "00-12.50"},
		{-12.5, 5, 2, false, ' ', "  -12.50"},
		{1.0, -1, -3, false, '0', "1"},
		{0.1, -1, -3, false, '0', "0.1"},
		{2.0 / 3.0, -1, -3, false, '0', "0.667"},
		{12345.678, -1, 2, true, ' ', "1.23e+4"},
		{2000.0, -1, -2, true, ' ', "2e+3"},
		{1.0, -1, 0, true, ' ', "1e+0"},
		{-1.5e-7, 8, 1, true, '*', "-1.5e-7"},
		{1e19, 25, 0, false, '*', "*****10000000000000000000"},
		{1.5, -1, 1000000, false, ' ', "1.500000000000000000"},
		{std::nan(""), 5, 2, false, ' ', "nan"},
		{inf, -1, 3, false, ' ', "inf"},
		{-inf, -1, 3, false, ' ', "-inf"},
		{0.1, FloatLayout::SHORTEST, 3, false, ' ', "0.1"},
		{-0.0, FloatLayout::SHORTEST, 3, false, ' ', "0.0"},
	};
	for (const FloatCase& c : cases)
		EXPECT_EQ(Float(c.value, c.before, c.after, c.exponent, c.fill), c.text) << c.text;
}

TEST(NumberText, HugeMagnitudesGoThroughTheLibraryAndAreCut)
{
	const std::string text = Float(1e300, -1, 3);
	// 1e300 has 301 digits before the point, so the cut at 255 characters falls inside the integer
	// part and no point is left.
	ASSERT_EQ(text.size(), 255u);
	// Only 17 digits are compared, because the nearest double to 1e300 is not exact and its later
	// digits are not zeros.
	EXPECT_EQ(text.substr(0, 17), "10000000000000000");
	EXPECT_EQ(text.find('.'), std::string::npos);
	EXPECT_EQ(Float(-1e19, -1, -3), "-10000000000000000000");
}

} // namespace
} // namespace tarvo::testing
