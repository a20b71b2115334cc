// The core's front ends of the string conversions over StringConversionImpl.
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "strings/conversionfixture.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/bytesvalue.h"
#include "tarvo/id.h"
#include "tarvo/numbertexts.h"
#include "tarvo/threadtext.h"

namespace tarvo::testing
{
namespace
{

// Exercises the functions that callers use to turn numbers, ids and addresses into strings and to
// read numbers back from strings. Output calls fill a string slot, which the fixture reads,
// releases and sets to null so that it can be used again. Reading calls return a result with
// either a value or an error; those errors are shared objects, so the tests compare their identity
// as well as the recorded messages.
class NumberTextsTest : public ConversionFixture
{
protected:
public:
	// Public because ExpectEveryWidthReads is a free function template and cannot reach the
	// protected message list.
	static void ClearMessages() { messages.clear(); }
	static const std::vector<std::string>& Messages() { return messages; }

protected:
	// Takes over the caller's reference and clears the slot, so the next call cannot write into or
	// release an old string.
	static std::string Of(String*& s)
	{
		const std::string text = s ? Utf8(s) : "<null>";
		if (s)
			Release(s);
		s = nullptr;
		return text;
	}

	// The same hand-over for a CString, whose characters are read before the release because they
	// belong to it.
	static std::string Of(CString*& c)
	{
		const std::string text = c ? cstringInterfaceTable.GetCharPointer(c)._text : "<null>";
		if (c)
			ReleaseCStringRef(c);
		c = nullptr;
		return text;
	}
};

String*& Int64Argument(String*& out, const void* value, const FormatStatement* const* statement)
{
	// Passes the statement on unchanged; without that, "@{4Y'0'}" would print 26 instead of 001A.
	return Int64ToString(out, *static_cast<const Int*>(value), statement);
}

TEST_F(NumberTextsTest, FormatStringBoxesTheResult)
{
	const Int a = 26, b = -1;
	const void* values[] = {&a, &b};
	const ToStringFunction functions[] = {&Int64Argument, &Int64Argument};
	String* s = nullptr;
	// The formatter's result arrives boxed, and TakeBoxedString unpacks it into the slot.
	TakeBoxedString(s, FormatString("a=@{4Y'0'} b=@", 2, values, functions));
	EXPECT_EQ(Of(s), "a=001A b=-1");
	// Two arguments for one placeholder is an error. Capture keeps the report out of the test
	// output, and the slot must be null afterwards.
	Capture([&] { TakeBoxedString(s, FormatString("@", 2, values, functions)); });
	EXPECT_EQ(s, nullptr);
	// Lets three allocations pass and then fails, so memory runs out on the way to the result; the
	// caller must get null and not a partial text.
	_allocator.FailAllocationsAfter(3);
	TakeBoxedString(s, FormatString("a=@ b=@", 2, values, functions));
	_allocator.StopFailing();
	EXPECT_EQ(s, nullptr);
	EXPECT_EQ(Utf8(GetLineEnd()), "\n");
}

TEST_F(NumberTextsTest, IdsAndAddresses)
{
	String* s = nullptr;
	// The address is only printed, never read, so a made-up number will do here and in the calls
	// below.
	FormatIdAtAddress(s, Id("tarvo.Thing"), reinterpret_cast<const void*>(0x1000));
	EXPECT_EQ(Of(s), "tarvo.Thing@0x0000000000001000");
	PointerToString(s, reinterpret_cast<const void*>(0xABCDEF));
	EXPECT_EQ(Of(s), "0x0000000000ABCDEF");
	DescribeThread(s, reinterpret_cast<ThreadObject*>(0x2000));
	// The second address lies 8 bytes after the thread's own, 0x2008 for 0x2000.
	EXPECT_EQ(Of(s), "ThreadInterface 0x0000000000002000 (CoreJob: 0x0000000000002008)");
	// With no statement the value is padded to 16 lower-case digits. A statement without an "int"
	// entry, as below, must give the same.
	UInt64ToHexDefault(s, 255, nullptr);
	EXPECT_EQ(Of(s), "00000000000000ff");
	FormatStatement* statement = nullptr;
	FormatStatement::Create(statement);
	UInt64ToHexDefault(s, 255, &statement);
	EXPECT_EQ(Of(s), "00000000000000ff");
	CString* y = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(y);
	cstringInterfaceTable.SetChars(y, "Y", 1);
	EXPECT_EQ(FormatStatement::Set(statement, "int", y), nullptr);
	// The test's own reference can go at once: the entry stays usable through the statement, as
	// the following calls show.
	ReleaseCStringRef(y);
	UInt64ToHexDefault(s, 255, &statement);
	EXPECT_EQ(Of(s), "FF");
	Int16ToString(s, 26, &statement);
	EXPECT_EQ(Of(s), "1A");
	// An "int" entry makes the character types print as numbers, so 200 becomes C8 and not a
	// letter.
	UCharToString(s, 200, &statement);
	EXPECT_EQ(Of(s), "C8");
	Utf32CharToString(s, 0x10FFFF, &statement);
	EXPECT_EQ(Of(s), "10FFFF");
	FormatStatement::Free(statement);
}

TEST_F(NumberTextsTest, NumberTexts)
{
	String* s = nullptr;
	// The default form has at most three decimals and no trailing zeros: 1.0 gives "1" and two
	// thirds give "0.667".
	Float64ToString(s, nullptr, 1.0);
	EXPECT_EQ(Of(s), "1");
	Float64ToString(s, nullptr, 0.1);
	EXPECT_EQ(Of(s), "0.1");
	Float64ToString(s, nullptr, 2.0 / 3.0);
	EXPECT_EQ(Of(s), "0.667");
	Float32ToString(s, nullptr, 0.5f);
	EXPECT_EQ(Of(s), "0.5");
	// -2 asks for the shortest digits that identify the value. 0.1f widened to a double is no
	// longer the double 0.1, hence the long text; FormatFloat32 below prints the same digits.
	FormatFloat64(s, -2, 0, false, ' ', 0.1f);
	EXPECT_EQ(Of(s), "0.10000000149011612");
	FormatFloat32(s, -2, 0, false, ' ', 0.1f);
	EXPECT_EQ(Of(s), "0.10000000149011612");
	FormatFloat64(s, 5, 2, false, '0', -12.5);
	EXPECT_EQ(Of(s), "00-12.50");
	Int32ToString(s, INT32_MIN, nullptr);
	EXPECT_EQ(Of(s), "-2147483648");
	UInt64ToString(s, UINT64_MAX, nullptr);
	EXPECT_EQ(Of(s), "18446744073709551615");
	CharToString(s, 'z', nullptr);
	EXPECT_EQ(Of(s), "z");
	MemorySizeToString(s, 2048, false);
	EXPECT_EQ(Of(s), "2.05 KB");
	BytesValue::ToString(s, BytesValue{1025});
	EXPECT_EQ(Of(s), "1.00 KiB");
	UInt32ToHexString(s, 0xAB, false);
	EXPECT_EQ(Of(s), "000000AB");
	// The decimal functions append to an existing string: "n=" gains "-5" and then "7", which
	// reads as "n=-57".
	s = MakeText("n=");
	Int64ToDecimalString(s, -5);
	UInt64ToDecimalString(s, 7);
	EXPECT_EQ(Of(s), "n=-57");

	CString* c = nullptr;
	CStringFromUInt32Hex(c, 0xAB, false);
	EXPECT_EQ(Of(c), "000000AB");
	CStringFromUInt32Hex(c, 0xAB, true);
	EXPECT_EQ(Of(c), "0x000000AB");
	// CStringFromInt64 gets a string made beforehand, whereas the hexadecimal calls above start
	// from a null slot.
	c = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(c);
	CStringFromInt64(c, INT64_MIN);
	EXPECT_EQ(Of(c), "-9223372036854775808");
}

TEST_F(NumberTextsTest, ReadingNumbersFromStrings)
{
	String* s = MakeText("12x");
	// Characters after the number are an error unless the flag allows them; with the flag, "12x"
	// reads as 12.
	EXPECT_NE(String::ToInt32(s, 0)._error, nullptr);
	EXPECT_EQ(String::ToInt32(s, TEXTFLAGS_ALLOW_TRAILING)._value, 12);
	EXPECT_EQ(String::ToInt(s, TEXTFLAGS_ALLOW_TRAILING)._value, 12);
	Release(s);

	// 300 digits are far too many for any integer type, and the message must say so instead of
	// reporting a general failure.
	s = MakeText(std::string(300, '9'));
	messages.clear();
	const Result<Int32> big = String::ToInt32(s, 0);
	ASSERT_NE(big._error, nullptr);
	EXPECT_EQ(messages, std::vector<std::string>{"StringToInt: Number too large."});
	Release(s);

	s = MakeText("2.5");
	EXPECT_EQ(String::ToFloat64(s, 0)._value, 2.5);
	EXPECT_EQ(String::ToFloat32(s, 0)._value, 2.5f);
	Release(s);
	s = MakeText("4294967295");
	EXPECT_EQ(String::ToUInt32(s, 0)._value, 4294967295u);
	EXPECT_EQ(String::ToUInt64(s, 0)._value, 4294967295u);
	Release(s);

	messages.clear();
	// A null string is reported as a failed conversion.
	EXPECT_NE(String::ToInt64(nullptr, 0)._error, nullptr);
	EXPECT_EQ(messages, std::vector<std::string>{"StringToInt conversion failed."});

	CString* c = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(c);
	// A length of -1 takes the text up to its terminating zero. Sign and prefix combine, so
	// "-0x10" reads as -16.
	cstringInterfaceTable.SetChars(c, "-0x10", -1);
	EXPECT_EQ(CString::ToInt64(c, 0)._value, -16);
	ReleaseCStringRef(c);
}

// One-byte texts of a number's length, wider texts and long ones take
// different roads to the reader; each gives the same value or shared error.
template <typename T>
struct LimitCase
{
	const char32_t* text;
	T value;
	// Null when the text is valid; otherwise the value field is not looked at.
	const char* message;
};

// Floats by their bits, so that -0.0 is not 0.0.
UInt Bits(Float64 value)
{
	// Lets one comparison in the template serve both value types.
	return std::bit_cast<UInt>(value);
}

UInt Bits(Int value)
{
	return UInt(value);
}

// The shared errors are made on first use; `made` notes each with its message.
template <typename T, typename READ>
void ExpectEveryWidthReads(const LimitCase<T>& c, READ read, std::map<std::string, const ErrorInterface*>& made)
{
	// U+0100 needs two bytes per character and U+10000 needs four, so a tail after the number
	// forces wider storage without changing the number. The blank before it ends the digits.
	const std::u32string wideTails[] = {U"", U" \u0100", U" \U00010000"};
	for (const std::u32string& tail : wideTails)
		for (const std::u32string& lead : {std::u32string(), std::u32string(70, U' ')})
		{
			// The lead of 70 blanks makes the text long; it is tried for integers and left out for
			// floats.
			if (!lead.empty() && std::is_floating_point_v<T>)
				continue;
			String* s = ConversionFixture::MakeText("");
			const std::u32string text = lead + c.text + tail;
			ASSERT_EQ(stringInterfaceTable.SetUtf32Chars(s, reinterpret_cast<const Utf32Char*>(text.data()), Int(text.size())), nullptr);
			// Cleared before each read, so that a recorded message belongs to this read.
			NumberTextsTest::ClearMessages();
			// The wide tails are extra characters, so those reads need the flag; the plain text is
			// read strictly.
			const Result<T> result = read(s, tail.empty() ? 0 : TEXTFLAGS_ALLOW_TRAILING);
			const std::string where = ConversionFixture::Utf8(s);
			if (c.message)
			{
				ASSERT_NE(result._error, nullptr) << where;
				// A message is recorded only when the error is first made. Later failures of that
				// kind find the list empty and are checked against the pointer noted earlier.
				if (!NumberTextsTest::Messages().empty())
					made[NumberTextsTest::Messages().back()] = *result._error;
				// Compares object identity, not text. If the expected message was never seen, the
				// lookup yields null and the check fails.
				EXPECT_EQ(*result._error, made[c.message]) << where;
			}
			else
			{
				EXPECT_EQ(result._error, nullptr) << where;
				EXPECT_EQ(Bits(result._value), Bits(c.value)) << where;
			}
			ReleaseStringRef(s);
		}
}

TEST_F(NumberTextsTest, NumbersAtTheLimitsOfInt64AndFloat64)
{
	constexpr const char* TOO_LARGE = "StringToInt: Number too large.";
	constexpr const char* TRAILING = "ToInt/ToFloat: String contains additional characters.";
	// The negative limit reaches one further than the positive one, so 9223372036854775808 is
	// valid only with a minus sign, and 0x8000000000000000 likewise. Leading zeros do not count as
	// size: a long row of them before 42 is still 42.
	const LimitCase<Int> integers[] = {
		{U"9223372036854775807", INT64_MAX, nullptr},
		{U"-9223372036854775808", INT64_MIN, nullptr},
		{U"9223372036854775808", 0, TOO_LARGE},
		{U"-9223372036854775809", 0, TOO_LARGE},
		{U"+0x7fffffffffffffff", INT64_MAX, nullptr},
		{U"-0x8000000000000000", INT64_MIN, nullptr},
		{U"0x8000000000000000", 0, TOO_LARGE},
		{U"99999999999999999999999999", 0, TOO_LARGE},
		{U"00000000000000000000000000000000000000042", 42, nullptr},
		{U"-", 0, "StringToInt conversion failed."},
	};
	// Shared by the integer and float loops, since an error made in one case is expected again,
	// without a message, in later ones.
	std::map<std::string, const ErrorInterface*> made;
	for (const LimitCase<Int>& c : integers)
		ExpectEveryWidthReads(c, [](const String* s, Int flags) { return String::ToInt64(s, flags); }, made);
	// A blank after the number does not hide the digit behind it: the text is refused as a whole
	// instead of giving 12345678.
	String* trailing = MakeText("12345678 9");
	ClearMessages();
	const Result<Int> withTrailing = String::ToInt64(trailing, 0);
	ASSERT_NE(withTrailing._error, nullptr);
	EXPECT_EQ(messages, std::vector<std::string>{TRAILING});
	Release(trailing);

	constexpr const char* FLOAT_FAILED = "StringToFloat conversion failed.";
	// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one, ...992.
	// The largest Int64 rounds up to 2^63. Texts that would round to infinity or to zero are
	// failures, but a written "-0" is valid and keeps its sign.
	const LimitCase<Float64> floats[] = {
		{U"1.7976931348623157e308", std::numeric_limits<Float64>::max(), nullptr},
		// Below and above the midpoint between the largest double and 2^1024.
		{U"1.7976931348623158079e308", std::numeric_limits<Float64>::max(), nullptr},
		{U"1.797693134862315808e308", 0, FLOAT_FAILED},
		{U"-1.7976931348623157e308", std::numeric_limits<Float64>::lowest(), nullptr},
		{U"2.2250738585072014e-308", std::numeric_limits<Float64>::min(), nullptr},
		{U"2.2250738585072009e-308", std::nextafter(std::numeric_limits<Float64>::min(), 0.0), nullptr},
		{U"4.9406564584124654e-324", std::numeric_limits<Float64>::denorm_min(), nullptr},
		// Above and below half the smallest subnormal.
		{U"2.4703282292062328e-324", std::numeric_limits<Float64>::denorm_min(), nullptr},
		{U"2.4703282292062327e-324", 0, FLOAT_FAILED},
		{U"9007199254740993", 9007199254740992.0, nullptr},
		{U"9223372036854775807", 9223372036854775808.0, nullptr},
		{U"-0", -0.0, nullptr},
		{U"1e-400", 0, FLOAT_FAILED},
	};
	for (const LimitCase<Float64>& c : floats)
		ExpectEveryWidthReads(c, [](const String* s, Int flags) { return String::ToFloat64(s, flags); }, made);
}

} // namespace
} // namespace tarvo::testing

namespace tarvo::testing
{
namespace
{

TEST_F(NumberTextsTest, ArrayAdapterTextsTakeTheStatement)
{
	AdapterArray<Char> bytes;
	AdapterArray<UInt32> values;
	const ArrayAdapter ba = MakeArrayAdapter(bytes);
	const ArrayAdapter va = MakeArrayAdapter(values);
	String* s = nullptr;
	// An empty array gives a pair of braces, not a null string.
	ba._table->ToString(s, &ba, nullptr);
	EXPECT_EQ(Of(s), "{}");
	ASSERT_TRUE(ba._table->InsertBlock(&ba, 0, {"ab", 2}));
	const UInt32 numbers[] = {1, 2};
	ASSERT_TRUE(va._table->InsertBlock(&va, 0, {numbers, 2}));
	ba._table->ToString(s, &ba, nullptr);
	EXPECT_EQ(Of(s), "{a,b}");
	FormatStatement* statement = nullptr;
	FormatStatement::Create(statement);
	// The mere presence of a statement, even an empty one, switches the characters from letters to
	// numbers: "ab" becomes 97 and 98.
	ba._table->ToString(s, &ba, &statement);
	EXPECT_EQ(Of(s), "{97,98}");
	CString* x = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(x);
	// Two hexadecimal digits with zero fill, applied to each element: 97 and 98 become 61 and 62.
	cstringInterfaceTable.SetChars(x, "2x'0'", -1);
	EXPECT_EQ(FormatStatement::Set(statement, "int", x), nullptr);
	ReleaseCStringRef(x);
	ba._table->ToString(s, &ba, &statement);
	EXPECT_EQ(Of(s), "{61,62}");
	va._table->ToString(s, &va, nullptr);
	EXPECT_EQ(Of(s), "{1,2}");
	va._table->ToString(s, &va, &statement);
	// The width of 2 is only a minimum. Under "x" a UInt32 has its full eight digits, so the same
	// statement gives 00000001 here.
	EXPECT_EQ(Of(s), "{00000001,00000002}");
	FormatStatement::Free(statement);
}

} // namespace
} // namespace tarvo::testing
